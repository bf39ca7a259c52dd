"""Settings stores, page files and the page output the program must write."""

import os
import re
from pathlib import Path

# Key of the lists under HKEY_LOCAL_MACHINE; the list number follows
# directly.
LIST_KEY_PREFIX = "SOFTWARE\\Marrowbay\\Porchlight\\"

# The four page values, in the order the program loads them.
PAGE_NAMES = ("regokfile", "regngfile", "delokfile", "delngfile")


def write_file(path, data, mode=0o644):
    """Writes bytes to path (parents made 0755) and sets its mode."""
    path = Path(path)
    path.parent.mkdir(mode=0o755, parents=True, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    path.chmod(mode)
    return path


def _as_bytes(value):
    return value if isinstance(value, bytes) else str(value).encode("ascii")


def _quote_string(value):
    raw = _as_bytes(value)
    return b'"' + raw.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


class RawValue:
    """A value written into the store exactly as given after the "=", for
    the forms render_store has no type for (hex(1):61,62,00 ...)."""

    def __init__(self, data):
        self.data = data


def render_store(lists, newline=b"\n", prefix=LIST_KEY_PREFIX):
    """Renders a REGEDIT4 settings store.

    lists maps a list number (the text after the prefix, str or bytes) to
    a mapping of value names to values: str/bytes give a string value, int
    a dword, a RawValue its own data, None leaves the value out. Bytes are written as they stand.
    """
    out = [b"REGEDIT4", b""]
    for number, values in lists.items():
        key = b"HKEY_LOCAL_MACHINE\\" + _as_bytes(prefix) + _as_bytes(number)
        out.append(b"[" + key + b"]")
        for name, value in values.items():
            if value is None:
                continue
            if isinstance(value, bool):
                raise TypeError("store values are text or int")
            if isinstance(value, RawValue):
                rendered = value.data
            elif isinstance(value, int):
                rendered = b"dword:%08x" % value
            else:
                rendered = _quote_string(value)
            out.append(_quote_string(name) + b"=" + rendered)
        out.append(b"")
    return newline.join(out)


def list_settings(
    smtp_port,
    pages,
    smtp_host="127.0.0.1",
    list_address="list-ctl@example.com",
):
    """The seven values of one list key, in the order the program loads them.

    pages maps the four page value names to paths; a name left out of it is
    left out of the key.
    """
    values = {
        "smtpaddress": smtp_host,
        "smtpport": smtp_port,
        "maillinglistaddress": list_address,
    }
    for name in PAGE_NAMES:
        if name in pages:
            values[name] = str(pages[name])
    return values


_VALUE_LINE = re.compile(rb'^"((?:[^"\\]|\\.)*)"=(.*)$')


def _unquote(text):
    return re.sub(rb"\\(.)", rb"\1", text)


def parse_store(data):
    """Reads the string and dword values of a REGEDIT4 store.

    Returns {key path (as written, without the brackets): {name: value}},
    str values as bytes and dwords as int. Only what the examples use:
    strings, dwords, comments and blank lines. Raises ValueError on
    anything else.
    """
    lines = re.split(rb"\r\n|\n", data)
    if not lines or lines[0] != b"REGEDIT4":
        raise ValueError("first line is not REGEDIT4")
    keys = {}
    current = None
    for number, line in enumerate(lines[1:], start=2):
        stripped = line.strip()
        if not stripped or stripped.startswith(b";"):
            continue
        if stripped.startswith(b"[") and stripped.endswith(b"]"):
            current = keys.setdefault(stripped[1:-1].decode("ascii"), {})
            continue
        match = _VALUE_LINE.match(stripped)
        if current is None or match is None:
            raise ValueError("line %d: %r" % (number, line))
        name = _unquote(match.group(1)).decode("ascii")
        value = match.group(2)
        if value.startswith(b"dword:") and len(value) == 14:
            current[name] = int(value[6:], 16)
        elif value.startswith(b'"') and value.endswith(b'"') and len(value) >= 2:
            current[name] = _unquote(value[1:-1])
        else:
            raise ValueError("line %d: unsupported value %r" % (number, value))
    return keys


def expected_page_output(data):
    """The bytes the program writes for a page file holding data.

    CR, LF and CR LF each end one line; every line, the last one included
    when it has no line end, is written followed by LF. (A last line
    without a line end whose length is a multiple of 511 is not modelled.)
    """
    lines = re.split(rb"\r\n|\r|\n", data)
    if lines and lines[-1] == b"":
        lines.pop()
    elif lines and len(lines[-1]) % 511 == 0:
        raise ValueError("unterminated last line of a multiple of 511 bytes")
    return b"".join(line + b"\n" for line in lines)


def split_cgi_response(raw):
    """Splits a CGI response (or page file output) into header lines and body.

    The header ends at the first empty line, LF LF or CR LF CR LF,
    whichever comes first. Returns (list of header lines, body bytes).
    """
    match = re.search(rb"\r?\n\r?\n", raw)
    if match is None:
        return re.split(rb"\r?\n", raw), b""
    head = raw[: match.start()]
    return re.split(rb"\r?\n", head), raw[match.end():]


def make_page(header_lines, html_lines, line_end=b"\n", final_line_end=True):
    """A page file: header lines, an empty line, the HTML lines, each ended
    by line_end (the last one only when final_line_end)."""
    lines = [_as_bytes(x) if not isinstance(x, bytes) else x
             for x in list(header_lines) + [b""] + list(html_lines)]
    data = line_end.join(lines)
    return data + line_end if final_line_end else data


def default_page(name):
    """A small page file for one of the four results; its body names it."""
    return (
        b"Content-type: text/html\n"
        b"\n"
        b"<html><head><title>" + name.encode() + b"</title></head>\n"
        b"<body><p>page " + name.encode() + b"</p></body></html>\n"
    )


class Site:
    """The settings store and page files of one test.

    store_path is the file the web servers were told about; pages go into
    the test's own 0755 folder.
    """

    def __init__(self, store_path, folder):
        self.store_path = Path(store_path)
        self.folder = Path(folder)
        self.pages = {}
        self.page_data = {}

    def page_path(self, name):
        return self.folder / (name + ".html")

    def write_page(self, name, data, mode=0o644):
        path = write_file(self.page_path(name), data, mode)
        self.pages[name] = path
        self.page_data[name] = data
        return path

    def write_pages(self, contents=None):
        """Writes the four page files (default_page unless given) and returns
        {value name: path}."""
        contents = contents or {}
        for name in PAGE_NAMES:
            self.write_page(name, contents.get(name, default_page(name)))
        return dict(self.pages)

    def expected_output(self, name):
        """What the program writes to standard output for page name."""
        return expected_page_output(self.page_data[name])

    def expected_body(self, name):
        """What a browser receives as the HTTP body for page name."""
        return split_cgi_response(self.expected_output(name))[1]

    def write_store(self, lists, newline=b"\n"):
        """Writes the store from {number: values} (see render_store)."""
        data = render_store(lists, newline=newline)
        tmp = self.store_path.with_name(self.store_path.name + ".new")
        write_file(tmp, data)
        os.replace(tmp, self.store_path)
        return data

    def write_raw_store(self, data):
        tmp = self.store_path.with_name(self.store_path.name + ".new")
        write_file(tmp, data)
        os.replace(tmp, self.store_path)

    def remove_store(self):
        try:
            self.store_path.unlink()
        except FileNotFoundError:
            pass
