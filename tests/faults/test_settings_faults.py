"""Settings stores that are missing, unreadable, broken or hold values
past their limits, and list numbers that try to reach other keys."""

import os
import urllib.parse

import pytest

import harness
from harness.flow import VISITOR, check_fallback, check_page, setup_list

RUNNERS = ("apache", "lighttpd")

PREFIX_LENGTH = len(harness.site.LIST_KEY_PREFIX)  # 30 bytes before the number
KEY_PATH_SIZE = 360  # the settings key path field, terminator included


def submit(web, number="1", choice="reg"):
    body = "number=%s&mailaddress=%s&regordel=%s" % (
        urllib.parse.quote(number, safe=""), urllib.parse.quote(VISITOR, safe=""), choice)
    return web.submit(body=body.encode())


def check_no_list(web, response, smtp):
    # No key: every value is empty, no session can be made and the failure
    # page's path is the empty text.
    check_fallback(web, response, b"")
    assert smtp.connections() == []


def good_store(site, port):
    """A store holding list 2 and then list 1, both complete."""
    pages = site.write_pages()
    return harness.render_store({
        "2": harness.list_settings(port, pages, list_address="two@example.com"),
        "1": harness.list_settings(port, pages),
    })


def test_store_missing(web, site, scripted_smtp):
    smtp = scripted_smtp()
    good_store(site, smtp.port)
    site.remove_store()
    check_no_list(web, submit(web), smtp)


def test_store_unreadable_by_the_web_server_account(web, site, scripted_smtp):
    if harness.cgi_user() is None:
        pytest.skip("the program runs as this account, which can read the store")
    smtp = scripted_smtp()
    site.write_raw_store(good_store(site, smtp.port))
    os.chmod(site.store_path, 0o600)
    check_no_list(web, submit(web), smtp)
    os.chmod(site.store_path, 0o644)
    check_page(web, site, submit(web), "regokfile")


def _replace_first_line(data):
    return data.replace(b"REGEDIT4", b"Windows Registry Editor Version 5.00", 1)


def _garbage_line(data):
    return data + b"this line is neither a key nor a value\n"


def _unclosed_string(data):
    return data.replace(b'"list-ctl@example.com"', b'"list-ctl@example.com', 1)


def _unclosed_key(data):
    return data.replace(b"Porchlight\\1]", b"Porchlight\\1", 1)


def _binary(data):
    return data + bytes(range(256))


def _empty(data):
    return b""


def _bad_dword(data):
    return data.replace(b"=dword:", b"=dword:zz", 1)


MALFORMED = [
    ("first-line", _replace_first_line),
    ("garbage-line", _garbage_line),
    ("unclosed-string", _unclosed_string),
    ("unclosed-key", _unclosed_key),
    ("binary-bytes", _binary),
    ("empty-file", _empty),
    ("bad-dword", _bad_dword),
]


@pytest.mark.parametrize("number", ["1", "2"])
@pytest.mark.parametrize("spoil", [r[1] for r in MALFORMED], ids=[r[0] for r in MALFORMED])
def test_malformed_store_holds_no_list(web, site, scripted_smtp, spoil, number):
    # A store that does not parse holds no key at all, not even the lists
    # written before the fault.
    smtp = scripted_smtp()
    site.write_raw_store(spoil(good_store(site, smtp.port)))
    check_no_list(web, submit(web, number), smtp)


