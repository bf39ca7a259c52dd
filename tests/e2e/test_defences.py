"""The defences of a public form under Apache httpd: one case per value and
per token rule, with real requests (headers a browser or a forger sends,
loopback client addresses) and the mails aiosmtpd receives."""

import base64
import hashlib
import hmac
import http.client
import os
import pwd
import re
import subprocess
import threading
import time

import pytest

import harness
from harness.flow import VISITOR, check_fallback, check_page, setup_list
from harness.requestlog import LogReader

SECRET = "a-form-secret-of-at-least-32-bytes-0001"
OTHER_SECRET = "another-secret-of-at-least-32-bytes-0002"
ORIGIN = "https://www.example.jp"
STATE_SIZE = 128 + (65536 + 32768 + 16384) * 32

REFUSED_PAGE = (b"Content-type: text/html\n\n"
                b"<html><body><p>page refusedfile</p></body></html>\n")
FORM_PAGE = (b"Content-type: text/html\nCache-Control: no-store\n\n"
             b"<html><body><form method=\"post\" action=\"/cgi-bin/porchlight.cgi\">\n"
             b"<!--porchlight-token--><input name=\"mailaddress\">"
             b"<!--porchlight-token-->\n"
             b"</form></body></html>\n")

TOKEN_FIELD = re.compile(rb'<input type="hidden" name="token" value="([A-Za-z0-9_.-]+)">')


# Under Apache httpd: the client addresses and headers a real web server
# hands the program.
RUNNERS = ("apache", "apache-prefork")


@pytest.fixture
def apache(web):
    return web


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_token(secret, issued, nonce=None):
    """A token as the program makes it, computed with Python's hmac: of
    version 2 with a nonce (16 bytes), else of version 1, which the program
    no longer issues but still accepts."""
    if nonce is None:
        signed = b"porchlight-form-token.1.%d" % issued
        mac = hmac.new(secret.encode(), signed, hashlib.sha256).digest()
        return "1.%d.%s" % (issued, b64(mac))
    body = "%d.%s" % (issued, b64(nonce))
    mac = hmac.new(secret.encode(), b"porchlight-form-token.2." + body.encode(),
                   hashlib.sha256).digest()
    return "2.%s.%s" % (body, b64(mac))


def request(web, fields, method="POST", headers=None, source="127.0.0.1", query=None):
    """One request from source (a loopback address the socket is bound to)."""
    body = harness.form_body(fields)
    path = "/cgi-bin/porchlight.cgi"
    if method == "GET":
        path += "?" + (query if query is not None else body.decode("ascii"))
        body = None
    connection = http.client.HTTPConnection("127.0.0.1", web.port, timeout=120,
                                            source_address=(source, 0))
    try:
        sent_headers = dict(headers or {})
        if body is not None:
            sent_headers["Content-Type"] = "application/x-www-form-urlencoded"
        connection.request(method, path, body=body, headers=sent_headers)
        answer = connection.getresponse()
        return harness.Response(answer.status, answer.getheaders(), answer.read())
    finally:
        connection.close()


def state_dir(site):
    """A folder the web server's account may write."""
    folder = site.folder / "state"
    folder.mkdir(mode=0o755, exist_ok=True)
    user = harness.cgi_user()
    if user is not None:
        entry = pwd.getpwnam(user)
        os.chown(folder, entry.pw_uid, entry.pw_gid)
    for child in folder.iterdir():
        child.unlink()
    return folder


def defended_list(site, port, number="1", refused=True, **values):
    """A list with the four pages, a refused page (unless refused=False) and
    the given defence values."""
    if refused:
        values["refusedfile"] = str(site.write_page("refusedfile", REFUSED_PAGE))
    return setup_list(site, port, number=number, **values)


def subscribe(address=VISITOR, number="1", **extra):
    fields = {"number": number, "mailaddress": address, "regordel": "reg"}
    fields.update(extra)
    return fields


def mails_after(mail_sink, expected, settle=0.3):
    """The mails received once the expected count arrived (and a moment for
    any unexpected one)."""
    mail_sink.wait_for(expected, limit=10)
    time.sleep(settle)
    return list(mail_sink.mails)


