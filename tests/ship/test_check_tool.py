"""porchlight-check, the administrator's check of the settings store.

Stores are built with faults planted one per list; the tool must name
each on a line of its own ("FAULT <where>: <what>"), say nothing wrong of
the clean lists beside them, end with a summary line and exit 1. A clean
store (the example site's, its SMTP server a live aiosmtpd) passes with
exit 0. SMTP servers are real (aiosmtpd) or scripted (a refusing
greeting), or a port where nobody listens, or a name that cannot resolve.
"""

import os
import pwd
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import harness
from harness.examples import ExampleSite, example_lists

# The reserved top-level domain .invalid never resolves.
UNRESOLVABLE_HOST = "no-such-host.invalid"

# Bound on one run of the tool; it waits at most 10 seconds per server.
RUN_LIMIT = 300

FAULT_LINE = re.compile(r"^FAULT (.+?): (.*)$")
OK_LINE = re.compile(r"^ok    (.+?): (.*)$")

# Whom the unreadable-file checks run as when the tests run as root.
UNPRIVILEGED = "nobody"


class Run:
    """One run of the tool: exit status, output lines, findings."""

    def __init__(self, done):
        self.status = done.returncode
        self.stdout = done.stdout
        self.stderr = done.stderr
        self.lines = done.stdout.splitlines()
        self.faults = [m.groups() for m in map(FAULT_LINE.match, self.lines) if m]
        self.oks = [m.groups() for m in map(OK_LINE.match, self.lines) if m]

    def faults_of(self, where_prefix):
        return [(w, what) for w, what in self.faults
                if w == where_prefix or w.startswith(where_prefix + " ")]

    def __repr__(self):
        return "exit %d\n%s%s" % (self.status, self.stdout, self.stderr)


@pytest.fixture(scope="module")
def workdir():
    """A 0755 folder holding a copy of the tool, so that an unprivileged
    account can run it whatever the build folder's modes."""
    source = harness.build_program("porchlight-check")
    folder = harness.make_runtime_dir("porchlight-check-")
    tool = folder / "porchlight-check"
    shutil.copyfile(source, tool)
    tool.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def run(workdir):
    def run_tool(args, registry_env=None, as_user=None, usage_error=False):
        """Runs the tool; only a usage error may write to standard error."""
        env = {"PATH": "/usr/bin:/bin", "LANG": "C"}
        if registry_env is not None:
            env["PORCHLIGHT_REGISTRY"] = str(registry_env)
        command = [str(workdir / "porchlight-check")] + [str(a) for a in args]
        if as_user is not None:
            entry = pwd.getpwnam(as_user)
            command = ["setpriv", "--reuid=%d" % entry.pw_uid, "--regid=%d" % entry.pw_gid,
                       "--clear-groups"] + command
        done = subprocess.run(command, env=env, capture_output=True, text=True,
                              errors="replace", timeout=RUN_LIMIT, stdin=subprocess.DEVNULL)
        result = Run(done)
        if not usage_error:
            assert result.stderr == "", result
        return result

    return run_tool


