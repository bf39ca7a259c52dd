"""The list values that shape the command mail: regaddress, deladdress,
regcommand, delcommand, commandsubject and sendername.

The program runs as a bare CGI process (the mail does not depend on the
web server). What it sends is read by Debian's aiosmtpd and Python's email
package; the values it must refuse are shown to fail the request before
any connection is made. That the mail is unchanged when none of them is
set is shown by the other request-flow tests.
"""

import email.policy
import email.utils

import pytest

import harness
from harness import listflow, requestlog
from harness.flow import LIST_ADDRESS, PAGE_FOR, VISITOR, check_page, setup_list

SJIS = "shift_jis"

# The longest visitor address the SMTP session takes: 127 bytes.
LONG_VISITOR = "v" * 115 + "@example.org"


@pytest.fixture
def cgi(runtime, store_path):
    return harness.DirectCgi(runtime.root / "cgi-bin" / "porchlight.cgi", store_path)


def submit(cgi, choice, address=VISITOR):
    return cgi.submit({"number": "1", "mailaddress": address, "regordel": choice})


def raw_header_lines(mail):
    head = mail.raw.split(b"\r\n\r\n", 1)[0]
    return head.split(b"\r\n")


ARGUMENT_RECIPE = listflow.documented_recipes(
    "A list server that takes the address as an argument")[0]
ARGUMENT_LIST = ARGUMENT_RECIPE["maillinglistaddress"]

# (id, values, choice, envelope recipient, From as (display name, address),
#  Subject decoded, body line)
MAILS = [
    ("regaddress-subscribes", {"regaddress": "list-join@example.com",
                               "deladdress": "list-leave@example.com"},
     "reg", "list-join@example.com", ("PorchlightCGI", VISITOR), "[command]", "join"),
    ("deladdress-unsubscribes", {"regaddress": "list-join@example.com",
                                 "deladdress": "list-leave@example.com"},
     "del", "list-leave@example.com", ("PorchlightCGI", VISITOR), "[command]", "bye"),
    ("regaddress-alone-leaves-unsubscribing-as-it-was", {"regaddress": "list-join@example.com"},
     "del", LIST_ADDRESS, ("PorchlightCGI", VISITOR), "[command]", "bye"),
    ("unusable-regaddress-leaves-unsubscribing-alone", {"regaddress": "not an address"},
     "del", LIST_ADDRESS, ("PorchlightCGI", VISITOR), "[command]", "bye"),
    ("command-words", {"regcommand": "subscribe", "delcommand": "leave"},
     "del", LIST_ADDRESS, ("PorchlightCGI", VISITOR), "[command]", "leave"),
    # The recipe of docs/settings.md for servers that take the address as
    # an argument.
    ("address-as-argument-subscribe", ARGUMENT_RECIPE,
     "reg", ARGUMENT_LIST, ("PorchlightCGI", VISITOR), "[command]",
     "subscribe members " + VISITOR),
    ("address-as-argument-unsubscribe", ARGUMENT_RECIPE,
     "del", ARGUMENT_LIST, ("PorchlightCGI", VISITOR), "[command]",
     "unsubscribe members " + VISITOR),
    ("address-twice-and-in-subject", {"delcommand": "unsubscribe {address}{address}",
                                      "commandsubject": "leave {address}"},
     "del", LIST_ADDRESS, ("PorchlightCGI", VISITOR), "leave " + VISITOR,
     "unsubscribe " + VISITOR + VISITOR),
    ("near-placeholders-stay-as-written", {"regcommand": "join {Address} {address {}"},
     "reg", LIST_ADDRESS, ("PorchlightCGI", VISITOR), "[command]",
     "join {Address} {address {}"),
    ("empty-sender-name", {"sendername": ""},
     "reg", LIST_ADDRESS, ("", VISITOR), "[command]", "join"),
    ("own-sender-name", {"sendername": "Members desk"},
     "reg", LIST_ADDRESS, ("Members desk", VISITOR), "[command]", "join"),
    ("japanese-subject-and-sender-name",
     {"commandsubject": "{address} の登録".encode(SJIS),
      "sendername": "会員係".encode(SJIS)},
     "reg", LIST_ADDRESS, ("会員係", VISITOR), VISITOR + " の登録", "join"),
    ("japanese-command", {"regcommand": "参加 {address}".encode(SJIS)},
     "reg", LIST_ADDRESS, ("PorchlightCGI", VISITOR), "[command]", "参加 " + VISITOR),
]