# One row per value: (id, list values, request keyword arguments, outcome,
# the rule the log line names). Outcomes: "sent" (success page, one mail,
# no log line), "refused" (refused page, no mail), "quiet" (success page,
# no mail), "failed" (failure page, no mail).
CROSS_SITE = {"Sec-Fetch-Site": "cross-site"}
ROWS = [
    ("plain-get", {}, dict(method="GET"), "sent", None),
    ("postonly-get", {"postonly": 1}, dict(method="GET"), "refused", "postonly"),
    ("postonly-image-tag", {"postonly": 1}, dict(method="GET", headers=CROSS_SITE), "refused",
     "postonly"),
    ("postonly-post", {"postonly": 1}, {}, "sent", None),
    ("postonly-0-get", {"postonly": 0}, dict(method="GET"), "sent", None),
    # allowedorigins and formsecret make postonly 1 unless it is set.
    ("origins-image-tag", {"allowedorigins": ORIGIN},
     dict(method="GET", headers=CROSS_SITE), "refused", "postonly"),
    ("origins-get-plain-http", {"allowedorigins": ORIGIN}, dict(method="GET"), "refused",
     "postonly"),
    ("origins-postonly-0-image-tag", {"allowedorigins": ORIGIN, "postonly": 0},
     dict(method="GET", headers=CROSS_SITE), "refused", "origin"),
    ("formsecret-get", {"formsecret": SECRET},
     dict(method="GET", token=lambda now: make_token(SECRET, now - 5, os.urandom(16))),
     "refused", "postonly"),
    ("origins-cross-site-post", {"allowedorigins": ORIGIN},
     dict(headers={"Origin": "https://evil.example", "Sec-Fetch-Site": "cross-site"}),
     "refused", "origin"),
    ("origins-null", {"allowedorigins": ORIGIN}, dict(headers={"Origin": "null"}), "refused",
     "origin"),
    ("origins-field-is-no-header", {"allowedorigins": ORIGIN},
     dict(headers={"Origin": "https://evil.example"},
          extra={"HTTP_ORIGIN": ORIGIN, "HTTP_SEC_FETCH_SITE": "same-origin"}),
     "refused", "origin"),
    ("origins-same-origin", {"allowedorigins": ORIGIN + " https://example.jp"},
     dict(headers={"Origin": ORIGIN, "Sec-Fetch-Site": "same-origin"}), "sent", None),
    ("origins-no-headers", {"allowedorigins": ORIGIN}, {}, "sent", None),
    ("honeypot-filled", {"honeypotfield": "website"},
     dict(extra={"website": "http://spam.example"}), "quiet", "honeypot"),
    ("honeypot-empty", {"honeypotfield": "website"}, dict(extra={"website": ""}), "sent", None),
    # The honeypot is judged last: a filled one tells nothing the rules
    # before it would not.
    ("honeypot-filled-get-postonly", {"honeypotfield": "website", "postonly": 1},
     dict(method="GET", extra={"website": "http://spam.example"}), "refused", "postonly"),
    ("honeypot-filled-no-token", {"honeypotfield": "website", "formsecret": SECRET},
     dict(extra={"website": "http://spam.example"}), "refused", "token-missing"),
    ("formsecret-no-token", {"formsecret": SECRET}, {}, "refused", "token-missing"),
    ("formsecret-short", {"formsecret": "x" * 31},
     dict(token=lambda now: make_token("x" * 31, now - 10)), "failed", "settings"),
    ("formsecret-too-long", {"formsecret": "x" * 300}, {}, "failed", "settings"),
    ("origins-too-long", {"allowedorigins": ORIGIN + " " + "https://a.example" * 20}, {},
     "failed", "settings"),
    ("token-valid", {"formsecret": SECRET}, dict(token=lambda now: make_token(SECRET, now - 5)),
     "sent", None),
    ("token-2-valid", {"formsecret": SECRET},
     dict(token=lambda now: make_token(SECRET, now - 5, os.urandom(16))), "sent", None),
    ("token-too-early", {"formsecret": SECRET},
     dict(token=lambda now: make_token(SECRET, now - 1)), "refused", "token-early"),
    ("token-mindelay-0", {"formsecret": SECRET, "tokenmindelay": 0},
     dict(token=lambda now: make_token(SECRET, now)), "sent", None),
    ("token-too-late", {"formsecret": SECRET},
     dict(token=lambda now: make_token(SECRET, now - 7201)), "refused", "token-late"),
    ("token-maxage", {"formsecret": SECRET, "tokenmaxage": 60},
     dict(token=lambda now: make_token(SECRET, now - 61)), "refused", "token-late"),
    ("token-forged-one-byte", {"formsecret": SECRET},
     dict(token=lambda now: forge_one_byte(make_token(SECRET, now - 5))), "refused",
     "token-forged"),
    ("token-other-secret", {"formsecret": SECRET},
     dict(token=lambda now: make_token(OTHER_SECRET, now - 5)), "refused", "token-forged"),
    ("token-from-future", {"formsecret": SECRET},
     dict(token=lambda now: make_token(SECRET, now + 120)), "refused", "token-future"),
    ("token-malformed", {"formsecret": SECRET}, dict(token=lambda now: "1.%d.short" % now),
     "refused", "token-malformed"),
    ("refused-without-refusedfile", {"postonly": 1, "refused": False}, dict(method="GET"),
     "failed", "postonly"),
    ("window-out-of-range", {"statedir": "/nonexistent", "addresswindow": 0}, {}, "failed",
     "settings"),
]


