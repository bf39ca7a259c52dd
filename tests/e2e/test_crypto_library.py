"""libsodium is loaded only by the requests that need it: a plain list's
submission never maps it; a defended list's does, and where the library
cannot be loaded a defended list fails with its failure page and a log line
while a plain list still sends. The program is run as a bare CGI process, so
the test controls its environment: LD_DEBUG shows what the dynamic loader
opened, and LD_LIBRARY_PATH puts a library of the same soname that lacks
libsodium's functions in front of the real one. libssl the same: a list
that asks for TLS where the library cannot be used fails with its page and
a log line, and sends nothing."""

import re
import subprocess
import time

import pytest

from harness.flow import VISITOR, check_page, setup_list
from harness.requestlog import LogReader
from harness.web import DirectCgi
from test_defences import make_token

RUNNERS = ("direct",)

SECRET = "a-form-secret-of-at-least-32-bytes-0001"
SONAME = "libsodium.so.23"


@pytest.fixture
def stand_in(tmp_path):
    """A folder holding a shared library named like libsodium's that has
    none of its functions but sodium_init."""
    source = tmp_path / "stand-in.c"
    source.write_text("int sodium_init(void) { return 0; }\n")
    folder = tmp_path / "lib"
    folder.mkdir()
    subprocess.run(["cc", "-shared", "-fPIC", "-Wl,-soname," + SONAME, "-o",
                    str(folder / SONAME), str(source)], check=True)
    return folder


def runner(web, **env):
    return DirectCgi(web.cgi, web.store_path, extra_env=env)


def submission(token=None):
    fields = {"number": "1", "mailaddress": VISITOR, "regordel": "reg"}
    if token is not None:
        fields["token"] = token
    return fields


def libraries_opened(debug_prefix):
    """The files the dynamic loader looked up, from its LD_DEBUG=files
    output (one file per process, named after the prefix and the pid)."""
    opened = []
    for path in debug_prefix.parent.glob(debug_prefix.name + ".*"):
        opened += re.findall(r"\bfile=(\S+)", path.read_text())
    return opened


# (id, defence values): each needs libsodium.
DEFENDED = [
    ("token", {"formsecret": SECRET}),
    ("limits", {"statedir": "STATE"}),
]


def defended_values(site, values):
    values = dict(values)
    if values.get("statedir") == "STATE":
        folder = site.folder / "state"
        folder.mkdir(mode=0o755, exist_ok=True)
        values["statedir"] = str(folder)
    return values


def test_a_plain_list_never_loads_the_library_and_a_defended_one_does(web, site, mail_sink,
                                                                        tmp_path):
    setup_list(site, mail_sink.port)
    plain_trace = tmp_path / "plain"
    response = runner(web, LD_DEBUG="files", LD_DEBUG_OUTPUT=str(plain_trace)).submit(
        submission())
    check_page(web, site, response, "regokfile")
    plain = libraries_opened(plain_trace)
    assert plain and not [p for p in plain if SONAME in p], plain

    setup_list(site, mail_sink.port, formsecret=SECRET)
    defended_trace = tmp_path / "defended"
    token = make_token(SECRET, int(time.time()) - 10)
    response = runner(web, LD_DEBUG="files", LD_DEBUG_OUTPUT=str(defended_trace)).submit(
        submission(token))
    check_page(web, site, response, "regokfile")
    assert [p for p in libraries_opened(defended_trace) if SONAME in p]
    assert len(mail_sink.wait_for(2, limit=10)) == 2


@pytest.mark.parametrize("values", [v for _, v in DEFENDED], ids=[i for i, _ in DEFENDED])
def test_a_defended_list_fails_where_the_library_cannot_be_loaded(web, site, mail_sink,
                                                                  stand_in, values):
    setup_list(site, mail_sink.port, **defended_values(site, values))
    token = make_token(SECRET, int(time.time()) - 10)
    cgi = runner(web, LD_LIBRARY_PATH=str(stand_in))
    log = LogReader(cgi)
    response = cgi.submit(submission(token))
    check_page(web, site, response, "regngfile")
    records = log.lines([response])
    assert len(records) == 1, records
    record = records[0]
    assert (record["result"], record["stage"]) == ("failed", "settings"), record
    assert "cryptographic library cannot be loaded" in record["detail"], record
    assert SONAME in record["detail"], record
    time.sleep(0.3)
    assert list(mail_sink.mails) == []


def test_form_mode_without_the_library_gives_the_failure_page(web, site, mail_sink, stand_in):
    form = site.write_page("formfile", b"Content-type: text/html\n\n<!--porchlight-token-->\n")
    setup_list(site, mail_sink.port, formsecret=SECRET, formfile=str(form))
    cgi = runner(web, LD_LIBRARY_PATH=str(stand_in))
    response = cgi.submit({"form": "1", "number": "1"}, method="GET")
    # A GET without "regordel" is an unsubscription: its failure page.
    check_page(web, site, response, "delngfile")
    assert b"porchlight-token" not in response.raw and b'name="token"' not in response.raw
    records = LogReader(cgi).lines([response])
    assert [(r["result"], r["stage"]) for r in records] == [("failed", "settings")], records


def test_a_plain_list_sends_where_the_library_cannot_be_loaded(web, site, mail_sink, stand_in):
    setup_list(site, mail_sink.port)
    response = runner(web, LD_LIBRARY_PATH=str(stand_in)).submit(submission())
    check_page(web, site, response, "regokfile")
    assert response.stderr == b""
    assert len(mail_sink.wait_for(1, limit=10)) == 1


@pytest.fixture
def tls_stand_in(tmp_path):
    """A folder holding a shared library named like libssl's that has none
    of its functions."""
    source = tmp_path / "ssl-stand-in.c"
    source.write_text("int porchlight_not_ssl(void) { return 0; }\n")
    folder = tmp_path / "ssl-lib"
    folder.mkdir()
    subprocess.run(["cc", "-shared", "-fPIC", "-Wl,-soname,libssl.so.3", "-o",
                    str(folder / "libssl.so.3"), str(source)], check=True)
    return folder


def test_a_tls_list_fails_where_the_tls_library_cannot_be_loaded(web, site, mail_sink,
                                                                 tls_stand_in):
    # Implicit TLS needs the library right after the connect; it cannot be
    # used: the failure page and a log line, nothing sent in clear text.
    setup_list(site, mail_sink.port, smtptls="tls", smtptlsname="mail.example.jp")
    cgi = runner(web, LD_LIBRARY_PATH=str(tls_stand_in))
    log = LogReader(cgi)
    response = cgi.submit(submission())
    check_page(web, site, response, "regngfile")
    records = log.lines([response])
    assert len(records) == 1, records
    assert (records[0]["result"], records[0]["stage"]) == ("failed", "TLS"), records
    assert "TLS library" in records[0]["detail"], records
    time.sleep(0.3)
    assert list(mail_sink.mails) == []
