"""Page files that are missing, unreadable, a folder, a FIFO, a device or
empty."""

import os
import subprocess

import pytest

import harness
from harness import requestlog
from harness.flow import VISITOR, check_fallback, setup_list

RUNNERS = ("apache", "lighttpd", "direct")

OUTCOMES = [("regokfile", True), ("regngfile", False)]


def _missing(path):
    os.unlink(path)


def _unreadable(path):
    os.chmod(path, 0o600)


def _folder(path):
    os.unlink(path)
    os.mkdir(path, 0o755)


def _write_only(path):
    os.chmod(path, 0o200)


def _fifo(path):
    # Nobody writes it: a blocking open would wait for the web server's
    # script timeout.
    os.unlink(path)
    os.mkfifo(path, 0o644)


def _device(path):
    # Bytes without end.
    os.unlink(path)
    os.symlink("/dev/zero", path)


SPOILED = [("missing", _missing), ("unreadable", _unreadable), ("folder", _folder),
           ("write-only", _write_only), ("fifo", _fifo), ("device", _device)]


@pytest.mark.parametrize("page,sent", OUTCOMES, ids=[r[0] for r in OUTCOMES])
@pytest.mark.parametrize("spoil", [r[1] for r in SPOILED], ids=[r[0] for r in SPOILED])
def test_page_that_cannot_be_read_gives_fallback(web, site, mail_sink, spoil, page, sent):
    if spoil in (_unreadable, _write_only) and (
            isinstance(web, harness.DirectCgi) or harness.cgi_user() is None):
        pytest.skip("the program runs as this account, which can read the page")
    setup_list(site, mail_sink.port if sent else harness.closed_port())
    spoil(site.pages[page])
    response = web.submit({"number": "1", "mailaddress": VISITOR, "regordel": "reg"})
    check_fallback(web, response, site.pages[page])
    assert len(mail_sink.wait_for(1 if sent else 0)) == (1 if sent else 0)


def test_empty_page_writes_nothing(web, site, mail_sink):
    # An empty page file is copied as it is: nothing, not even a header, so
    # the web server reports the missing header itself. The mail is sent.
    setup_list(site, mail_sink.port, pages={"regokfile": b""})
    response = web.submit({"number": "1", "mailaddress": VISITOR, "regordel": "reg"})
    if response.raw is not None:
        assert response.raw == b""
        assert response.exit_status == 0
        assert requestlog.check_stderr(response.stderr) is None
    else:
        assert response.status == 500
    assert len(mail_sink.wait_for(1)) == 1



def test_device_page_with_the_client_gone(site, mail_sink, cgi_binary, store_path):
    # The page is /dev/zero and the client has hung up before the program
    # writes: standard output is a pipe whose reading end is closed. The
    # program still ends, with status 0; copying the device would hold it
    # (at full CPU) until the kill below.
    setup_list(site, mail_sink.port)
    _device(site.pages["regokfile"])
    web = harness.DirectCgi(cgi_binary, store_path)
    body = ("number=1&mailaddress=%s&regordel=reg" % VISITOR.replace("@", "%40")).encode()
    reading, writing = os.pipe()
    os.close(reading)
    process = subprocess.Popen([str(cgi_binary)], stdin=subprocess.PIPE, stdout=writing,
                               stderr=subprocess.PIPE, env=web.environment("POST", body))
    os.close(writing)
    try:
        _, stderr = process.communicate(body, timeout=120)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        pytest.fail("the program did not end after its client had gone")
    assert process.returncode == 0
    record = requestlog.check_stderr(stderr)
    assert record is not None and record["result"] == "failed", stderr
    assert len(mail_sink.wait_for(1)) == 1
