"""The proof-of-work challenge under Apache httpd: the program serves a
challenge, Python's hashlib solves it (as the widget would: SHA-256 of the
salt and each number in turn), and the submission carries the solution in
the widget's field "altcha". Each refusal names its reason in the log; a
solution is taken once; a list without the challenge is untouched by it.

The protocol itself is compared with the widget's own library in
tests/guard/test_altcha_lib.py, and the widget in a browser in
tests/ship/test_browser.py."""

import base64
import hashlib
import hmac
import json
import os
import re
import time

import pytest

import harness
from harness.flow import check_page
from harness.requestlog import LogReader
from test_defences import (FORM_PAGE, OTHER_SECRET, SECRET, defended_list, mails_after, request,
                           state_dir, subscribe)

RUNNERS = ("apache",)

# Small enough that Python solves one in milliseconds.
COST = 1000
WIDGET = re.compile(rb'<altcha-widget name="altcha" challenge="([^"]*)"></altcha-widget>')


@pytest.fixture
def apache(web):
    return web


def challenge_list(site, port, number="1", state=True, **values):
    """A list with the token (no delay), the challenge and, unless
    state=False, a state folder."""
    settings = {"formsecret": SECRET, "tokenmindelay": 0, "challenge": 1,
                "challengecost": COST}
    if state:
        settings["statedir"] = str(state_dir(site))
    settings.update(values)
    return defended_list(site, port, number=number, **settings)


def fetch_challenge(apache, number="1"):
    response = request(apache, {"challenge": "1", "number": number}, method="GET")
    assert response.status == 200
    assert response.header("Content-Type") == "application/json"
    assert response.header("Cache-Control") == "no-store"
    return json.loads(response.body)


def solve(challenge):
    """The number that solves challenge, found as the widget finds it."""
    for number in range(challenge["maxnumber"] + 1):
        text = ("%s%d" % (challenge["salt"], number)).encode()
        if hashlib.sha256(text).hexdigest() == challenge["challenge"]:
            return number
    raise AssertionError("no number up to maxnumber solves %r" % challenge)


def payload(challenge, number=None, **changes):
    """The widget's payload for challenge: base64 of its JSON."""
    data = {"algorithm": challenge["algorithm"], "challenge": challenge["challenge"],
            "number": solve(challenge) if number is None else number,
            "salt": challenge["salt"], "signature": challenge["signature"], "took": 812.4}
    data.update(changes)
    return base64.b64encode(json.dumps(data, separators=(",", ":")).encode()).decode()


def made_challenge(secret, expires, list_tag="1", number=7):
    """A challenge as the program makes one, from Python's hashlib and hmac."""
    salt = "00112233445566778899aabb?expires=%d&list=%s&" % (expires, list_tag)
    digest = hashlib.sha256(("%s%d" % (salt, number)).encode()).hexdigest()
    return {"algorithm": "SHA-256", "challenge": digest, "maxnumber": COST, "salt": salt,
            "signature": hmac.new(secret.encode(), digest.encode(), hashlib.sha256).hexdigest()}


def submission(altcha=None, **extra):
    fields = subscribe(token=fresh_token(), **extra)
    if altcha is not None:
        fields["altcha"] = altcha
    return fields


def fresh_token():
    """A token of its own, as the program issues them: each is accepted once."""
    from test_defences import make_token
    return make_token(SECRET, int(time.time()), os.urandom(16))


def test_a_served_challenge_solved_is_sent_once(apache, site, mail_sink):
    challenge_list(site, mail_sink.port)
    log = LogReader(apache)
    challenge = fetch_challenge(apache)
    assert challenge["algorithm"] == "SHA-256" and challenge["maxnumber"] == COST
    expires = int(re.fullmatch(r"[0-9a-f]{24}\?expires=(\d+)&list=1&",
                               challenge["salt"]).group(1))
    assert abs(expires - (time.time() + 600)) < 5
    # Each request gets a challenge of its own.
    assert fetch_challenge(apache)["salt"] != challenge["salt"]

    solution = payload(challenge)
    check_page(apache, site, request(apache, submission(solution)), "regokfile")
    assert len(mails_after(mail_sink, 1)) == 1
    # The same solution again, for another address from another client.
    again = request(apache, submission(solution, address="other@example.org"),
                    source="127.0.0.2")
    check_page(apache, site, again, "refusedfile")
    assert len(mails_after(mail_sink, 1)) == 1
    records = log.lines(expect=2)
    assert [(r["result"], r["stage"]) for r in records] == [
        ("sent", "accepted"), ("refused", "challenge-used")]


