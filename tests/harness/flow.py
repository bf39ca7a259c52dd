"""Shared steps of the request-flow tests: set up a list, check a response."""

import email.utils
import re
import socket

import harness
from harness import requestlog

VISITOR = "visitor@example.org"
LIST_ADDRESS = "list-ctl@example.com"

# Which page each outcome shows.
PAGE_FOR = {
    ("reg", True): "regokfile",
    ("reg", False): "regngfile",
    ("del", True): "delokfile",
    ("del", False): "delngfile",
}


def setup_list(site, smtp_port, number="1", smtp_host="127.0.0.1", pages=None,
               list_address=LIST_ADDRESS, **overrides):
    """Writes the four pages (or the given ones) and a store holding one list."""
    written = site.write_pages(pages)
    values = harness.list_settings(smtp_port, written, smtp_host=smtp_host,
                                   list_address=list_address)
    values.update(overrides)
    site.write_store({number: values})
    return values


def check_answered(web, response):
    """Every request is answered: HTTP 200, and for the direct runner exit
    status 0 with nothing on standard error but at most the one log line."""
    assert response.status == 200, response
    if response.exit_status is not None:
        assert response.exit_status == 0, response
        requestlog.check_stderr(response.stderr)


def check_page(web, site, response, name):
    """The response is page file name, copied line for line."""
    check_answered(web, response)
    expected_raw = site.expected_output(name)
    if response.raw is not None:
        assert response.raw == expected_raw
    else:
        headers, body = harness.split_cgi_response(expected_raw)
        assert response.body == body
        for line in headers:
            key, _, value = line.decode("latin-1").partition(":")
            if key.lower() == "content-type":
                assert response.header("Content-Type") == value.strip()


def check_fallback(web, response, path, status=None):
    """The response is the program's built-in page: a whole HTML5 document
    in Japanese with an English part, that names no file (path, when not
    empty, is the page file that could not be used, and appears only in the
    log). status is its HTTP status: 404 for no list (an empty path), else
    500 unless given."""
    if status is None:
        status = 404 if not path else 500
    assert response.status == status, response
    if response.exit_status is not None:
        assert response.exit_status == 0, response
        requestlog.check_stderr(response.stderr)
    assert response.header("Content-Type") == "text/html; charset=UTF-8", response
    body = response.body
    assert body.startswith(b'<!DOCTYPE html>\n<html lang="ja">\n'), body
    assert re.search(rb"<title>[^<]+</title>", body) and b"<h1>" in body, body
    assert b'<section lang="en">' in body and body.endswith(b"</html>\n"), body
    body.decode("utf-8")
    if path:
        path = path if isinstance(path, bytes) else str(path).encode()
        assert path not in body, body
        if response.stderr is not None:
            assert path in response.stderr, response.stderr
    assert b"file not found" not in body


def helo_names():
    """Names the program may give in HELO: this host's name when it is a
    valid domain, else the address literal of the loopback end."""
    domain = re.compile(r"^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                        r"(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$")
    names = {"[127.0.0.1]"}
    for name in (socket.gethostname(), socket.getfqdn()):
        if domain.match(name):
            names.add(name)
    return names


def check_command_mail(mail, visitor, list_address, body):
    """The mail as the real SMTP server and Python's email package see it."""
    assert mail.mail_from == visitor
    assert mail.rcpt_tos == [list_address]
    assert mail.helo in helo_names()
    message = mail.message
    assert email.utils.parseaddr(message["From"]) == ("PorchlightCGI", visitor)
    assert email.utils.parseaddr(message["To"]) == ("", list_address)
    assert mail.header("Subject") == "[command]"
    assert message["MIME-Version"] == "1.0"
    assert message.get_content_type() == "text/plain"
    assert message.get_content_charset() == "iso-2022-jp"
    assert email.utils.parsedate_to_datetime(message["Date"]).tzinfo is not None
    assert re.fullmatch(r"<[^<>@\s]+@[^<>@\s]+>", message["Message-ID"])
    assert mail.body_text() == body + "\r\n"
