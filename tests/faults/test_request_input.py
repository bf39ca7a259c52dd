"""Request bodies and lengths that do not agree, NUL bytes, long queries."""

import pytest

from harness.faults import Dialogue, SUBSCRIBE, command_lines, post, sent_commands
from harness.flow import check_fallback, check_page, setup_list

RUNNERS = ("direct",)

FORM = b"number=1&mailaddress=visitor%40example.org&regordel=reg"

# The longest environment entry Linux passes to a program (MAX_ARG_STRLEN,
# the terminating NUL included): no CGI program can be given a longer
# QUERY_STRING, whatever the web server accepts.
MAX_ENV_ENTRY = 32 * 4096


def run_direct(web, body, stdin, content_length, method="POST"):
    env = web.environment(method, body)
    if content_length is None:
        env.pop("CONTENT_LENGTH", None)
    else:
        env["CONTENT_LENGTH"] = content_length
    return web.run(env, stdin)


# Standard input ends before CONTENT_LENGTH bytes: (id, input, page, body
# of the mail or None when no list was found). The body is what arrived.
SHORT_INPUT = [
    ("whole-form", FORM, "regokfile", b"join"),
    ("cut-in-last-value", FORM[:-1], "delokfile", b"bye"),
    ("cut-after-address", FORM[:FORM.index(b"&regordel")], "delokfile", b"bye"),
    ("nothing", b"", None, None),
]


@pytest.mark.parametrize("data,page,body", [r[1:] for r in SHORT_INPUT],
                         ids=[r[0] for r in SHORT_INPUT])
@pytest.mark.parametrize("missing", [1, 100, 4096])
def test_input_shorter_than_content_length(web, site, mail_sink, data, page, body,
                                           missing):
    # The input is a pipe that the writer closes: the body ends there.
    setup_list(site, mail_sink.port)
    response = run_direct(web, data, data, str(len(data) + missing))
    if page is None:
        check_fallback(web, response, b"")
        assert mail_sink.mails == []
    else:
        check_page(web, site, response, page)
        assert [m.body_text() for m in mail_sink.wait_for(1)] == [body.decode() + "\r\n"]


# CONTENT_LENGTH values with the whole form on standard input: (id, value,
# whether the body is read).
# read: True (the form is used), False (no body: no list), or "too-large"
# (a length above 1 MiB: the input is read to its end and dropped, and the
# built-in page says the form could not be read, status 400).
LENGTHS = [
    ("exact", str(len(FORM)), True),
    ("leading-spaces", "  %d" % len(FORM), True),
    ("plus-sign", "+%d" % len(FORM), True),
    ("trailing-garbage", "%dabc" % len(FORM), True),
    ("empty", "", False),
    ("missing", None, False),
    ("zero", "0", False),
    ("negative", "-%d" % len(FORM), False),
    ("minus-one", "-1", False),
    ("not-a-number", "abc", False),
    ("hex", "0x40", False),
    ("one-over-limit", str(1024 * 1024 + 1), "too-large"),
    ("over-32-bits", str(2 ** 32 + len(FORM)), "too-large"),
    ("int32-max", str(2 ** 31 - 1), "too-large"),
    ("twenty-digits", "9" * 20, "too-large"),
    ("huge-digit-run", "9" * 5000, "too-large"),
]


@pytest.mark.parametrize("value,read", [r[1:] for r in LENGTHS], ids=[r[0] for r in LENGTHS])
def test_content_length_values(web, site, scripted_smtp, value, read):
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    response = run_direct(web, FORM, FORM, value)
    if read == "too-large":
        check_fallback(web, response, b"", status=400)
        assert b'reason=body "too-large"' in response.stderr
        assert smtp.connections() == []
    elif read:
        check_page(web, site, response, "regokfile")
        assert len(smtp.wait_closed(1)) == 1
    else:
        # No body: no list number, so no settings and no connection.
        check_fallback(web, response, b"")
        assert smtp.connections() == []