# (id, the altcha field from a served challenge, the log's reason).
NOW = int(time.time())
ROWS = [
    ("no-field", lambda c: None, "challenge-missing"),
    ("empty-field", lambda c: "", "challenge-missing"),
    ("not-base64", lambda c: "not base64!", "challenge-malformed"),
    ("not-json", lambda c: base64.b64encode(b"number=1").decode(), "challenge-malformed"),
    ("key-missing", lambda c: base64.b64encode(json.dumps(
        {k: v for k, v in c.items() if k != "maxnumber"}).encode()).decode(),
     "challenge-malformed"),
    ("other-algorithm", lambda c: payload(c, algorithm="PBKDF2/SHA-256"), "challenge-malformed"),
    ("overlong", lambda c: payload(c, salt=c["salt"] + "x" * 900), "challenge-malformed"),
    ("wrong-number", lambda c: payload(c, number=solve(c) + 1), "challenge-forged"),
    ("wrong-signature", lambda c: payload(c, signature="0" * 64), "challenge-forged"),
    ("later-expiry-in-the-salt", lambda c: payload(
        c, salt=c["salt"].replace("expires=", "expires=1")), "challenge-forged"),
    ("other-secret", lambda c: payload(made_challenge(OTHER_SECRET, NOW + 600)),
     "challenge-forged"),
    ("another-lists", lambda c: payload(made_challenge(SECRET, NOW + 600, list_tag="2")),
     "challenge-forged"),
    ("expired", lambda c: payload(made_challenge(SECRET, NOW - 1)), "challenge-expired"),
    ("living-too-long", lambda c: payload(made_challenge(SECRET, NOW + 3600)),
     "challenge-expired"),
]


