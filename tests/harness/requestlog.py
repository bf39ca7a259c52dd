"""The program's log line, one per request on standard error, as the
direct runner captures it and as Apache httpd and lighttpd write it into
their error logs."""

import re
import time

# porchlight: time=<RFC 3339 UTC> list=<number> action=<reg|del>
# result=<sent|failed|refused> reason=<stage> ["<detail>"] client=<address>
# address=<visitor>
# [limits=<notes>]
LINE = re.compile(
    r'porchlight: time=(?P<time>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) '
    r'list=(?P<list>\S+) action=(?P<action>reg|del) '
    r'result=(?P<result>sent|failed|refused) reason=(?P<stage>\S+)'
    r'(?: "(?P<detail>[^"]*)")? client=(?P<client>\S+) address=(?P<address>\S+)'
    r'(?: limits=(?P<limits>\S+))?')


def parse(text):
    """Every log line of the program in text (bytes or str), as dicts of
    the named fields, in order. Apache's "AH01215: " prefix and its
    ": /path/of/the/script" suffix are not part of a match."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    found = []
    for line in text.splitlines():
        if "AH01215: " in line:
            # Apache's CGI daemon ends each line with ": " and the script.
            line = line.rsplit(": /", 1)[0]
        match = LINE.search(line)
        if match:
            fields = match.groupdict()
            if fields["limits"] is None:
                del fields["limits"]  # a line without limits= is as it always was
            found.append(fields)
    return found


def check_stderr(stderr):
    """The program's standard error holds nothing or exactly one log line."""
    if stderr == b"":
        return None
    assert stderr.endswith(b"\n") and stderr.count(b"\n") == 1, stderr
    records = parse(stderr)
    assert len(records) == 1 and stderr.startswith(b"porchlight: "), stderr
    return records[0]


class LogReader:
    """Reads the log lines a runner received after this reader was made:
    from each response's standard error for the direct runner, from the
    web server's error log otherwise."""

    def __init__(self, web):
        self.web = web
        self.start = len(web.read_error_log())

    def lines(self, responses=(), expect=None, limit=10.0):
        """The new log lines; with expect, waits up to limit seconds for
        that many (a web server writes a CGI program's standard error
        after the response is out)."""
        if getattr(self.web, "name", "") == "direct":
            found = []
            for response in responses:
                found.extend(parse(response.stderr or b""))
            return found
        deadline = time.monotonic() + limit
        while True:
            found = parse(self.web.read_error_log()[self.start:])
            if expect is None or len(found) >= expect or time.monotonic() > deadline:
                return found
            time.sleep(0.05)
