"""What an administrator sees and relies on: one log line per request in
the web server's error log, requests that fail before any connection when
the visitor's address or the list's values cannot be used, and a time
limit per list."""

import re

import pytest

import harness
from harness import requestlog
from harness.flow import LIST_ADDRESS, PAGE_FOR, VISITOR, check_page, setup_list
from harness.smtp import Silence


def submit(web, address=VISITOR, choice="reg", number="1"):
    fields = {"number": number, "regordel": choice}
    if address is not None:
        fields["mailaddress"] = address
    return web.submit(fields)


def one_line(log, responses):
    lines = log.lines(responses, expect=1)
    assert len(lines) == 1, lines
    return lines[0]


# Failures the server causes: (id, replies, stage, detail).
SERVER_FAILURES = [
    ("greeting", {"greeting": "554 5.3.2 not now"}, "greeting", "554 5.3.2 not now"),
    ("HELO", {"HELO": "501 5.5.4 bad HELO"}, "HELO", "501 5.5.4 bad HELO"),
    ("MAIL", {"MAIL": "451 4.3.0 try\tlater"}, "MAIL", r"451 4.3.0 try\x09later"),
    ("RCPT", {"RCPT": "550 5.1.1 <list-ctl@example.com>: no such user"}, "RCPT",
     "550 5.1.1 <list-ctl@example.com>: no such user"),
    ("DATA", {"DATA": "554 5.5.1 no valid recipients"}, "DATA",
     "554 5.5.1 no valid recipients"),
    ("message", {"DOT": "552 5.3.4 message too big"}, "message", "552 5.3.4 message too big"),
    ("multi-line reply: its last line",
     {"RCPT": b"550-5.1.1 first line\r\n550 5.1.1 last line\r\n"}, "RCPT",
     "550 5.1.1 last line"),
]


@pytest.mark.parametrize("replies,stage,detail", [r[1:] for r in SERVER_FAILURES],
                         ids=[r[0] for r in SERVER_FAILURES])
def test_a_failure_is_logged_with_its_stage_and_the_reply(web, site, scripted_smtp, replies,
                                                          stage, detail):
    smtp = scripted_smtp(replies)
    setup_list(site, smtp.port)
    log = requestlog.LogReader(web)
    response = submit(web)
    check_page(web, site, response, "regngfile")
    record = one_line(log, [response])
    assert record.pop("time")
    assert record == {"list": "1", "action": "reg", "result": "failed", "stage": stage,
                      "detail": detail, "client": "127.0.0.1", "address": "*@example.org"}


def test_a_refused_connection_is_logged(web, site):
    setup_list(site, harness.closed_port())
    log = requestlog.LogReader(web)
    response = submit(web, choice="del")
    check_page(web, site, response, "delngfile")
    record = one_line(log, [response])
    assert (record["action"], record["stage"]) == ("del", "connect")
    # The host and port tried, and the host's words for the error.
    assert re.fullmatch(r"cannot connect to 127\.0\.0\.1:\d+: connection refused",
                        record["detail"]), record


def test_a_sent_mail_is_logged_only_when_asked(web, site, mail_sink):
    setup_list(site, mail_sink.port)
    log = requestlog.LogReader(web)
    quiet = submit(web)
    check_page(web, site, quiet, "regokfile")
    assert len(mail_sink.wait_for(1)) == 1

    setup_list(site, mail_sink.port, logsuccess=1, logaddresses=1)
    loud = submit(web, choice="del")
    check_page(web, site, loud, "delokfile")
    assert len(mail_sink.wait_for(2)) == 2
    record = one_line(log, [quiet, loud])
    assert record["result"] == "sent" and record["stage"] == "accepted"
    assert record["detail"].startswith("250 ")
    assert record["address"] == VISITOR


def test_a_missing_page_is_logged_after_a_sent_mail(web, site, mail_sink):
    setup_list(site, mail_sink.port)
    missing = site.folder / "no-such-page.html"
    values = dict(harness.list_settings(mail_sink.port, site.pages), regokfile=str(missing))
    site.write_store({"1": values})
    log = requestlog.LogReader(web)
    response = submit(web)
    assert len(mail_sink.wait_for(1)) == 1
    record = one_line(log, [response])
    assert record["stage"] == "page"
    assert record["detail"] == "'%s' cannot be opened; the mail was sent" % missing


# Visitor addresses: (id, form value or None for no field, page sent,
# envelope sender). The form is decoded as Shift_JIS; full-width ASCII as an
# input method types it is read as ASCII.
FULL_WIDTH_HANAKO = "ｈａｎａｋｏ＠ｅｘａｍｐｌｅ．ｊｐ".encode("cp932")
ADDRESSES = [
    ("plain", VISITOR, VISITOR),
    ("full-width", FULL_WIDTH_HANAKO, "hanako@example.jp"),
    ("full-width digits and symbols", "ｔａｒｏ．ｙ＋１＿２－３＠ｅｘａｍｐｌｅ．ｊｐ".encode("cp932"),
     "taro.y+1_2-3@example.jp"),
    ("missing field", None, None),
    ("empty", "", None),
    ("no at", "visitor.example.org", None),
    ("two ats", "a@b@example.org", None),
    ("nothing before the at", "@example.org", None),
    ("nothing after the at", "visitor@", None),
    ("kanji in the local part", "花子@example.jp".encode("cp932"), None),
    ("full-width letters with a kanji", "ｈａｎａ子＠ｅｘ．ｊｐ".encode("cp932"), None),
    ("longer than 127 bytes", "a" * 116 + "@example.org", None),
]


