"""The program under real web servers: pages, choices, failures, the mail."""

import re

import pytest

import harness
from harness.flow import (LIST_ADDRESS, PAGE_FOR, VISITOR, check_answered, check_command_mail,
                  check_fallback, check_page, helo_names, setup_list)

SUBSCRIBE = {"number": "1", "mailaddress": VISITOR, "regordel": "reg"}


@pytest.mark.parametrize("choice", ["reg", "del"])
def test_sent_command_shows_success_page(web, site, mail_sink, choice):
    setup_list(site, mail_sink.port)
    response = web.submit({"number": "1", "mailaddress": VISITOR, "regordel": choice})
    check_page(web, site, response, PAGE_FOR[(choice, True)])
    mails = mail_sink.wait_for(1)
    assert len(mails) == 1
    check_command_mail(mails[0], VISITOR, LIST_ADDRESS, "join" if choice == "reg" else "bye")


@pytest.mark.parametrize("choice", ["reg", "del"])
def test_refused_command_shows_failure_page(web, site, scripted_smtp, choice):
    smtp = scripted_smtp({"RCPT": "550 5.1.1 <list-ctl@example.com>: no such user"})
    setup_list(site, smtp.port)
    response = web.submit({"number": "1", "mailaddress": VISITOR, "regordel": choice})
    check_page(web, site, response, PAGE_FOR[(choice, False)])
    conns = smtp.wait_closed(1)
    assert conns[0].commands == ["HELO", "MAIL", "RCPT", "QUIT"]


# (form fields, body of the mail, page) for the spellings of the choice.
CHOICES = [
    ("reg", [("regordel", "reg")], "join", "regokfile"),
    ("REG", [("regordel", "REG")], "join", "regokfile"),
    ("Reg", [("regordel", "Reg")], "join", "regokfile"),
    ("register", [("regordel", "register")], "bye", "delokfile"),
    ("del", [("regordel", "del")], "bye", "delokfile"),
    ("empty", [("regordel", "")], "bye", "delokfile"),
    ("missing", [], "bye", "delokfile"),
]


@pytest.mark.parametrize("fields,body,page", [row[1:] for row in CHOICES],
                         ids=[row[0] for row in CHOICES])
def test_choice_is_lower_cased_and_compared_with_reg(web, site, mail_sink, fields, body,
                                                     page):
    setup_list(site, mail_sink.port)
    response = web.submit([("number", "1"), ("mailaddress", VISITOR)] + fields)
    check_page(web, site, response, page)
    mails = mail_sink.wait_for(1)
    assert [m.body_text() for m in mails] == [body + "\r\n"]


# Ways for the session to fail: (id, replies of the scripted SMTP server the
# list names, or NO_SERVER for a port where nobody listens, the list's
# smtpaddress).
NO_SERVER = None
LOOPBACK = "127.0.0.1"
FAILURES = [
    ("rcpt-refused", {"RCPT": "554 5.7.1 Relay access denied"}, LOOPBACK),
    ("connection-refused", NO_SERVER, LOOPBACK),
    ("unresolvable-server", {}, "no-such-host.invalid"),
    ("greeting-refused", {"greeting": "554 5.3.2 not accepting mail"}, LOOPBACK),
    ("greeting-dropped", {"greeting": harness.Drop()}, LOOPBACK),
    ("mail-from-refused", {"MAIL": "451 4.3.0 try again later"}, LOOPBACK),
    ("data-not-354", {"DATA": "250 but not 354"}, LOOPBACK),
    ("message-refused", {"DOT": "554 5.6.0 message refused"}, LOOPBACK),
    ("dropped-after-data", {"DATA": harness.Drop("354 go ahead")}, LOOPBACK),
    ("empty-server-name", {}, ""),
    ("server-name-over-127-bytes", {}, "a" * 120 + ".invalid"),
]


def setup_failing_list(site, scripted_smtp, replies, smtp_host):
    """Writes the pages and a list whose session fails as the row says."""
    if replies is NO_SERVER:
        port = harness.closed_port()
    else:
        port = scripted_smtp(replies).port
    setup_list(site, port, smtp_host=smtp_host)


@pytest.mark.parametrize("choice", ["reg", "del"])
@pytest.mark.parametrize("replies,smtp_host", [row[1:] for row in FAILURES],
                         ids=[row[0] for row in FAILURES])
def test_failed_session_shows_failure_page(web, site, scripted_smtp, replies, smtp_host,
                                           choice):
    setup_failing_list(site, scripted_smtp, replies, smtp_host)
    response = web.submit({"number": "1", "mailaddress": VISITOR, "regordel": choice})
    check_page(web, site, response, PAGE_FOR[(choice, False)])


@pytest.mark.parametrize("choice", ["reg", "del"])
@pytest.mark.parametrize("replies,smtp_host", [row[1:] for row in FAILURES[:3]],
                         ids=[row[0] for row in FAILURES[:3]])
def test_failed_session_without_failure_page_shows_fallback(web, site, scripted_smtp,
                                                            replies, smtp_host, choice):
    setup_failing_list(site, scripted_smtp, replies, smtp_host)
    page = PAGE_FOR[(choice, False)]
    site.pages[page].unlink()
    response = web.submit({"number": "1", "mailaddress": VISITOR, "regordel": choice})
    check_fallback(web, response, site.pages[page])