@pytest.fixture
def folder():
    """This test's 0755 folder (pages and stores an unprivileged account
    may read)."""
    path = harness.make_runtime_dir("porchlight-check-case-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def good_pages(folder):
    pages = {}
    for name in harness.PAGE_NAMES:
        pages[name] = harness.write_file(
            folder / "pages" / (name + ".html"),
            b"Content-type: text/html; charset=Shift_JIS\n\n<html><body>" +
            name.encode() + b"</body></html>\n")
    return pages


def line_of(data, number, name):
    """Line (1 = first) of value name in the section of list number."""
    section = b"[HKEY_LOCAL_MACHINE\\" + harness.site.LIST_KEY_PREFIX.encode() + \
        number.encode() + b"]"
    lines = data.split(b"\n")
    start = lines.index(section)
    for index in range(start + 1, len(lines)):
        if lines[index].startswith(b'"' + name.encode() + b'"='):
            return index + 1
    raise KeyError(name)


# Planted faults, one list each: (list, how the list's values are changed,
# where the finding is named, pattern of what it says). {line} stands for
# the line of the changed value, {path} for the planted file, {port} for
# the SMTP port of the list.
def plant_missing_value(values, folder, servers):
    del values["maillinglistaddress"]


def plant_dword_address(values, folder, servers):
    values["smtpaddress"] = 0x7F000001


def plant_string_port(values, folder, servers):
    values["smtpport"] = "25"


def plant_port_zero(values, folder, servers):
    values["smtpport"] = 0


def plant_long_address(values, folder, servers):
    # 256 bytes of text: with its NUL, one byte over the 256-byte probe.
    values["maillinglistaddress"] = "a" * (256 - len("@example.jp")) + "@example.jp"


# Values the helper cannot render, written in place of these marker texts.
RAW_VALUES = {
    "@@hex2@@": b"hex(2):2f,74,6d,70,00",  # an expandable string: "/tmp"
    "@@hex@@": b"hex:2f,74,6d,70,00",
    "@@hex1-subject@@": b"hex(1):5b,0d,0a,5d,00",  # a string of "[", CR LF, "]"
}


def plant_expandable_page_name(values, folder, servers):
    values["delokfile"] = "@@hex2@@"


def plant_binary_list_address(values, folder, servers):
    values["maillinglistaddress"] = "@@hex@@"


def plant_empty_page_name(values, folder, servers):
    values["regokfile"] = ""


def plant_missing_page(values, folder, servers):
    values["regngfile"] = str(folder / "no-such-page.html")


def plant_folder_page(values, folder, servers):
    path = folder / "a-folder.html"
    path.mkdir(exist_ok=True)
    values["delokfile"] = str(path)


def plant_headless_page(values, folder, servers):
    path = harness.write_file(folder / "headless.html", b"<html><body>no header</body></html>\n")
    values["delngfile"] = str(path)


def plant_header_without_empty_line(values, folder, servers):
    path = harness.write_file(folder / "no-empty-line.html",
                              b"Content-type: text/html\n<html><body>x</body></html>\n")
    values["regokfile"] = str(path)


def plant_fifo_page(values, folder, servers):
    path = folder / "a-fifo.html"
    os.mkfifo(path)
    values["regokfile"] = str(path)


def plant_relative_page(values, folder, servers):
    values["delokfile"] = "pages/delok.html"


def plant_group_writable_page(values, folder, servers):
    path = harness.write_file(folder / "group-writable.html",
                              b"Content-type: text/html\n\n<html><body>x</body></html>\n")
    os.chmod(path, 0o664)
    values["delngfile"] = str(path)


def plant_mistyped_name(values, folder, servers):
    values["smtpadress"] = "127.0.0.1"


def plant_list_address_with_space(values, folder, servers):
    values["maillinglistaddress"] = "list ctl@example.com"


def plant_time_limit_zero(values, folder, servers):
    values["smtptimeout"] = 0


def plant_same_mail(values, folder, servers):
    values["regaddress"] = "list-ctl@example.com"
    values["deladdress"] = "LIST-CTL@example.com"
    values["regcommand"] = "leave"
    values["delcommand"] = "Leave"


def plant_same_default_command(values, folder, servers):
    values["regcommand"] = "bye"


def plant_empty_command_address(values, folder, servers):
    values["regaddress"] = ""


def plant_line_break_in_subject(values, folder, servers):
    values["commandsubject"] = "@@hex1-subject@@"


def plant_utf8_sender_name(values, folder, servers):
    values["sendername"] = "山田太郎".encode("utf-8")


def plant_utf8_command(values, folder, servers):
    values["delcommand"] = "退会 {address}".encode("utf-8")


def plant_relative_redirect(values, folder, servers):
    values["regokurl"] = "/thanks.html"


def plant_redirect_with_space(values, folder, servers):
    values["addressurl"] = "https://www.example.jp/try again.html"


def plant_refusing_server(values, folder, servers):
    values["smtpport"] = servers["refusing"].port


def plant_closed_port(values, folder, servers):
    values["smtpport"] = servers["closed"]


def plant_unresolvable_host(values, folder, servers):
    values["smtpaddress"] = UNRESOLVABLE_HOST


def plant_short_secret(values, folder, servers):
    values["formsecret"] = "s3cr3t-but-only-twenty-two"[:22]


def plant_empty_secret(values, folder, servers):
    values["formsecret"] = ""


def plant_root_only_state_dir(values, folder, servers):
    path = folder / "state-root-only"
    path.mkdir(mode=0o700, exist_ok=True)
    values["statedir"] = str(path)


def plant_state_dir_file(values, folder, servers):
    path = harness.write_file(folder / "state-file", b"")
    values["statedir"] = str(path)


def shared_state_dir(folder):
    """A state folder any account may create files in, as /tmp is."""
    path = folder / "state-shared"
    path.mkdir(exist_ok=True)
    path.chmod(0o1777)
    return path


def plant_empty_state_dir(values, folder, servers):
    values["statedir"] = ""


def plant_state_file_fifo(values, folder, servers):
    path = shared_state_dir(folder)
    os.mkfifo(path / "list-state-file-fifo.state")
    values["statedir"] = str(path)


def plant_state_file_symlink(values, folder, servers):
    path = shared_state_dir(folder)
    target = harness.write_file(folder / "elsewhere.state", b"")
    os.symlink(target, path / "list-state-file-symlink.state")
    values["statedir"] = str(path)


def plant_state_file_folder(values, folder, servers):
    path = shared_state_dir(folder)
    (path / "list-state-file-folder.state").mkdir()
    values["statedir"] = str(path)


def plant_state_file_other_owner(values, folder, servers):
    """A state file of an account that is not the web server's: made by this
    process, handed to "nobody" when this process may."""
    path = shared_state_dir(folder)
    file = harness.write_file(path / "list-state-file-other-owner.state", b"")
    if os.geteuid() == 0:
        os.chown(file, pwd.getpwnam(UNPRIVILEGED).pw_uid, -1)
    values["statedir"] = str(path)


def plant_delay_past_age(values, folder, servers):
    values["formsecret"] = "k" * 32
    values["tokenmindelay"] = 60
    values["tokenmaxage"] = 60


def plant_challenge_without_secret(values, folder, servers):
    values["challenge"] = 1
    values["statedir"] = "/tmp"


def plant_challenge_without_state(values, folder, servers):
    values["challenge"] = 1
    values["formsecret"] = "k" * 32


def plant_null_origin(values, folder, servers):
    values["allowedorigins"] = "https://www.example.jp null"


def plant_origin_with_path(values, folder, servers):
    values["allowedorigins"] = "https://www.example.jp/form/"


FAULT_ROWS = [
    ("missing-value", plant_missing_value, "maillinglistaddress", r"missing"),
    ("dword-address", plant_dword_address, "smtpaddress",
     r"is a dword, not a string \(line {line}\)"),
    ("string-port", plant_string_port, "smtpport", r"is a string, not a dword \(line {line}\)"),
    ("port-zero", plant_port_zero, "smtpport", r"is 0, not a TCP port \(line {line}\)"),
    ("long-address", plant_long_address, "maillinglistaddress",
     r"is 256 bytes long; at most 255 are read \(line {line}\)"),
    ("hex2-page-name", plant_expandable_page_name, "delokfile",
     r"is hex\(2\) data, not a string \(line {line}\)"),
    ("hex-list-address", plant_binary_list_address, "maillinglistaddress",
     r"is hex data, not a string \(line {line}\)"),
    ("empty-page-name", plant_empty_page_name, "regokfile", r"is empty \(line {line}\)"),
    ("missing-page", plant_missing_page, "regngfile", r"page file '{path}' does not exist"),
    ("folder-page", plant_folder_page, "delokfile", r"page file '{path}' is a folder"),
    ("headless-page", plant_headless_page, "delngfile",
     r"page file '{path}' does not begin with a header line .*"),
    ("no-empty-line", plant_header_without_empty_line, "regokfile",
     r"page file '{path}' has no empty line after its header lines"),
    ("fifo-page", plant_fifo_page, "regokfile",
     r"page file '{path}' is a FIFO, not a regular file; the program shows only regular files"),
    ("relative-page", plant_relative_page, "delokfile",
     r"page file 'pages/delok\.html' is a relative path: the program finds it from the folder "
     r"the web server starts it in \(its own folder, for a program in /usr/lib/cgi-bin that is "
     r"/usr/lib/cgi-bin/pages/delok\.html\), not from this one; give an absolute path"),
    ("group-writable-page", plant_group_writable_page, "delngfile",
     r"file '{path}' may be written by its group; only its owner \(root\) should be able to "
     r"change it"),
    ("mistyped-name", plant_mistyped_name, "smtpadress",
     r"is not a value the program knows; probably a typo for smtpaddress \(line {line}\)"),
    ("list-address-space", plant_list_address_with_space, "maillinglistaddress",
     r"holds a space, a control byte, '<', '>' or a byte of 0x7F or above, which an address "
     r"cannot hold"),
    ("time-limit-zero", plant_time_limit_zero, "smtptimeout",
     r"is 0, outside 1\.\.300 \(line {line}\)"),
    ("same-mail", plant_same_mail, "deladdress",
     r"'LIST-CTL@example\.com' is the regaddress too, with the same command 'leave': "
     r"subscribing and unsubscribing would send the same mail"),
    ("same-default-command", plant_same_default_command, "deladdress",
     r"'list-ctl@example\.com' is the regaddress too, with the same command 'bye': "
     r"subscribing and unsubscribing would send the same mail"),
    ("empty-command-address", plant_empty_command_address, "regaddress",
     r"is empty \(line \d+\)"),
    ("line-break-in-subject", plant_line_break_in_subject, "commandsubject",
     r"holds a line break; every request that uses it fails"),
    ("utf8-sender-name", plant_utf8_sender_name, "sendername",
     r"is UTF-8, but the store's texts are Shift_JIS: the mail would carry it as mojibake; "
     r"write the store in Shift_JIS"),
    ("utf8-command", plant_utf8_command, "delcommand", r"is UTF-8, but the store's texts .*"),
    ("relative-redirect", plant_relative_redirect, "regokurl",
     r"is not an absolute http:// or https:// URL \(line \d+\)"),
    ("redirect-with-space", plant_redirect_with_space, "addressurl",
     r"is not an absolute http:// or https:// URL .*"),
    ("refusing-server", plant_refusing_server, "smtpaddress",
     r"SMTP server 127\.0\.0\.1:{port} did not greet with 2xx: \"554 5\.3\.2 "
     r"no service here\""),
    ("closed-port", plant_closed_port, "smtpaddress",
     r"SMTP server 127\.0\.0\.1:{port} cannot be connected to \(cannot connect to "
     r"127\.0\.0\.1:{port}: connection refused\)"),
    ("short-secret", plant_short_secret, "formsecret",
     r"is 22 bytes long; at least 32 are needed \(line {line}\)"),
    ("empty-secret", plant_empty_secret, "formsecret",
     r"is 0 bytes long; at least 32 are needed \(line \d+\)"),
    ("root-only-state-dir", plant_root_only_state_dir, "statedir",
     r"'{folder}/state-root-only' may be written only by its owner, not by www-data, the "
     r"account the web server runs the program as"),
    ("state-dir-file", plant_state_dir_file, "statedir",
     r"'{folder}/state-file' is a file, not a folder"),
    ("empty-state-dir", plant_empty_state_dir, "statedir", r"is empty \(line {line}\)"),
    ("state-file-fifo", plant_state_file_fifo, "statedir",
     r"state file '{folder}/state-shared/list-state-file-fifo\.state' is a FIFO, not a regular "
     r"file; the limits are off"),
    ("state-file-symlink", plant_state_file_symlink, "statedir",
     r"state file '{folder}/state-shared/list-state-file-symlink\.state' is a symbolic link, "
     r"which the program does not follow; the limits are off"),
    ("state-file-folder", plant_state_file_folder, "statedir",
     r"state file '{folder}/state-shared/list-state-file-folder\.state' is a folder, not a "
     r"regular file; the limits are off"),
    ("state-file-other-owner", plant_state_file_other_owner, "statedir",
     r"state file '{folder}/state-shared/list-state-file-other-owner\.state' is owned by another "
     r"account \(uid \d+\), not by www-data, the account the web server runs the program as; "
     r"the limits are off"),
    ("delay-past-age", plant_delay_past_age, "tokenmindelay",
     r"is 60, not below tokenmaxage 60: every token would be refused"),
    ("challenge-without-secret", plant_challenge_without_secret, "challenge",
     r"is 1 but the list has no formsecret to sign challenges with: the list is unusable, "
     r"every submission fails \(reason=settings\)"),
    ("challenge-without-state", plant_challenge_without_state, "statedir",
     r"is missing while challenge is 1: without a state a solved challenge is not recorded, "
     r"so challenges can be replayed until they expire"),
    ("null-origin", plant_null_origin, "allowedorigins",
     r"lists \"null\", which never matches: any site can send it"),
    ("origin-with-path", plant_origin_with_path, "allowedorigins",
     r"'https://www\.example\.jp/form/' has a path; an origin ends after the port"),
    ("unresolvable-host", plant_unresolvable_host, "smtpaddress",
     r"SMTP server " + re.escape(UNRESOLVABLE_HOST) + r":{port} cannot be resolved \(cannot "
     r"resolve '" + re.escape(UNRESOLVABLE_HOST) + r"': .+\)"),
]

# Page value that a row changed, to find the planted path.
PAGE_ROWS = {"missing-page": "regngfile", "folder-page": "delokfile", "fifo-page": "regokfile",
             "group-writable-page": "delngfile",
             "headless-page": "delngfile", "no-empty-line": "regokfile"}


@pytest.fixture
def smtp_servers(mail_sink, scripted_smtp_refusing):
    return {"sink": mail_sink, "refusing": scripted_smtp_refusing,
            "closed": harness.closed_port()}


@pytest.fixture
def scripted_smtp_refusing():
    server = harness.ScriptedSmtp({"greeting": "554 5.3.2 no service here"}).start()
    yield server
    server.stop()


@pytest.fixture
def broken_store(folder, smtp_servers):
    """A store with one list per planted fault and a clean list "good",
    whose address is exactly 255 bytes, the longest that is read.

    Returns (store path, store bytes, {list: expected (where, pattern)})."""
    pages = good_pages(folder)
    lists = {}
    sink_port = smtp_servers["sink"].port
    good = harness.list_settings(sink_port, pages,
                                 list_address="b" * (255 - len("@example.jp")) + "@example.jp")
    lists["good"] = good
    for number, plant, _, _ in FAULT_ROWS:
        values = harness.list_settings(sink_port, pages)
        plant(values, folder, smtp_servers)
        lists[number] = values
    data = harness.render_store(lists)
    for marker, raw in RAW_VALUES.items():
        data = data.replace(b'"' + marker.encode() + b'"', raw)
    store = harness.write_file(folder / "registry.reg", data)

    expected = {}
    for number, _, name, pattern in FAULT_ROWS:
        values = lists[number]
        fields = {"port": values.get("smtpport", 25)}
        if "{line}" in pattern:
            fields["line"] = line_of(data, number, name)
        if "{path}" in pattern:
            fields["path"] = re.escape(values[PAGE_ROWS[number]])
        if "{folder}" in pattern:
            fields["folder"] = re.escape(str(folder))
        expected[number] = ("list %s %s" % (number, name), pattern.format(**fields))
    return store, data, expected


def check_findings(run_result, expected):
    for number, (where, pattern) in expected.items():
        found = run_result.faults_of("list " + number)
        assert len(found) == 1, (number, found, run_result)
        assert found[0][0] == where, (number, found)
        assert re.fullmatch(pattern, found[0][1]), (number, pattern, found)


def test_each_planted_fault_is_named_on_its_own_line(run, broken_store, mail_sink):
    store, _, expected = broken_store
    result = run(["--registry", store])
    assert result.status == 1, result
    assert result.lines[0] == "reading %s (from --registry)" % store
    check_findings(result, expected)
    assert result.faults_of("list good") == [], result
    # Nothing but findings, one to a line, between the first and last line.
    for line in result.lines[1:-1]:
        assert FAULT_LINE.match(line) or OK_LINE.match(line), line
    assert len(result.faults) == len(FAULT_ROWS)
    assert result.lines[-1] == "summary: %d lists checked, %d faults" % (
        len(FAULT_ROWS) + 1, len(FAULT_ROWS))
    # The clean list's four pages and its server were checked and found fine.
    good = [where for where, _ in result.oks if where.startswith("list good ")]
    assert sorted(good) == sorted(["list good " + name for name in harness.PAGE_NAMES] +
                                  ["list good smtpaddress"])
    # Greeting checks send no mail.
    assert mail_sink.mails == []


@pytest.mark.parametrize("number", [row[0] for row in FAULT_ROWS])
def test_a_named_list_is_checked_alone(run, broken_store, number):
    store, _, expected = broken_store
    result = run(["--registry", store, number])
    assert result.status == 1, result
    assert len(result.faults) == 1, result
    check_findings(result, {number: expected[number]})
    assert result.lines[-1] == "summary: 1 list checked, 1 fault"


def test_a_list_without_a_key_is_named(run, broken_store):
    store, _, _ = broken_store
    result = run(["--registry", store, "--no-connect", "good", "99"])
    assert result.status == 1, result
    assert result.faults == [
        ("list 99", r"no key [HKEY_LOCAL_MACHINE\SOFTWARE\Marrowbay\Porchlight\99]")]
    assert result.lines[-1] == "summary: 2 lists checked, 1 fault"


def test_no_connect_leaves_the_servers_alone(run, broken_store, smtp_servers):
    store, _, expected = broken_store
    server_rows = ["refusing-server", "closed-port", "unresolvable-host"]
    result = run(["--registry", store, "--no-connect"] + server_rows)
    assert result.status == 0, result
    assert result.faults == []
    assert smtp_servers["refusing"].connections() == []
    assert result.lines[-1] == "summary: 3 lists checked, 0 faults"


@pytest.mark.parametrize("greeting,fault", [
    ("220 scripted.porchlight.test ESMTP", False),
    ("554 5.3.2 no service here", True),
    (b"220-scripted.porchlight.test first line\r\n220 second line\r\n", False),
])
def test_greeting_check_reads_the_greeting_and_quits(run, folder, scripted_smtp_factory,
                                                     greeting, fault):
    server = scripted_smtp_factory({"greeting": greeting})
    pages = good_pages(folder)
    store = folder / "registry.reg"
    harness.write_file(store, harness.render_store({"1": harness.list_settings(server.port,
                                                                               pages)}))
    result = run(["--registry", store])
    assert result.status == (1 if fault else 0), result
    conns = server.wait_closed(1)
    assert len(conns) == 1
    # Only QUIT, after the greeting; no mail is begun.
    assert conns[0].client_bytes() == b"QUIT\r\n"
    if not fault:
        last = greeting if isinstance(greeting, str) else "220 second line"
        assert ("list 1 smtpaddress",
                'SMTP server 127.0.0.1:%d greets: "%s"' % (server.port, last)) in result.oks


def test_a_silent_server_is_told_from_one_that_closed(run, folder, scripted_smtp_factory):
    # The check's own limit ends the wait; the server never closed.
    server = scripted_smtp_factory({"greeting": harness.Silence()})
    pages = good_pages(folder)
    store = folder / "registry.reg"
    harness.write_file(store, harness.render_store({"1": harness.list_settings(server.port,
                                                                               pages)}))
    result = run(["--registry", store])
    assert result.status == 1, result
    assert ("list 1 smtpaddress", "SMTP server 127.0.0.1:%d sent no reply within 10 s after "
            "connect" % server.port) in result.faults, result


@pytest.fixture
def scripted_smtp_factory():
    made = []

    def make(replies):
        server = harness.ScriptedSmtp(replies).start()
        made.append(server)
        return server

    yield make
    for server in made:
        server.stop()


# A state folder on a file system of its own, mounted in a private mount
# namespace (unshare, as an unprivileged user namespace allows): read-only,
# or too small for a state file.
STATE_FS_ROWS = [
    ("read-only", "size=64k,mode=1777,ro",
     r"'{dir}' is on a read-only file system; the limits are off"),
    ("full", "size=16k,mode=1777",
     r"'{dir}' is on a file system with \d+ bytes free; the state file needs 3670144; the "
     r"limits are off"),
]


@pytest.mark.parametrize("case,options,pattern", STATE_FS_ROWS, ids=[r[0] for r in STATE_FS_ROWS])
def test_a_state_folder_that_cannot_be_written_is_named(workdir, folder, case, options, pattern):
    if shutil.which("unshare") is None:
        pytest.skip("no unshare(1)")
    state = folder / "state-mount"
    state.mkdir()
    values = harness.list_settings(25, good_pages(folder))
    values["statedir"] = str(state)
    store = harness.write_file(folder / "registry.reg", harness.render_store({"1": values}))
    script = 'mount -t tmpfs -o "$1" porchlight-state "$2" && shift 2 && exec "$@"'
    done = subprocess.run(
        ["unshare", "-rm", "sh", "-c", script, "sh", options, str(state),
         str(workdir / "porchlight-check"), "--no-connect", "--registry", str(store)],
        env={"PATH": "/usr/bin:/bin", "LANG": "C"}, capture_output=True, text=True,
        timeout=RUN_LIMIT, stdin=subprocess.DEVNULL)
    if done.returncode != 0 and "mount" in done.stderr:
        pytest.skip("no private mounts here: " + done.stderr.strip())
    result = Run(done)
    assert result.status == 1, result
    assert len(result.faults) == 1, result
    assert result.faults[0][0] == "list 1 statedir", result
    assert re.fullmatch(pattern.format(dir=re.escape(str(state))), result.faults[0][1]), result


def test_example_store_passes(run, folder, mail_sink):
    runtime = harness.RuntimeDir("porchlight-check-site-")
    try:
        site = ExampleSite(runtime)
        site.write_store({n: ("127.0.0.1", mail_sink.port) for n in example_lists()})
        result = run([], registry_env=site.store_path)
        assert result.status == 0, result
        assert result.lines[0] == "reading %s (from PORCHLIGHT_REGISTRY)" % site.store_path
        assert result.faults == []
        checked = sorted(where for where, _ in result.oks)
        expected = sorted("list %s %s" % (n, name) for n in example_lists()
                          for name in list(harness.PAGE_NAMES) + ["smtpaddress"])
        assert checked == expected, result
        assert result.lines[-1] == "summary: %d lists checked, 0 faults" % len(example_lists())
        assert mail_sink.mails == []
    finally:
        runtime.remove()


# Texts of the mail in several codes: a fault exactly where Python's codecs
# read well-formed UTF-8 beyond ASCII that is no Shift_JIS.
MAIL_TEXTS = ["山田太郎", "メーリングリスト", "[コマンド]", "参加", "café", "[command]", "ｶﾅ"]


def test_mail_texts_in_utf8_are_named_as_python_reads_them(run, folder, mail_sink):
    pages = good_pages(folder)
    lists = {}
    expected = set()
    for index, text in enumerate(MAIL_TEXTS):
        for code in ["utf-8", "shift_jis"]:
            try:
                data = text.encode(code)
            except UnicodeEncodeError:
                continue
            number = "%d-%s" % (index, code)
            values = harness.list_settings(mail_sink.port, pages)
            values["commandsubject"] = data
            lists[number] = values
            try:
                data.decode("shift_jis")
                shift_jis = True
            except UnicodeDecodeError:
                shift_jis = False
            try:
                utf8 = not data.isascii() and bool(data.decode("utf-8"))
            except UnicodeDecodeError:
                utf8 = False
            if utf8 and not shift_jis:
                expected.add("list %s commandsubject" % number)
    store = harness.write_file(folder / "registry.reg", harness.render_store(lists))
    result = run(["--registry", store, "--no-connect"])
    assert {where for where, _ in result.faults} == expected, result
    assert "list 1-utf-8 commandsubject" in expected  # "メーリングリスト" in UTF-8
    assert "list 2-utf-8 commandsubject" not in expected  # valid Shift_JIS as well


# Faults of the store itself: (case, file bytes or None for no file,
# pattern of what is said about the store).
STORE_ROWS = [
    ("missing", None, r"cannot read {path}: No such file or directory"),
    ("folder", "folder", r"cannot read {path}: Is a directory"),
    ("not-regedit4", b"REGEDIT5\n", r"line 1: .*REGEDIT4.*"),
    ("garbage-line", b"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\n"
     b"\"smtpaddress\"=\"127.0.0.1\"\nthis is not a value\n", r"line 5: .+"),
    ("unclosed-quote", b"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\n"
     b"\"smtpaddress\"=\"127.0.0.1\n", r"line 4: .+"),
    ("no-lists", b"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"a\"=\"b\"\n",
     r"no list keys under \[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\]"),
]


@pytest.mark.parametrize("case,data,pattern", STORE_ROWS, ids=[r[0] for r in STORE_ROWS])
def test_store_faults_are_named(run, folder, case, data, pattern):
    store = folder / "registry.reg"
    if data == "folder":
        store.mkdir()
    elif data is not None:
        harness.write_file(store, data)
    result = run(["--registry", store])
    assert result.status == 1, result
    assert result.lines[0] == "reading %s (from --registry)" % store
    assert len(result.faults) == 1, result
    where, what = result.faults[0]
    assert where == "store %s" % store
    assert re.fullmatch(pattern.format(path=re.escape(str(store))), what), what
    assert result.lines[-1].startswith("summary: ")


def unprivileged_account():
    """The account to run as for the unreadable-file checks: nobody when
    root (root reads every file), else the current account."""
    if os.geteuid() != 0:
        return None
    if shutil.which("setpriv") is None:
        harness.missing("setpriv is missing: run scripts/install-deps (util-linux)")
    return UNPRIVILEGED


def test_unreadable_page_and_store_are_named(run, folder):
    user = unprivileged_account()
    pages = good_pages(folder)
    pages["delngfile"].chmod(0o000)
    store = folder / "registry.reg"
    harness.write_file(store, harness.render_store({"1": harness.list_settings(25, pages)}))
    result = run(["--registry", store, "--no-connect"], as_user=user)
    assert result.status == 1, result
    assert result.faults == [
        ("list 1 delngfile", "page file '%s' cannot be read" % pages["delngfile"])], result

    store.chmod(0o000)
    result = run(["--registry", store, "--no-connect"], as_user=user)
    assert result.status == 1, result
    assert result.faults == [
        ("store %s" % store, "cannot read %s: Permission denied" % store)], result


@pytest.mark.parametrize("args", [
    ["--bogus"],
    ["--registry"],
    ["-x", "1"],
    ["--send-test", "1"],
    ["--send-test", "1", "visitor@example.org", "2"],
], ids=["unknown option", "registry without file", "unknown short option",
        "send-test without an address", "send-test with two lists"])
def test_bad_usage_exits_2(run, args):
    result = run(args, usage_error=True)
    assert result.status == 2, result
    assert result.stdout == ""
    assert ("usage: porchlight-check [--registry FILE] [--no-connect] [--web-user NAME] "
            "[--probe] [LIST ...]") in result.stderr


def test_help_exits_0(run):
    result = run(["--help"])
    assert result.status == 0, result
    assert result.stdout.startswith("usage: porchlight-check ")


def default_store_path():
    cache = harness.build_dir() / "CMakeCache.txt"
    for line in cache.read_text().splitlines():
        if line.startswith("PORCHLIGHT_DEFAULT_REGISTRY:"):
            return line.split("=", 1)[1]
    harness.missing("%s names no PORCHLIGHT_DEFAULT_REGISTRY" % cache)


def test_store_is_chosen_as_the_program_chooses_it(run, folder):
    """--registry wins over PORCHLIGHT_REGISTRY, which wins over the
    built-in default; an empty variable counts as unset. Each store holds
    a list of its own, so the list checked shows which file was read."""
    pages = good_pages(folder)
    stores = {}
    for name, number in (("env", "7"), ("flag", "8")):
        stores[name] = harness.write_file(
            folder / (name + ".reg"),
            harness.render_store({number: harness.list_settings(25, pages)}))
    default = default_store_path()
    rows = [
        ("variable only", [], stores["env"], stores["env"], "from PORCHLIGHT_REGISTRY", "7"),
        ("flag and variable", ["--registry", stores["flag"]], stores["env"], stores["flag"],
         "from --registry", "8"),
        ("flag with =", ["--registry=%s" % stores["flag"]], stores["env"], stores["flag"],
         "from --registry", "8"),
        ("empty variable", [], "", default, "the built-in default", None),
        ("nothing", [], None, default, "the built-in default", None),
    ]
    for case, args, env, path, source, number in rows:
        result = run(args + ["--no-connect"], registry_env=env)
        assert result.lines[0] == "reading %s (%s)" % (path, source), (case, result)
        if number is not None:
            assert result.status == 0, (case, result)
            assert {where.split()[1] for where, _ in result.oks} == {number}, (case, result)
        elif not Path(default).exists():
            assert result.faults[0][0] == "store %s" % default, (case, result)


def test_a_fifo_store_is_named_without_being_opened(run, folder):
    store = folder / "registry.reg"
    os.mkfifo(store)
    result = run(["--registry", store, "--no-connect"])
    assert result.status == 1, result
    assert result.faults == [("store %s" % store,
                              "is a FIFO, not a regular file; the program reads only regular "
                              "files")]


def test_files_the_web_server_account_may_change_are_named(run, folder, mail_sink):
    # The program only reads its store and pages: an account that may write
    # one of them, or a folder above it, can change where mail goes.
    if os.geteuid() != 0:
        pytest.skip("changing a file's owner needs root")
    try:
        web = pwd.getpwnam("www-data")
    except KeyError:
        pytest.skip("no www-data account")
    pages = good_pages(folder)
    data = harness.render_store({"1": harness.list_settings(mail_sink.port, pages)})
    store = harness.write_file(folder / "registry.reg", data)
    os.chown(folder / "pages", web.pw_uid, web.pw_gid)
    os.chmod(store, 0o646)
    result = run(["--registry", store, "--no-connect"])
    assert result.status == 1, result
    assert sorted(result.faults) == sorted([
        ("store %s" % store, "file '%s' may be written by any account; only its owner (root) "
         "should be able to change it" % store),
        ("list 1 regokfile", "folder '%s' is owned by www-data, the account the web server "
         "runs the program as, which may then change it" % (folder / "pages")),
    ]), result
    # Another account named as the web server's: the folder is its business.
    other = run(["--registry", store, "--no-connect", "--web-user", "nobody"])
    assert [where for where, _ in other.faults] == ["store %s" % store], other
    unknown = run(["--registry", store, "--no-connect", "--web-user", "no-such-account"])
    assert ("--web-user", "there is no account 'no-such-account'") in unknown.faults