@pytest.mark.parametrize("values,choice,rcpt,sender,subject,body",
                         [row[1:] for row in MAILS], ids=[row[0] for row in MAILS])
def test_values_shape_the_mail(cgi, site, mail_sink, values, choice, rcpt, sender, subject,
                               body):
    setup_list(site, mail_sink.port, **values)
    check_page(cgi, site, submit(cgi, choice), PAGE_FOR[(choice, True)])
    mails = mail_sink.wait_for(1)
    assert len(mails) == 1
    mail = mails[0]
    assert mail.mail_from == VISITOR
    assert mail.rcpt_tos == [rcpt]
    message = email.message_from_bytes(mail.raw, policy=email.policy.default)
    assert mail.sender() == sender
    assert message["From"].defects == ()
    assert [a.addr_spec for a in message["From"].addresses] == [sender[1]]
    assert [a.addr_spec for a in message["To"].addresses] == [rcpt]
    assert str(message["Subject"]) == subject
    assert message.get_content_charset() == "iso-2022-jp"
    assert message.get_content() == body + "\r\n"
    lines = raw_header_lines(mail)
    if sender[0] == "":
        # No display name at all, not an empty quoted one.
        assert lines[0] == b"From: <" + VISITOR.encode() + b">"
    elif sender[0].isascii():
        assert lines[0] == b'From: "' + sender[0].encode() + b'" <' + VISITOR.encode() + b">"
    else:
        # Encoded words never inside a quoted string.
        assert lines[0].isascii() and b'"' not in lines[0]
    if not subject.isascii():
        subject_line = next(line for line in lines if line.startswith(b"Subject:"))
        assert subject_line.isascii() and b"=?ISO-2022-JP?B?" in subject_line.upper()


# The header encoder folds a line once it grows past the length of its
# Shift_JIS form, but never inside a run of ASCII: "登録 {address}" once
# arrived as "登録 visitor@example.o" CR LF TAB "rg", and a longer Japanese
# display name split the address in From, which mlmmj then took as the one
# to subscribe. Unfolding keeps a fold's TAB (RFC 5322 section 2.2.3): the
# Subject may hold one beside a space or a Japanese character, never inside
# a word.
ENCODER_FOLDS = [
    ("japanese-then-address-in-subject", {"commandsubject": "登録 {address}".encode(SJIS)},
     ("PorchlightCGI", VISITOR), "登録 " + VISITOR),
    ("long-japanese-sender-name", {"sendername": "登録のお願いです".encode(SJIS)},
     ("登録のお願いです", VISITOR), "[command]"),
]


@pytest.mark.parametrize("values,sender,subject", [row[1:] for row in ENCODER_FOLDS],
                         ids=[row[0] for row in ENCODER_FOLDS])
def test_japanese_headers_keep_the_ascii_after_them(cgi, site, mail_sink, values, sender,
                                                    subject):
    setup_list(site, mail_sink.port, **values)
    check_page(cgi, site, submit(cgi, "reg"), "regokfile")
    mail = mail_sink.wait_for(1)[0]
    assert mail.sender() == sender
    message = email.message_from_bytes(mail.raw, policy=email.policy.default)
    assert [a.addr_spec for a in message["From"].addresses] == [sender[1]]
    text = str(message["Subject"])
    assert text.replace("\t", "") == subject
    assert text.split() == subject.split()


def _hex1(text):
    """A hex(1) value: a string value's bytes, which the store format can
    only write this way when they hold a line break."""
    return b"hex(1):" + b",".join(b"%02x" % byte for byte in text + b"\0")