def forge_one_byte(token):
    last = token[-2]
    return token[:-2] + ("B" if last != "B" else "C") + token[-1]


@pytest.mark.parametrize("values,how,outcome,rule", [r[1:] for r in ROWS],
                         ids=[r[0] for r in ROWS])
def test_each_value(apache, site, mail_sink, values, how, outcome, rule):
    log = LogReader(apache)
    values = dict(values)
    refused = values.pop("refused", True)
    defended_list(site, mail_sink.port, refused=refused, **values)
    how = dict(how)
    fields = subscribe(**how.pop("extra", {}))
    if "token" in how:
        fields["token"] = how.pop("token")(int(time.time()))
    response = request(apache, fields, **how)
    page = {"sent": "regokfile", "quiet": "regokfile", "failed": "regngfile",
            "refused": "refusedfile"}[outcome]
    check_page(apache, site, response, page)
    mails = mails_after(mail_sink, 1 if outcome == "sent" else 0)
    assert len(mails) == (1 if outcome == "sent" else 0)
    records = log.lines(expect=0 if rule is None else 1, limit=5)
    if rule is None:
        assert records == []
    else:
        assert len(records) == 1, records
        record = records[0]
        result = "failed" if rule == "settings" else "refused"
        assert (record["result"], record["stage"]) == (result, rule), record
        assert record["client"] == "127.0.0.1"
        assert record["address"] == "*@example.org"
        # A refusal names its rule and nothing more; the visitor's page
        # never tells which rule it was.
        if result == "refused":
            assert record["detail"] is None
        assert rule.encode() not in response.body


def test_form_mode_serves_a_token_that_works_after_the_delay(apache, site, mail_sink):
    defended_list(site, mail_sink.port, formsecret=SECRET, tokenmindelay=1,
                  formfile=str(site.write_page("formfile", FORM_PAGE)), postonly=1,
                  allowedorigins=ORIGIN)
    page = request(apache, {"form": "1", "number": "1"}, method="GET")
    assert page.status == 200
    assert page.header("Cache-Control") == "no-store"
    tokens = TOKEN_FIELD.findall(page.body)
    assert len(tokens) == 2 and tokens[0] == tokens[1]
    expected = FORM_PAGE.split(b"\n\n", 1)[1].replace(
        b"<!--porchlight-token-->",
        b'<input type="hidden" name="token" value="' + tokens[0] + b'">')
    assert page.body == expected
    token = tokens[0].decode()
    assert len(token) <= 100
    version, issued, nonce, _ = token.split(".")
    assert version == "2"
    issued = int(issued)
    assert abs(issued - time.time()) < 5
    assert token == make_token(SECRET, issued, base64.urlsafe_b64decode(nonce + "=="))
    # Each served form gets a token of its own, within one second too.
    again = TOKEN_FIELD.findall(request(apache, {"form": "1", "number": "1"}, method="GET").body)
    assert again[0] != tokens[0]

    same_origin = {"Origin": ORIGIN, "Sec-Fetch-Site": "same-origin"}
    early = request(apache, subscribe(token=token), headers=same_origin)
    check_page(apache, site, early, "refusedfile")
    time.sleep(1.2)
    sent = request(apache, subscribe(token=token), headers=same_origin)
    check_page(apache, site, sent, "regokfile")
    assert len(mails_after(mail_sink, 1)) == 1


