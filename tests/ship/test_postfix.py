"""The program's command mail through a real, strict mail server.

A private Postfix instance (see tests/harness/postfix.py) listens on a loopback
port and delivers the example lists' domain into an mbox file. The
example site under Apache httpd sends it a subscription and an
unsubscription; what Postfix delivered is read back with Python's
mailbox and email packages.

Postfix's master must start as root, so these tests are skipped for
anyone else.
"""

import email.header
import email.utils
import os
import re
import socket

import pytest

import harness
from harness.examples import example_lists
from harness.flow import helo_names
from harness.postfix import POSTFIX, PostfixInstance

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0,
    reason="the private Postfix instance needs root (its master starts as root); "
           "run as root to include this test")

# Bound on one exchange with the server in the strictness check.
REPLY_LIMIT = 30.0


@pytest.fixture(scope="module")
def postfix():
    if not os.access(POSTFIX, os.X_OK):
        harness.missing("%s is missing: run scripts/install-deps" % POSTFIX)
    domains = sorted({values["maillinglistaddress"].decode("ascii").split("@")[1]
                      for values in example_lists().values()})
    instance = PostfixInstance(domains)
    try:
        instance.start()
        yield instance
    finally:
        instance.stop()
        still_running = instance.master_alive()
        instance.remove()
    # Postfix must not outlive the tests.
    assert not still_running, "the private Postfix master %d is still running" % (
        instance.master_pid)


def exchange(port, lines):
    """Speaks raw SMTP: sends each line (bytes, sent as given) after the
    previous reply; returns the list of replies, the greeting first. Stops
    early when the server closes the connection: a line sent after the
    server's last reply and its close may come back as a reset instead of
    the end of the stream."""
    replies = []
    with socket.create_connection(("127.0.0.1", port), timeout=REPLY_LIMIT) as sock:
        reader = sock.makefile("rb")
        for line in [None] + list(lines):
            reply = b""
            try:
                if line is not None:
                    sock.sendall(line)
                while True:
                    part = reader.readline()
                    reply += part
                    if not part or part[3:4] != b"-":
                        break
            except (ConnectionResetError, BrokenPipeError):
                pass
            if not reply:
                break
            replies.append(reply)
    return replies


# What the strict server refuses that a lenient one would take from
# loopback; each row: (reason, lines sent, reply code expected last).
STRICT_ROWS = [
    ("unbracketed MAIL FROM path",
     [b"HELO client.example.org\r\n", b"MAIL FROM:visitor@example.org\r\n"], b"501"),
    ("bare LF after a command",
     [b"HELO client.example.org\r\n", b"MAIL FROM:<visitor@example.org>\n",
      b"RCPT TO:<members-ctl@lists.example.jp>\n", b"DATA\n", b"Subject: x\n\nbody\n.\n"],
     b"550"),
    ("HELO with a mail address",
     [b"HELO visitor@example.org\r\n", b"MAIL FROM:<visitor@example.org>\r\n",
      b"RCPT TO:<members-ctl@lists.example.jp>\r\n"], b"501"),
    ("MAIL without HELO", [b"MAIL FROM:<visitor@example.org>\r\n"], b"503"),
]


@pytest.mark.parametrize("reason,lines,code", STRICT_ROWS, ids=[r[0] for r in STRICT_ROWS])
def test_server_is_strict(postfix, reason, lines, code):
    replies = exchange(postfix.port, lines)
    assert replies and replies[0].startswith(b"220"), replies
    assert any(reply.startswith(code) for reply in replies[1:]), (reason, replies)


@pytest.mark.parametrize("number,choice,page,body", [
    ("1", "reg", "regokfile", "join"),
    ("2", "del", "delokfile", "bye"),
])
def test_command_mail_is_delivered(postfix, apache, example_site, number, choice, page, body):
    lists = example_site.write_store({n: ("127.0.0.1", postfix.port) for n in ("1", "2")})
    list_address = lists[number]["maillinglistaddress"].decode("ascii")
    visitor = "taro.%s@example.org" % choice
    log_start = len(postfix.read_log())

    response = apache.submit({"number": number, "mailaddress": visitor, "regordel": choice})
    assert response.status == 200, response
    assert response.body == harness.split_cgi_response(example_site.page_bytes(page))[1], (
        postfix.read_log()[-3000:])

    messages = postfix.delivered_from(visitor)
    assert len(messages) == 1, postfix.read_log()[-3000:]
    message = messages[0]

    # Envelope, as Postfix recorded it.
    assert message["Return-Path"] == "<%s>" % visitor
    assert message["Delivered-To"] == list_address
    received = message["Received"]
    helo = re.match(r"from (\S+) \(localhost \[127\.0\.0\.1\]\)", received)
    assert helo and helo.group(1) in helo_names(), received
    assert re.search(r"with SMTP id ", received), received
    # Header and body, as the program wrote them.
    assert email.utils.parseaddr(message["From"]) == ("PorchlightCGI", visitor)
    assert email.utils.parseaddr(message["To"]) == ("", list_address)
    subject = str(email.header.make_header(email.header.decode_header(message["Subject"])))
    assert subject == "[command]"
    assert message["MIME-Version"] == "1.0"
    assert message.get_content_type() == "text/plain"
    assert message.get_content_charset() == "iso-2022-jp"
    assert email.utils.parsedate_to_datetime(message["Date"]).tzinfo is not None
    # Postfix adds a Message-Id only when there is none: the program's is kept.
    assert len(message.get_all("Message-ID")) == 1
    assert re.fullmatch(r"<[^<>@\s]+@[^<>@\s]+>", message["Message-ID"])
    assert not message["Message-ID"].endswith("@%s>" % postfix.hostname)
    payload = message.get_payload(decode=True)
    assert payload.decode("iso-2022-jp") == body + "\n"

    # The whole dialogue went through, QUIT included, with no command refused.
    log = postfix.read_log()[log_start:]
    assert re.search(r"disconnect from localhost\[127\.0\.0\.1\] helo=1 mail=1 rcpt=1 "
                     r"data=1 quit=1 commands=5\n", log), log[-3000:]