@pytest.mark.parametrize("choice", ["reg", "del"])
def test_missing_store_shows_fallback_with_empty_path(web, site, scripted_smtp, choice):
    smtp = scripted_smtp()
    site.write_pages()
    site.remove_store()
    response = web.submit({"number": "1", "mailaddress": VISITOR, "regordel": choice})
    # No store: every value is empty, the session cannot be made and the
    # failure page's path is the empty text.
    check_fallback(web, response, b"")
    assert smtp.connections() == []


@pytest.mark.parametrize("outcome", sorted(PAGE_FOR), ids=lambda o: "%s-%s" % o)
def test_missing_page_file_gives_the_built_in_page(web, site, mail_sink, outcome):
    choice, succeeds = outcome
    port = mail_sink.port if succeeds else harness.closed_port()
    setup_list(site, port)
    page = PAGE_FOR[outcome]
    site.pages[page].unlink()
    response = web.submit({"number": "1", "mailaddress": VISITOR, "regordel": choice})
    check_fallback(web, response, site.pages[page])


# Visitor addresses refused before any connection: (id, encoded form value).
BAD_ADDRESSES = [
    ("crlf-command", "a%40example.org%0D%0ARCPT+TO%3A%3Cvictim%40example.net%3E"),
    ("lf", "a%40example.org%0Ax"),
    ("cr", "a%40example.org%0Dx"),
    ("space-plus", "a%40example.org+SIZE%3D1"),
    ("space-percent", "a%40example.org%20x"),
    ("tab", "a%40example.org%09x"),
    ("control-byte", "a%40example.org%01"),
    ("greater-than", "a%40example.org%3E+x"),
    ("less-than", "%3Ca%40example.org"),
]


@pytest.mark.parametrize("choice", ["reg", "del"])
@pytest.mark.parametrize("address", [row[1] for row in BAD_ADDRESSES],
                         ids=[row[0] for row in BAD_ADDRESSES])
def test_bad_visitor_address_fails_without_connecting(web, site, scripted_smtp, address,
                                                      choice):
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    body = ("number=1&mailaddress=%s&regordel=%s" % (address, choice)).encode()
    response = web.submit(body=body)
    check_page(web, site, response, PAGE_FOR[(choice, False)])
    assert smtp.connections() == []


def test_visitor_address_length_limit(web, site, mail_sink):
    # 127 bytes is the longest address the session holds; one more is
    # refused rather than cut.
    longest = "a" * (127 - len("@example.org")) + "@example.org"
    setup_list(site, mail_sink.port)
    response = web.submit({"number": "1", "mailaddress": longest, "regordel": "reg"})
    check_page(web, site, response, "regokfile")
    assert [m.mail_from for m in mail_sink.wait_for(1)] == [longest]

    response = web.submit({"number": "1", "mailaddress": "a" + longest, "regordel": "reg"})
    check_page(web, site, response, "regngfile")
    assert len(mail_sink.mails) == 1


LONG = bytes(range(0x41, 0x5B)) * 116  # 3016 bytes, no line end inside
PAGES = [
    ("lf", b"Content-type: text/html\n\n<html>\n<body>lf</body>\n</html>\n"),
    ("crlf", b"Content-type: text/html\r\n\r\n<html>\r\n<body>crlf</body>\r\n</html>\r\n"),
    ("cr", b"Content-type: text/html\r\r<html>\r<body>cr</body>\r</html>\r"),
    ("no-final-line-end", b"Content-type: text/html\n\n<html>\n<body>last</body></html>"),
    ("crlf-no-final-line-end", b"Content-type: text/html\r\n\r\n<p>a</p>\r\n<p>b</p>"),
    ("mixed", b"Content-type: text/html\r\n\n<p>a</p>\r<p>b</p>\n\r\n<p>c</p>\r\n"),
    ("empty-lines", b"Content-type: text/html\n\n\n\n<p>after blank lines</p>\n\n"),
    ("3000-byte-line", b"Content-type: text/html\n\n<p>" + LONG[:3000] + b"</p>\n<p>end</p>\n"),
    ("3000-byte-line-crlf", b"Content-type: text/html\r\n\r\n" + LONG[:3000] + b"\r\n"),
    ("3000-byte-line-last", b"Content-type: text/html\n\n" + LONG[:3000]),
    ("511-byte-line", b"Content-type: text/html\n\n" + LONG[:511] + b"\nnext\n"),
    ("512-byte-line", b"Content-type: text/html\n\n" + LONG[:512] + b"\r\nnext\r\n"),
    ("1022-byte-line", b"Content-type: text/html\n\n" + LONG[:1022] + b"\rnext\r"),
    ("shift-jis", "Content-type: text/html; charset=Shift_JIS\n\n<p>登録しました。表示"
     "</p>\n".encode("shift_jis")),
    ("extra-header", b"Content-type: text/html\nCache-Control: no-store\n\n<p>x</p>\n"),
]