@pytest.mark.parametrize("before", [0, 480, 500, 511, 1022], ids=lambda n: "at-%d" % n)
def test_form_mode_finds_markers_across_the_readers_pieces(apache, site, mail_sink, before):
    # The page reader takes a line in pieces of 511 bytes; a marker that
    # straddles two pieces must be replaced as in a short line.
    line = b"x" * before + b"<!--porchlight-token-->" + b"y" * 40
    page = b"Content-type: text/html\n\n" + line + b"\n" + b"z" * 600
    defended_list(site, mail_sink.port, formsecret=SECRET,
                  formfile=str(site.write_page("formfile", page)))
    response = request(apache, {"form": "1", "number": "1"}, method="GET")
    tokens = TOKEN_FIELD.findall(response.body)
    assert len(tokens) == 1
    field = b'<input type="hidden" name="token" value="' + tokens[0] + b'">'
    # As on the result pages, the last line is printed with a line end.
    assert response.body == (line.replace(b"<!--porchlight-token-->", field) + b"\n" +
                             b"z" * 600 + b"\n")


def test_form_mode_needs_the_secret_and_the_form_file(apache, site, mail_sink):
    # Without formfile, form=1 is an ordinary submission of the list.
    defended_list(site, mail_sink.port, formsecret=SECRET)
    response = request(apache, {"form": "1", "number": "1"}, method="GET")
    check_page(apache, site, response, "refusedfile")


def test_lists_sharing_a_secret_accept_each_others_tokens(apache, site, mail_sink):
    pages = site.write_pages()
    form = str(site.write_page("formfile", FORM_PAGE))
    refused = str(site.write_page("refusedfile", REFUSED_PAGE))
    common = harness.list_settings(mail_sink.port, pages)
    site.write_store({
        "1": dict(common, formsecret=SECRET, formfile=form, tokenmindelay=0, refusedfile=refused),
        "2": dict(common, formsecret=SECRET, tokenmindelay=0, refusedfile=refused),
        "3": dict(common, formsecret=OTHER_SECRET, tokenmindelay=0, refusedfile=refused),
    })
    page = request(apache, {"form": "1", "number": "1"}, method="GET")
    token = TOKEN_FIELD.findall(page.body)[0].decode()
    check_page(apache, site, request(apache, subscribe(number="2", token=token)), "regokfile")
    check_page(apache, site, request(apache, subscribe(number="3", token=token)),
               "refusedfile")
    assert len(mails_after(mail_sink, 1)) == 1


def limited_list(site, port, **values):
    folder = state_dir(site)
    defended_list(site, port, statedir=str(folder), **values)
    return folder


def test_the_same_address_ten_times_gives_one_mail(apache, site, mail_sink):
    limited_list(site, mail_sink.port)
    log = LogReader(apache)
    pages = [request(apache, subscribe(), source="127.0.0.%d" % (i + 1)) for i in range(10)]
    # The repeats see the success page the first one saw: the address
    # window tells a stranger nothing of what was submitted.
    for response in pages:
        check_page(apache, site, response, "regokfile")
    assert len(mails_after(mail_sink, 1)) == 1
    # The first submission built the state file; the nine refusals name
    # their rule.
    records = log.lines(expect=10)
    assert [(r["result"], r["stage"]) for r in records] == (
        [("sent", "accepted")] + [("refused", "address-limit")] * 9)
    assert records[0]["limits"] == "state-file-rebuilt"
    assert "limits" not in records[0]["detail"]
    # The other action is counted apart.
    response = request(apache, dict(subscribe(), regordel="del"))
    check_page(apache, site, response, "delokfile")


