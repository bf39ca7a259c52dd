"""Line breaks, NUL, tab and long values in every form field and cookie:
the SMTP server receives the program's own command and header lines and
nothing else."""

import pytest

import harness
from harness.faults import HEADER_NAMES, Dialogue, command_lines, post, sent_commands
from harness.flow import LIST_ADDRESS, VISITOR, check_fallback, check_page, setup_list

RUNNERS = ("apache", "lighttpd", "direct")

BASE = {"number": "1", "mailaddress": VISITOR, "regordel": "reg"}
VICTIM = b"victim@example.net"

# Hostile tails of a form value, as they stand in the request body.
FORM_PAYLOADS = [
    ("cr", b"%0DRCPT+TO%3A%3Cvictim%40example.net%3E"),
    ("lf", b"%0ARCPT+TO%3A%3Cvictim%40example.net%3E"),
    ("crlf", b"%0D%0ARCPT+TO%3A%3Cvictim%40example.net%3E"),
    ("crlf-header", b"%0D%0ABcc%3A+victim%40example.net"),
    ("crlf-end-of-data", b"%0D%0A.%0D%0AMAIL+FROM%3A%3Cvictim%40example.net%3E"),
    ("raw-crlf", b"\r\nRCPT TO:<victim@example.net>"),
    ("nul", b"%00%0D%0ARCPT+TO%3A%3Cvictim%40example.net%3E"),
    ("tab", b"%09RCPT+TO%3A%3Cvictim%40example.net%3E"),
    ("long", b"victim" * 20000),
]

# Hostile tails of a cookie value. Cookies are not URL-decoded, so "%0D%0A"
# stays six plain bytes. Raw line breaks cannot travel in an HTTP header;
# the direct runner hands them to the program in HTTP_COOKIE.
COOKIE_PAYLOADS = [
    ("tab", "\tRCPT TO:<victim@example.net>", False),
    ("space", " RCPT TO:<victim@example.net>", False),
    ("percent-crlf", "%0D%0ARCPT+TO%3Avictim%40example.net", False),
    ("percent-nul", "%00victim%40example.net", False),
    ("long", "victim" * 1000, False),
    ("cr", "\rRCPT TO:<victim@example.net>", True),
    ("lf", "\nRCPT TO:<victim@example.net>", True),
    ("crlf", "\r\nRCPT TO:<victim@example.net>", True),
    ("control", "\x01\x7fvictim", True),
]


def check_only_own_lines(smtp, visitor, body):
    """One connection whose every line is one the program writes."""
    conns = smtp.wait_closed(1)
    assert len(conns) == 1
    sent = conns[0].client_bytes()
    dialogue = Dialogue(sent)
    lines = command_lines(visitor=visitor)
    assert sent_commands(dialogue) == [lines[s] for s in ("HELO", "MAIL", "RCPT", "DATA",
                                                          "QUIT")]
    assert len(dialogue.messages) == 1 and dialogue.complete == [True]
    assert dialogue.header_names() == HEADER_NAMES
    assert dialogue.body() == [body]
    # The visitor's text stands only where the address belongs.
    for line in dialogue.commands + dialogue.messages[0]:
        if VICTIM in line:
            assert line.startswith((b"MAIL FROM:", b"From:")), line


def check_outcome(web, site, smtp, response, outcome, visitor=VISITOR):
    if outcome == "refused":  # the address is not used: no connection
        check_page(web, site, response, "regngfile")
        assert smtp.connections() == []
    elif outcome == "no-list":  # the number names no key
        check_fallback(web, response, b"")
        assert smtp.connections() == []
    elif outcome == "subscribed":
        check_page(web, site, response, "regokfile")
        check_only_own_lines(smtp, visitor, b"join")
    elif outcome == "unsubscribed":
        check_page(web, site, response, "delokfile")
        check_only_own_lines(smtp, visitor, b"bye")
    else:
        raise ValueError(outcome)


def form_outcome(field, kind):
    if kind == "nul":
        # "%00" ends the value: what stands before it is used.
        return "subscribed"
    return {"mailaddress": "refused", "number": "no-list", "regordel": "unsubscribed"}[field]


FORM_ROWS = [(field, kind, payload) for field in BASE for kind, payload in FORM_PAYLOADS]


@pytest.mark.parametrize("field,kind,payload", FORM_ROWS,
                         ids=["%s-%s" % row[:2] for row in FORM_ROWS])
def test_hostile_form_value(web, site, scripted_smtp, field, kind, payload):
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    parts = []
    for name, value in BASE.items():
        encoded = harness.form_body({name: value})
        parts.append(encoded + payload if name == field else encoded)
    response = post(web, b"&".join(parts))
    check_outcome(web, site, smtp, response, form_outcome(field, kind))


def _cookie_request(web, site, scripted_smtp, field, kind, payload):
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    # A cookie of a form field's name, whatever it holds, changes nothing:
    # form fields come from the form alone.
    cookie = "theme=dark; %s=%s%s" % (field, BASE[field], payload)
    response = post(web, harness.form_body(BASE), cookie=cookie)
    check_outcome(web, site, smtp, response, "subscribed")


COOKIE_ROWS = [(field, kind, payload) for field in BASE
               for kind, payload, raw in COOKIE_PAYLOADS if not raw]
RAW_COOKIE_ROWS = [(field, kind, payload) for field in BASE
                   for kind, payload, raw in COOKIE_PAYLOADS if raw]


@pytest.mark.parametrize("field,kind,payload", COOKIE_ROWS,
                         ids=["%s-%s" % row[:2] for row in COOKIE_ROWS])
def test_hostile_cookie_value(web, site, scripted_smtp, field, kind, payload):
    _cookie_request(web, site, scripted_smtp, field, kind, payload)


@pytest.mark.parametrize("field,kind,payload", RAW_COOKIE_ROWS,
                         ids=["%s-%s" % row[:2] for row in RAW_COOKIE_ROWS])
def test_raw_control_bytes_in_cookie(servers, site, scripted_smtp, field, kind, payload):
    # Raw line breaks cannot travel in an HTTP header: the program gets
    # them in HTTP_COOKIE directly.
    _cookie_request(servers("direct"), site, scripted_smtp, field, kind, payload)


def test_list_address_reaches_rcpt_unchanged(web, site, scripted_smtp):
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    response = post(web, harness.form_body(BASE))
    check_page(web, site, response, "regokfile")
    conns = smtp.wait_closed(1)
    assert ("RCPT TO:<%s>" % LIST_ADDRESS).encode() in Dialogue(
        conns[0].client_bytes()).commands