def _cut_points(data):
    """Offsets in the middle of each line of the second list's key."""
    start = data.index(b"[HKEY_LOCAL_MACHINE\\" + harness.site.LIST_KEY_PREFIX.encode() + b"1]")
    points = []
    at = start
    while at < len(data):
        end = data.find(b"\n", at)
        end = len(data) if end < 0 else end
        if end - at > 1:
            points.append(at + (end - at) // 2)
        at = end + 1
    return points


def test_store_truncated_mid_line(web, site, scripted_smtp):
    smtp = scripted_smtp()
    data = good_store(site, smtp.port)
    points = _cut_points(data)
    assert len(points) == 8  # the key line and its seven values
    failures = []
    for point in points:
        site.write_raw_store(data[:point])
        for number in ("1", "2"):
            response = submit(web, number)
            try:
                check_no_list(web, response, smtp)
            except AssertionError as error:
                failures.append("cut at %r, list %s: %s" % (data[point - 20:point], number,
                                                            error))
    assert failures == []


def test_value_over_256_bytes_is_left_empty(web, site, mail_sink):
    # Each string value passes a 256-byte probe (terminator included):
    # 255 bytes are used, 256 and 300 leave the value empty.
    folder = site.folder
    pages = site.write_pages()

    def long_path(length):
        # A page file at a path of exactly length bytes (one folder level
        # takes up the length; a name may hold 255 bytes).
        base = str(folder) + "/"
        name = "p" * (length - len(base) - len("/x.html"))
        assert 0 < len(name) <= 255
        path = base + name + "/x.html"
        harness.write_file(path, harness.site.default_page("long"))
        return path

    for length, served in ((255, True), (256, False), (300, False)):
        path = long_path(length)
        values = harness.list_settings(mail_sink.port, pages)
        values["regokfile"] = path
        site.write_store({"1": values})
        response = submit(web)
        if served:
            assert response.status == 200 and b"page long" in response.body, length
        else:
            check_fallback(web, response, b"", status=500)
    assert len(mail_sink.wait_for(3)) == 3


# 300-byte server and list addresses: (id, value name).
LONG_VALUES = [("smtpaddress", "smtpaddress"), ("maillinglistaddress", "maillinglistaddress")]


@pytest.mark.parametrize("name", [r[1] for r in LONG_VALUES], ids=[r[0] for r in LONG_VALUES])
def test_300_byte_address_values(web, site, scripted_smtp, name):
    smtp = scripted_smtp()
    long_value = "a" * 280 + "@example.invalid"
    long_value = long_value + "x" * (300 - len(long_value))
    assert len(long_value) == 300
    setup_list(site, smtp.port, **{name: long_value})
    response = submit(web)
    # Too long to load, the value reads as missing: no server name, or no
    # list address (which would go out as the null path RCPT TO:<>). Either
    # way the request fails before any connection, never with a cut value.
    check_page(web, site, response, "regngfile")
    assert smtp.connections() == []


def test_long_list_numbers_never_reach_a_cut_key(web, site, mail_sink):
    # The key path holds 359 bytes: a number of 329 bytes fits; a longer
    # one opens nothing, not the key its first 329 bytes name.
    fits = KEY_PATH_SIZE - 1 - PREFIX_LENGTH
    pages = site.write_pages()
    site.write_store({
        "1" * fits: harness.list_settings(mail_sink.port, pages, list_address="fits@example.com"),
        "1" * (fits + 1): harness.list_settings(mail_sink.port, pages,
                                                list_address="over@example.com"),
        "1" * 1000: harness.list_settings(mail_sink.port, pages,
                                          list_address="thousand@example.com"),
    })
    check_page(web, site, submit(web, "1" * fits), "regokfile")
    assert [m.rcpt_tos for m in mail_sink.wait_for(1)] == [["fits@example.com"]]
    for length in (fits + 1, 1000, 1024, 2000):
        check_fallback(web, submit(web, "1" * length), b"")
    assert len(mail_sink.mails) == 1


# List numbers with ".." and backslashes: (number, list address reached or
# None). Key names are plain names: ".." never climbs to another key; a
# trailing backslash is dropped.
PATH_NUMBERS = [
    ("..\\1", "dotdot@example.com"),
    ("..\\..\\Porchlight\\1", None),
    ("2\\..\\1", None),
    (".\\1", None),
    ("1\\", "one@example.com"),
    ("1\\\\", None),
    ("..", None),
    ("1/../2", None),
    ("\\\\..\\1", None),
]


@pytest.mark.parametrize("number,reached", PATH_NUMBERS, ids=[r[0] for r in PATH_NUMBERS])
def test_list_numbers_with_dots_and_backslashes(web, site, mail_sink, number, reached):
    pages = site.write_pages()
    site.write_store({
        "1": harness.list_settings(mail_sink.port, pages, list_address="one@example.com"),
        "2": harness.list_settings(mail_sink.port, pages, list_address="two@example.com"),
        "..\\1": harness.list_settings(mail_sink.port, pages,
                                       list_address="dotdot@example.com"),
    })
    response = submit(web, number)
    if reached is None:
        # ".." is a key of its own (the parent of "..\1"), with no values:
        # a list whose settings cannot be used, not a missing one.
        check_fallback(web, response, b"", status=500 if number == ".." else 404)
        assert mail_sink.mails == []
    else:
        check_page(web, site, response, "regokfile")
        assert [m.rcpt_tos for m in mail_sink.wait_for(1)] == [[reached]]