@pytest.mark.parametrize("make,reason", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_each_refusal_names_its_reason(apache, site, mail_sink, make, reason):
    challenge_list(site, mail_sink.port)
    log = LogReader(apache)
    response = request(apache, submission(make(fetch_challenge(apache))))
    check_page(apache, site, response, "refusedfile")
    assert mails_after(mail_sink, 0) == []
    records = log.lines(expect=1)
    assert [(r["result"], r["stage"], r["detail"]) for r in records] == [
        ("refused", reason, None)]


def test_lists_sharing_a_secret_do_not_share_challenges(apache, site, mail_sink):
    pages = site.write_pages()
    common = dict(harness.list_settings(mail_sink.port, pages), formsecret=SECRET,
                  tokenmindelay=0, challenge=1, challengecost=COST,
                  refusedfile=str(site.write_page("refusedfile", b"Content-type: text/html\n\n"
                                                  b"<p>page refusedfile</p>\n")))
    site.write_store({"1": common, "2": common})
    solution = payload(fetch_challenge(apache, number="2"))
    check_page(apache, site, request(apache, submission(solution)), "refusedfile")
    check_page(apache, site, request(apache, submission(solution, number="2")), "regokfile")
    assert len(mails_after(mail_sink, 1)) == 1


def test_a_mistyped_address_leaves_the_solution_unused(apache, site, mail_sink):
    challenge_list(site, mail_sink.port)
    solution = payload(fetch_challenge(apache))
    check_page(apache, site, request(apache, submission(solution, address="no-at-sign")),
               "regngfile")
    check_page(apache, site, request(apache, submission(solution)), "regokfile")
    assert len(mails_after(mail_sink, 1)) == 1


def test_a_solution_is_used_up_only_with_a_mail_that_went_out(apache, site, mail_sink):
    # The solution is recorded with the submission's place in the limits:
    # a submission whose mail the server never took gives it back with the
    # place, and one the limits turn away takes none.
    folder = state_dir(site)

    def write_list(port):
        defended_list(site, port, formsecret=SECRET, tokenmindelay=0, challenge=1,
                      challengecost=COST, statedir=str(folder), logsuccess=1)

    log = LogReader(apache)
    write_list(harness.closed_port())
    solution = payload(fetch_challenge(apache))
    check_page(apache, site, request(apache, submission(solution)), "regngfile")
    write_list(mail_sink.port)
    check_page(apache, site, request(apache, submission(solution)), "regokfile")
    assert len(mails_after(mail_sink, 1)) == 1
    # The same address again within its window, with a fresh solution: the
    # page it got before, and the solution still unused.
    fresh = payload(fetch_challenge(apache))
    check_page(apache, site, request(apache, submission(fresh)), "regokfile")
    check_page(apache, site, request(apache, submission(fresh, address="other@example.org"),
                                     source="127.0.0.2"), "regokfile")
    assert len(mails_after(mail_sink, 2)) == 2
    stages = [r["stage"] for r in log.lines(expect=4)]
    assert stages == ["connect", "accepted", "address-limit", "accepted"], stages


def test_without_a_state_a_solution_is_taken_again(apache, site, mail_sink):
    # What porchlight-check warns of for a list with challenge and no
    # statedir: the solution works until its challenge expires.
    challenge_list(site, mail_sink.port, state=False)
    solution = payload(fetch_challenge(apache))
    for address in ("one@example.org", "two@example.org"):
        check_page(apache, site, request(apache, submission(solution, address=address)),
                   "regokfile")
    assert len(mails_after(mail_sink, 2)) == 2


@pytest.mark.parametrize("how", ["submission", "challenge"])
def test_a_challenge_without_a_secret_fails_the_list(apache, site, mail_sink, how):
    defended_list(site, mail_sink.port, challenge=1)
    log = LogReader(apache)
    fields = subscribe() if how == "submission" else {"challenge": "1", "number": "1"}
    response = request(apache, fields, method="GET")
    check_page(apache, site, response, "regngfile" if how == "submission" else "delngfile")
    records = log.lines(expect=1)
    assert (records[0]["result"], records[0]["stage"]) == ("failed", "settings")
    assert records[0]["detail"] == (
        "challenge is 1 but the list has no formsecret to sign challenges with")


def test_form_mode_puts_the_widget_in_place_of_the_marker(apache, site, mail_sink):
    page = FORM_PAGE.replace(b"</form>", b"<!--porchlight-challenge--></form>")
    challenge_list(site, mail_sink.port, formfile=str(site.write_page("formfile", page)))
    response = request(apache, {"form": "1", "number": "1"}, method="GET")
    widgets = WIDGET.findall(response.body)
    assert widgets == [b"?challenge=1&amp;number=1"]
    assert b"<!--porchlight-challenge-->" not in response.body
    assert b"<!--porchlight-token-->" not in response.body


def test_a_list_without_the_challenge_is_untouched(apache, site, mail_sink):
    # The marker stays as it is, and ?challenge=1 is an ordinary submission.
    page = FORM_PAGE.replace(b"</form>", b"<!--porchlight-challenge--></form>")
    defended_list(site, mail_sink.port, formsecret=SECRET, tokenmindelay=0,
                  formfile=str(site.write_page("formfile", page)))
    form = request(apache, {"form": "1", "number": "1"}, method="GET")
    token = re.search(rb'name="token" value="([^"]+)"', form.body).group(1)
    assert form.body == page.split(b"\n\n", 1)[1].replace(
        b"<!--porchlight-token-->", b'<input type="hidden" name="token" value="' + token + b'">')
    response = request(apache, {"challenge": "1", "number": "1"}, method="GET")
    check_page(apache, site, response, "refusedfile")
    sent = request(apache, subscribe(token=fresh_token(), altcha="anything"))
    check_page(apache, site, sent, "regokfile")


def test_a_script_gets_the_challenge_and_a_403_for_a_refusal(apache, site, mail_sink):
    # A script that asks for JSON gets the challenge itself for ?challenge=1,
    # and for a submission refused by the challenge the JSON answer of a
    # defence's refusal.
    challenge_list(site, mail_sink.port)
    json_only = {"Accept": "application/json"}
    served = request(apache, {"challenge": "1", "number": "1"}, method="GET", headers=json_only)
    assert served.status == 200
    assert served.header("Content-Type") == "application/json"
    assert served.header("Cache-Control") == "no-store"
    challenge = json.loads(served.body)
    assert set(challenge) == {"algorithm", "challenge", "maxnumber", "salt", "signature"}
    solution = payload(challenge)
    for altcha, status, result, reason in ((None, 403, "refused", "challenge-missing"),
                                           (solution, 200, "sent", "accepted"),
                                           (solution, 403, "refused", "challenge-used")):
        answer = request(apache, submission(altcha), headers=json_only)
        assert answer.status == status, answer.body
        assert json.loads(answer.body) == {"result": result, "action": "reg", "reason": reason}
    assert len(mails_after(mail_sink, 1)) == 1


def test_tokens_and_challenges_are_each_taken_once_from_one_state(apache, site, mail_sink):
    # Both are recorded in the list's one state file: a used token with a
    # fresh solution is refused, and so is a fresh token with a used
    # solution; neither record frees the other.
    challenge_list(site, mail_sink.port)
    log = LogReader(apache)
    token = fresh_token()
    first = payload(fetch_challenge(apache))
    check_page(apache, site, request(apache, dict(submission(first), token=token)), "regokfile")
    for fields in (dict(submission(payload(fetch_challenge(apache)),
                                   address="second@example.org"), token=token),
                   submission(first, address="third@example.org")):
        check_page(apache, site, request(apache, fields, source="127.0.0.2"), "refusedfile")
    assert len(mails_after(mail_sink, 1)) == 1
    records = log.lines(expect=3)
    assert [(r["result"], r["stage"]) for r in records] == [
        ("sent", "accepted"), ("refused", "token-used"), ("refused", "challenge-used")]


def test_a_solution_the_state_cannot_record_fails_closed_when_told(apache, site, mail_sink):
    # A state file that cannot be opened (a FIFO) records nothing: with
    # limitsfailclosed the submission is refused before the solution could
    # be used twice; without, it goes out and the log says why it was not
    # recorded.
    folder = state_dir(site)
    os.mkfifo(folder / "list-1.state")
    challenge_list(site, mail_sink.port, state=False, statedir=str(folder), limitsfailclosed=1)
    log = LogReader(apache)
    solution = payload(fetch_challenge(apache))
    check_page(apache, site, request(apache, submission(solution)), "refusedfile")
    assert [(r["result"], r["stage"]) for r in log.lines(expect=1)] == [("refused", "state")]
    challenge_list(site, mail_sink.port, state=False, statedir=str(folder))
    log = LogReader(apache)
    check_page(apache, site, request(apache, submission(solution)), "regokfile")
    assert [r["limits"] for r in log.lines(expect=1)] == ["state-file-unopenable"]
    assert len(mails_after(mail_sink, 1)) == 1