@pytest.mark.parametrize("data", [row[1] for row in PAGES], ids=[row[0] for row in PAGES])
def test_page_file_is_copied_line_for_line(web, site, data):
    setup_list(site, harness.closed_port(), pages={"regngfile": data})
    response = web.submit(SUBSCRIBE)
    check_page(web, site, response, "regngfile")
    if response.raw is None and b"Cache-Control" in data:
        assert response.header("Cache-Control") == "no-store"


def test_read_only_page_file_is_served(web, site, mail_sink):
    setup_list(site, mail_sink.port)
    site.pages["regokfile"].chmod(0o444)
    response = web.submit(SUBSCRIBE)
    check_page(web, site, response, "regokfile")


def test_list_number_names_the_key(web, site, mail_sink):
    pages_1 = {n: site.write_page("one-" + n, harness.site.default_page("one-" + n))
               for n in harness.PAGE_NAMES}
    pages_3 = {n: site.write_page("three-" + n, harness.site.default_page("three-" + n))
               for n in harness.PAGE_NAMES}
    site.write_store({
        "1": harness.list_settings(mail_sink.port, pages_1, list_address="one@example.com"),
        "3": harness.list_settings(mail_sink.port, pages_3,
                                   list_address="three@example.com"),
        "31": harness.list_settings(harness.closed_port(), pages_1,
                                    list_address="thirty-one@example.com"),
    })
    response = web.submit({"number": "3", "mailaddress": VISITOR, "regordel": "reg"})
    check_answered(web, response)
    assert response.body == harness.split_cgi_response(
        site.expected_output("three-regokfile"))[1]
    mails = mail_sink.wait_for(1)
    assert [m.rcpt_tos for m in mails] == [["three@example.com"]]


@pytest.mark.parametrize("number", ["03", "3 ", "4", "..\\3", ""])
def test_list_number_without_key_fails(web, site, scripted_smtp, number):
    smtp = scripted_smtp()
    site.write_pages()
    site.write_store({"3": harness.list_settings(smtp.port, site.pages)})
    response = web.submit({"number": number, "mailaddress": VISITOR, "regordel": "reg"})
    # No key: no settings, so no server and no page paths.
    check_fallback(web, response, b"")
    assert smtp.connections() == []


def test_quit_refused_after_page_is_ignored(web, site, scripted_smtp):
    smtp = scripted_smtp({"QUIT": harness.Drop("421 4.4.2 closing")})
    setup_list(site, smtp.port)
    response = web.submit(SUBSCRIBE)
    check_page(web, site, response, "regokfile")


def test_smtp_dialogue_bytes(web, site, scripted_smtp):
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    response = web.submit(SUBSCRIBE)
    check_page(web, site, response, "regokfile")
    conns = smtp.wait_closed(1)
    assert len(conns) == 1
    sent = conns[0].client_bytes()
    helo = b"|".join(re.escape(name.encode()) for name in sorted(helo_names()))
    day = rb"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)"
    month = rb"(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
    pattern = (
        rb"HELO (?:" + helo + rb")\r\n"
        rb"MAIL FROM:<visitor@example\.org>\r\n"
        rb"RCPT TO:<list-ctl@example\.com>\r\n"
        rb"DATA\r\n"
        rb'From: "PorchlightCGI" <visitor@example\.org>\r\n'
        rb"To: <list-ctl@example\.com>\r\n"
        rb"Subject: \[command\]\r\n"
        rb"Date: " + day + rb", [0-9]{1,2} " + month + rb" [0-9]{4} "
        rb"[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\n"
        rb"Message-ID: <[!-;=?-~]+@[!-;=?-~]+>\r\n"
        rb"MIME-Version: 1\.0\r\n"
        rb"Content-Type: text/plain; charset=iso-2022-jp;\r\n"
        rb"X-Mailer: Tidewell Lib\.\r\n"
        rb"\r\n"
        rb"join\r\n"
        rb"\.\r\n"
        rb"QUIT\r\n"
    )
    assert re.fullmatch(pattern, sent), sent.decode("latin-1")
    assert conns[0].commands == ["HELO", "MAIL", "RCPT", "DATA", "DOT", "QUIT"]


def test_message_ids_differ_between_requests(web, site, mail_sink):
    setup_list(site, mail_sink.port)
    for _ in range(2):
        check_page(web, site, web.submit(SUBSCRIBE), "regokfile")
    ids = [m.message["Message-ID"] for m in mail_sink.wait_for(2)]
    assert len(ids) == 2 and ids[0] != ids[1]


@pytest.mark.parametrize("line_end", [b"\n", b"\r\n"], ids=["lf", "crlf"])
def test_store_line_ends(web, site, mail_sink, line_end):
    pages = site.write_pages({
        "regokfile": harness.make_page(["Content-type: text/html"], ["<p>ok</p>", "<p>2</p>"],
                                       line_end=line_end, final_line_end=False)})
    site.write_store({"1": harness.list_settings(mail_sink.port, pages)}, newline=line_end)
    response = web.submit(SUBSCRIBE)
    check_page(web, site, response, "regokfile")
    assert len(mail_sink.wait_for(1)) == 1