# (id, values, choice, visitor address). Each fails the request before the
# program connects.
REFUSED = [
    ("empty-regaddress", {"regaddress": ""}, "reg", VISITOR),
    ("empty-deladdress", {"deladdress": ""}, "del", VISITOR),
    ("space-in-regaddress", {"regaddress": "list join@example.com"}, "reg", VISITOR),
    ("control-byte-in-deladdress", {"deladdress": "list-leave@example.com\x01"}, "del",
     VISITOR),
    ("bracket-in-regaddress", {"regaddress": "list>@example.com"}, "reg", VISITOR),
    ("bracket-in-deladdress", {"deladdress": "<list@example.com"}, "del", VISITOR),
    ("del-byte-in-regaddress", {"regaddress": "list@example.com\x7f"}, "reg", VISITOR),
    ("shift-jis-in-deladdress", {"deladdress": "名簿@example.com".encode(SJIS)}, "del", VISITOR),
    ("empty-maillinglistaddress-as-default", {"maillinglistaddress": "",
                                              "regaddress": "list-join@example.com"},
     "del", VISITOR),
    ("command-of-a-period", {"delcommand": "."}, "del", VISITOR),
    # 7 + 8 * 127 = 1024 bytes: one past the work area's 1023.
    ("command-past-the-work-area", {"regcommand": "x" * 8 + "{address}" * 8}, "reg",
     LONG_VISITOR),
    # "Subject: " + 126 + 7 * 127 = 1024 bytes.
    ("subject-past-the-work-area", {"commandsubject": "s" * 126 + "{address}" * 7}, "del",
     LONG_VISITOR),
    ("sender-name-over-127-bytes", {"sendername": "n" * 128}, "reg", VISITOR),
    ("line-break-in-command", {"regcommand": _hex1(b"join\r\nbye")}, "reg", VISITOR),
    ("line-feed-in-subject", {"commandsubject": _hex1(b"[command]\nBcc: x@example.net")},
     "del", VISITOR),
    ("carriage-return-in-sender-name", {"sendername": _hex1(b"Desk\rBcc: x@example.net")},
     "reg", VISITOR),
]


def _store(site, port, values):
    """Writes the list with values; hex(1) values (bytes starting so) raw."""
    plain = {k: v for k, v in values.items()
             if not (isinstance(v, bytes) and v.startswith(b"hex(1):"))}
    setup_list(site, port, **plain)
    raw = [b'"%s"=%s' % (k.encode(), v) for k, v in values.items() if k not in plain]
    if raw:
        data = site.store_path.read_bytes().rstrip(b"\n") + b"\n" + b"\n".join(raw) + b"\n"
        site.write_raw_store(data)


@pytest.mark.parametrize("values,choice,address", [row[1:] for row in REFUSED],
                         ids=[row[0] for row in REFUSED])
def test_values_that_fail_before_connecting(cgi, site, scripted_smtp, values, choice,
                                            address):
    smtp = scripted_smtp()
    _store(site, smtp.port, values)
    response = submit(cgi, choice, address)
    check_page(cgi, site, response, PAGE_FOR[(choice, False)])
    assert smtp.connections() == []
    # The log line names the value at fault.
    name = "maillinglistaddress" if "maillinglistaddress" in values else next(iter(values))
    record = requestlog.check_stderr(response.stderr)
    assert (record["result"], record["stage"]) == ("failed", "settings"), record
    assert record["detail"].startswith(name + " "), record


# The same limits, met exactly: the line goes out whole.
FITTING = [
    ("command-filling-the-work-area", {"regcommand": "x" * 7 + "{address}" * 8}, "reg",
     b"\r\n" + b"x" * 7 + LONG_VISITOR.encode() * 8 + b"\r\n"),
    ("subject-filling-the-work-area", {"commandsubject": "s" * 125 + "{address}" * 7}, "del",
     b"\r\nSubject: " + b"s" * 125 + LONG_VISITOR.encode() * 7 + b"\r\n"),
]


@pytest.mark.parametrize("values,choice,line", [row[1:] for row in FITTING],
                         ids=[row[0] for row in FITTING])
def test_values_at_the_limit_go_out_whole(cgi, site, scripted_smtp, values, choice, line):
    smtp = scripted_smtp()
    _store(site, smtp.port, values)
    check_page(cgi, site, submit(cgi, choice, LONG_VISITOR), PAGE_FOR[(choice, True)])
    conns = smtp.wait_closed(1)
    assert conns[0].commands == ["HELO", "MAIL", "RCPT", "DATA", "DOT", "QUIT"]
    assert line in conns[0].client_bytes()