@pytest.mark.parametrize("extra", [0, 1])
def test_body_at_the_length_limit(web, site, mail_sink, extra):
    # A body of exactly 1 MiB is read; one byte more is read and dropped.
    limit = 1024 * 1024
    padding = b"&pad=" + b"x" * (limit - len(FORM) - len(b"&pad=") + extra)
    body = FORM + padding
    assert len(body) == limit + extra
    setup_list(site, mail_sink.port)
    response = run_direct(web, body, body, str(len(body)))
    if extra == 0:
        check_page(web, site, response, "regokfile")
        assert len(mail_sink.wait_for(1)) == 1
    else:
        check_fallback(web, response, b"", status=400)
        assert b'reason=body "too-large"' in response.stderr
        assert mail_sink.mails == []


def test_bytes_past_content_length_are_not_read(web, site, mail_sink):
    cut = FORM.index(b"&regordel")
    setup_list(site, mail_sink.port)
    response = run_direct(web, FORM, FORM, str(cut))
    check_page(web, site, response, "delokfile")


# Bodies holding NUL bytes: a NUL ends the form text there. (id, body,
# page, mail body).
NUL_BODIES = [
    ("after-form", FORM + b"\x00&regordel=del", "regokfile", b"join"),
    ("before-choice", FORM.replace(b"&regordel", b"\x00&regordel"), "delokfile", b"bye"),
    ("in-address", FORM.replace(b".org&", b".org\x00%0D%0ARCPT+TO%3A%3Cx%40y.z%3E&"),
     "delokfile", b"bye"),
    ("at-start", b"\x00" + FORM, None, None),
]


@pytest.mark.parametrize("runner", ["apache", "lighttpd", "direct"])
@pytest.mark.parametrize("body,page,mail", [r[1:] for r in NUL_BODIES],
                         ids=[r[0] for r in NUL_BODIES])
def test_body_with_nul_bytes(servers, site, scripted_smtp, runner, body, page, mail):
    web = servers(runner)
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    response = post(web, body)
    if page is None:
        check_fallback(web, response, b"")
        assert smtp.connections() == []
        return
    check_page(web, site, response, page)
    conns = smtp.wait_closed(1)
    assert len(conns) == 1
    dialogue = Dialogue(conns[0].client_bytes())
    lines = command_lines()
    assert sent_commands(dialogue) == [lines[s] for s in ("HELO", "MAIL", "RCPT", "DATA",
                                                          "QUIT")]
    assert dialogue.body() == [mail]


def test_megabyte_query_string_is_refused_by_the_web_server(servers, site, scripted_smtp):
    # Apache refuses a request line over its limit (8190 bytes) before any
    # program runs.
    web = servers("apache")
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    query = FORM + b"&pad=" + b"x" * (1024 * 1024)
    response = web.submit(body=query, method="GET")
    assert response.status == 414
    assert smtp.connections() == []


def test_longest_query_string_a_program_can_get(web, site, mail_sink):
    value_size = MAX_ENV_ENTRY - len("QUERY_STRING=") - 1
    query = FORM + b"&pad=" + b"%41" * ((value_size - len(FORM) - 5) // 3)
    query += b"x" * (value_size - len(query))
    assert len(query) == value_size
    setup_list(site, mail_sink.port)
    env = web.environment("GET", b"", query.decode("ascii"))
    response = web.run(env)
    check_page(web, site, response, "regokfile")
    assert len(mail_sink.wait_for(1)) == 1


def test_query_string_is_ignored_for_post(web, site, scripted_smtp):
    smtp = scripted_smtp()
    setup_list(site, smtp.port)
    env = web.environment("POST", b"")
    env["QUERY_STRING"] = FORM.decode()
    check_fallback(web, web.run(env, b""), b"")
    assert smtp.connections() == []


def test_get_form(web, site, mail_sink):
    setup_list(site, mail_sink.port)
    check_page(web, site, web.submit(SUBSCRIBE, method="GET"), "regokfile")