def test_fifty_addresses_from_one_client_give_clientlimit_mails(apache, site, mail_sink):
    limited_list(site, mail_sink.port, clientlimit=10)
    pages = [request(apache, subscribe("user%d@example.org" % i)) for i in range(50)]
    assert [b"page regokfile" in r.body for r in pages] == [True] * 10 + [False] * 40
    assert all(b"page refusedfile" in r.body for r in pages[10:])
    assert len(mails_after(mail_sink, 10)) == 10
    # Another client still has its own count.
    check_page(apache, site, request(apache, subscribe("x@example.org"), source="127.0.0.2"),
               "regokfile")


def test_listlimit_caps_a_distributed_run(apache, site, mail_sink):
    limited_list(site, mail_sink.port, listlimit=3, listwindow=600)
    pages = [request(apache, subscribe("user%d@example.org" % i), source="127.0.0.%d" % (i + 1))
             for i in range(6)]
    assert [b"page regokfile" in r.body for r in pages] == [True] * 3 + [False] * 3
    assert len(mails_after(mail_sink, 3)) == 3


def test_one_hundred_concurrent_clients_one_address_one_mail(apache, site, mail_sink):
    limited_list(site, mail_sink.port)
    results = [None] * 100
    start = threading.Barrier(100)

    def submit(i):
        start.wait()
        results[i] = request(apache, subscribe(), source="127.0.0.%d" % (i + 1))

    threads = [threading.Thread(target=submit, args=(i,)) for i in range(100)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(r is not None and r.status == 200 for r in results)
    assert sum(b"page regokfile" in r.body for r in results) == 100
    assert len(mails_after(mail_sink, 1, settle=1.0)) == 1


def test_a_mail_the_server_refused_gives_its_place_back(apache, site, mail_sink, scripted_smtp):
    smtp = scripted_smtp({"RCPT": "451 4.3.0 try again later"})
    folder = limited_list(site, smtp.port)
    check_page(apache, site, request(apache, subscribe()), "regngfile")
    smtp.wait_closed(1)
    limited_list(site, mail_sink.port)  # same folder, the server now accepts
    check_page(apache, site, request(apache, subscribe()), "regokfile")
    log = LogReader(apache)
    check_page(apache, site, request(apache, subscribe()), "regokfile")
    assert [r["stage"] for r in log.lines(expect=1)] == ["address-limit"]
    assert len(mails_after(mail_sink, 1)) == 1
    assert [p.name for p in folder.iterdir()] == ["list-1.state"]


def test_a_stuck_lock_lets_the_submission_through_with_a_log_line(apache, site, mail_sink):
    import fcntl

    folder = limited_list(site, mail_sink.port)
    check_page(apache, site, request(apache, subscribe("first@example.org")), "regokfile")
    log = LogReader(apache)
    with open(folder / "list-1.state", "r+b") as state:
        fcntl.lockf(state, fcntl.LOCK_EX)
        started = time.monotonic()
        response = request(apache, subscribe("first@example.org"))
        waited = time.monotonic() - started
    # Uncounted, the repeat goes out: the form stays up when its defence
    # breaks, and the administrator is told.
    check_page(apache, site, response, "regokfile")
    assert waited >= 1.0
    assert len(mails_after(mail_sink, 2)) == 2
    records = log.lines(expect=1)
    assert len(records) == 1
    assert records[0]["result"] == "sent"
    assert records[0]["limits"] == "state-file-lock-timeout"


def test_a_garbage_state_file_is_rebuilt_and_the_request_served(apache, site, mail_sink):
    folder = limited_list(site, mail_sink.port)
    check_page(apache, site, request(apache, subscribe("first@example.org")), "regokfile")
    path = folder / "list-1.state"
    assert path.stat().st_size == STATE_SIZE
    path.write_bytes(os.urandom(5000))
    check_page(apache, site, request(apache, subscribe("first@example.org")), "regokfile")
    data = path.read_bytes()
    assert len(data) == STATE_SIZE and data[:8] == b"PLLIMIT1"
    assert b"first@example.org" not in data and b"example" not in data
    assert len(mails_after(mail_sink, 2)) == 2


def test_state_file_size_after_100000_addresses(apache, site, mail_sink, tmp_path):
    # Through the program itself: 100,000 HTTP requests would take minutes,
    # so a small driver fills the same file through the state module.
    folder = limited_list(site, mail_sink.port, clientlimit=0xFFFFFFFF)
    check_page(apache, site, request(apache, subscribe()), "regokfile")
    path = folder / "list-1.state"
    size_before = path.stat().st_size
    driver = harness.build_dir() / "tests" / "guard_fill_state"
    if not driver.exists():
        pytest.fail("%s is not built" % driver)
    subprocess.run([str(driver), str(path), "100000"], check=True, timeout=300)
    assert path.stat().st_size == size_before == STATE_SIZE
    # The program still uses the file: a new address counts once. (The first
    # one may be forgotten: the table holds 65,536 addresses, oldest out.)
    check_page(apache, site, request(apache, subscribe("new@example.org")), "regokfile")
    log = LogReader(apache)
    check_page(apache, site, request(apache, subscribe("new@example.org")), "regokfile")
    assert [r["stage"] for r in log.lines(expect=1)] == ["address-limit"]


def test_a_list_without_values_is_untouched_beside_a_defended_one(apache, site, mail_sink):
    pages = site.write_pages()
    refused = str(site.write_page("refusedfile", REFUSED_PAGE))
    common = harness.list_settings(mail_sink.port, pages)
    site.write_store({"1": dict(common, postonly=1, refusedfile=refused), "2": common})
    check_page(apache, site, request(apache, subscribe(number="1"), method="GET"),
               "refusedfile")
    check_page(apache, site, request(apache, subscribe(number="2"), method="GET"),
               "regokfile")
    # form=1 on a list without formsecret is an ordinary submission.
    check_page(apache, site, request(apache, dict(subscribe(number="2"), form="1"),
                                     method="GET"), "regokfile")
    assert len(mails_after(mail_sink, 2)) == 2


# The spellings of one victim that each reached it once more: refused as
# addresses, or counted as the one mailbox they are, under every spelling of
# the list's number that opens its key.
VICTIM_SPELLINGS = [
    ("1", "victim@example.net"), ("1", "victim@example.net."), ("1", '"victim"@example.net'),
    ("1", "victim%example.net@host.example"), ("1", "victim@[192.0.2.55]"),
    ("1", "victim+1@example.net"), ("1", "Victim+2@EXAMPLE.net"), ("1\\", "victim@example.net"),
    ("1\\", "victim+3@example.net"), ("1", "victim@example.net,attacker@example.org"),
    ("1", "(comment)victim@example.net"), ("1", "=?utf-8?b?dmljdGlt?=@example.net"),
    ("1", "VICTIM@example.net"), ("1\\", "Victim@Example.Net"),
]


def test_fourteen_spellings_of_one_victim_give_one_mail(apache, site, mail_sink):
    folder = limited_list(site, mail_sink.port, clientlimit=100)
    log = LogReader(apache)
    for number, address in VICTIM_SPELLINGS:
        response = request(apache, subscribe(address, number=number))
        assert response.status == 200
    assert len(mails_after(mail_sink, 1, settle=1.0)) == 1
    records = log.lines(expect=len(VICTIM_SPELLINGS))
    assert [r["stage"] for r in records].count("accepted") == 1
    assert {r["stage"] for r in records} == {"accepted", "address", "address-limit"}
    assert {r["list"] for r in records} == {"1"}
    assert [p.name for p in folder.iterdir()] == ["list-1.state"]


def test_a_served_token_is_accepted_once(apache, site, mail_sink):
    folder = state_dir(site)
    defended_list(site, mail_sink.port, formsecret=SECRET, tokenmindelay=0,
                  formfile=str(site.write_page("formfile", FORM_PAGE)), statedir=str(folder))
    token = TOKEN_FIELD.findall(
        request(apache, {"form": "1", "number": "1"}, method="GET").body)[0].decode()
    log = LogReader(apache)
    for i in range(8):
        request(apache, subscribe("user%d@example.org" % i, token=token),
                source="127.0.0.%d" % (i + 1))
    assert len(mails_after(mail_sink, 1)) == 1
    records = log.lines(expect=8)
    assert [r["stage"] for r in records[1:]] == ["token-used"] * 7


def test_a_body_that_trickles_is_not_used(apache, site, mail_sink):
    """A client that sends its body a few bytes at a time holds the program
    no longer than the body's time limit, and no field of what came is
    used: a log line with reason body, no mail. (Apache itself goes on
    waiting for the body until its own RequestReadTimeout or Timeout: the
    page reaches the client only then.)"""
    import socket

    if apache.name == "apache-prefork":
        pytest.skip("mod_cgi reads the program's standard error only once it has passed the "
                    "whole body on, so the log line shows when Apache gives up, not before")
    setup_list(site, mail_sink.port)
    log = LogReader(apache)
    body = harness.form_body(subscribe())
    connection = socket.create_connection(("127.0.0.1", apache.port), timeout=60)
    try:
        connection.sendall(b"POST /cgi-bin/porchlight.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           b"Content-Type: application/x-www-form-urlencoded\r\n"
                           b"Content-Length: %d\r\nConnection: close\r\n\r\n"
                           % (len(body) + 1000))
        started = time.monotonic()
        connection.sendall(body)  # every field, but not the whole body
        for _ in range(5):  # and then a byte now and then
            time.sleep(1)
            connection.sendall(b"x")
        records = log.lines(expect=1, limit=25)
        waited = time.monotonic() - started
    finally:
        connection.close()
    assert [(r["result"], r["stage"], r["detail"]) for r in records] == [
        ("refused", "body", "timeout")]
    assert 9.0 <= waited < 20.0
    assert mails_after(mail_sink, 0) == []


def test_a_body_over_one_mebibyte_gets_the_page(apache, site, mail_sink):
    setup_list(site, mail_sink.port)
    log = LogReader(apache)
    fields = subscribe(filler="x" * (1024 * 1024 + 100))
    response = request(apache, fields)
    check_fallback(apache, response, b"", status=400)
    records = log.lines(expect=1)
    assert [(r["stage"], r["detail"]) for r in records] == [("body", "too-large")]
    assert mails_after(mail_sink, 0) == []


def test_limits_that_cannot_count_fail_closed_when_told(apache, site, mail_sink):
    folder = state_dir(site)
    os.mkfifo(folder / "list-1.state")
    defended_list(site, mail_sink.port, statedir=str(folder), limitsfailclosed=1)
    log = LogReader(apache)
    check_page(apache, site, request(apache, subscribe()), "refusedfile")
    assert [(r["result"], r["stage"]) for r in log.lines(expect=1)] == [("refused", "state")]
    defended_list(site, mail_sink.port, statedir=str(folder))
    log = LogReader(apache)
    check_page(apache, site, request(apache, subscribe()), "regokfile")
    assert [r["limits"] for r in log.lines(expect=1)] == ["state-file-unopenable"]
    assert len(mails_after(mail_sink, 1)) == 1


def test_a_held_lock_refuses_when_the_list_fails_closed(apache, site, mail_sink):
    """With limitsfailclosed, a submission that cannot have the lock within
    its second is refused instead of sent uncounted: under any contention at
    most the limits go out."""
    import fcntl

    folder = limited_list(site, mail_sink.port, limitsfailclosed=1)
    check_page(apache, site, request(apache, subscribe("first@example.org")), "regokfile")
    log = LogReader(apache)
    with open(folder / "list-1.state", "r+b") as state:
        fcntl.lockf(state, fcntl.LOCK_EX)
        responses = [request(apache, subscribe("user%d@example.org" % i),
                             source="127.0.0.%d" % (i + 2)) for i in range(3)]
    for response in responses:
        check_page(apache, site, response, "refusedfile")
    assert [(r["result"], r["stage"]) for r in log.lines(expect=3)] == [("refused", "state")] * 3
    assert len(mails_after(mail_sink, 1)) == 1