@pytest.mark.parametrize("address,sender", [r[1:] for r in ADDRESSES],
                         ids=[r[0] for r in ADDRESSES])
def test_the_visitor_address_must_be_a_mailbox(web, site, scripted_smtp, mail_sink, address,
                                               sender):
    smtp = scripted_smtp()
    setup_list(site, mail_sink.port if sender else smtp.port)
    log = requestlog.LogReader(web)
    if isinstance(address, bytes):
        response = web.submit(body=b"number=1&regordel=reg&mailaddress=" +
                              b"".join(b"%%%02X" % b for b in address))
    else:
        response = submit(web, address)
    if sender is None:
        check_page(web, site, response, "regngfile")
        assert smtp.connections() == []
        assert one_line(log, [response])["stage"] == "address"
    else:
        check_page(web, site, response, "regokfile")
        mails = mail_sink.wait_for(1)
        assert [(m.mail_from, m.rcpt_tos) for m in mails] == [(sender, [LIST_ADDRESS])]
        assert log.lines([response]) == []


# List values the program refuses before it connects: (id, overrides).
BAD_SETTINGS = [
    ("port 0", {"smtpport": 0}),
    ("port 65536 + the server's port", "wrap"),
    ("port ffffffff", {"smtpport": 0xFFFFFFFF}),
    ("empty list address", {"maillinglistaddress": ""}),
    ("missing list address", {"maillinglistaddress": None}),
    ("list address with a space", {"maillinglistaddress": "list ctl@example.com"}),
    ("list address with a bracket", {"maillinglistaddress": "list@example.com> NOTIFY=NEVER"}),
    ("list address with CR LF",
     {"maillinglistaddress": harness.RawValue(
         b"hex(1):" + b",".join(b"%02x" % c for c in b"list@example.com\r\nRSET\0"))}),
    ("list address with Shift_JIS", {"maillinglistaddress": "リスト@example.jp".encode("cp932")}),
    ("time limit 0", {"smtptimeout": 0}),
    ("time limit 301", {"smtptimeout": 301}),
    ("smtptls not a known word", {"smtptls": "ssl"}),
    ("TLS to an address without smtptlsname", {"smtptls": "starttls"}),
    ("envelope sender with a space", {"envelopesender": "bounces x@example.com"}),
    ("envelope sender of 128 bytes", {"envelopesender": "b" * 116 + "@example.com"}),
]


@pytest.mark.parametrize("overrides", [r[1] for r in BAD_SETTINGS],
                         ids=[r[0] for r in BAD_SETTINGS])
@pytest.mark.parametrize("choice", ["reg", "del"])
def test_unusable_list_values_fail_before_connecting(web, site, scripted_smtp, overrides,
                                                     choice):
    smtp = scripted_smtp()
    if overrides == "wrap":
        # Read modulo 65536 this port would reach the server.
        overrides = {"smtpport": 65536 + smtp.port}
    setup_list(site, smtp.port, **overrides)
    log = requestlog.LogReader(web)
    response = submit(web, choice=choice)
    check_page(web, site, response, PAGE_FOR[(choice, False)])
    assert smtp.connections() == []
    record = one_line(log, [response])
    assert (record["result"], record["stage"]) == ("failed", "settings")


def test_the_envelope_sender_carries_the_bounces_and_from_stays_the_visitors(web, site,
                                                                            mail_sink):
    setup_list(site, mail_sink.port, envelopesender="list-bounces@www.example.jp")
    response = submit(web)
    check_page(web, site, response, "regokfile")
    mails = mail_sink.wait_for(1)
    assert [(m.mail_from, m.rcpt_tos) for m in mails] == [
        ("list-bounces@www.example.jp", [LIST_ADDRESS])]
    assert mails[0].sender() == ("PorchlightCGI", VISITOR)


def test_the_time_limit_of_a_list_bounds_a_silent_server(web, site, scripted_smtp,
                                                         monkeypatch):
    # A list with a one-second limit answers well inside the client's own
    # limit, which the default of 30 seconds would pass.
    monkeypatch.setattr(harness.web, "REQUEST_LIMIT", 15.0)
    smtp = scripted_smtp({"greeting": Silence()})
    setup_list(site, smtp.port, smtptimeout=1)
    log = requestlog.LogReader(web)
    response = submit(web)
    check_page(web, site, response, "regngfile")
    record = one_line(log, [response])
    # The program's own time limit ended the wait, not the server.
    assert (record["stage"], record["detail"]) == ("greeting", "no reply within 1 s after greeting")
