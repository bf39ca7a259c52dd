"""The example site: its files, and the program serving them."""

import html.parser
import subprocess

import pytest

import harness
from harness.flow import VISITOR, check_answered, check_command_mail

EXAMPLES = harness.REPO_ROOT / "examples"
PREFIX = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\"
RESULT_PAGES = {"regokfile": "regok.html", "regngfile": "regng.html",
                "delokfile": "delok.html", "delngfile": "delng.html"}
SJIS_HEADER = b"Content-type: text/html; charset=Shift_JIS\n\n"


class FormParser(html.parser.HTMLParser):
    """Collects the form, its controls and the meta charset of a page."""

    def __init__(self):
        super().__init__()
        self.charset = None
        self.form = None
        self.controls = []  # (tag, attributes)
        self.options = []  # (value, text)
        self._option = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "meta" and "charset" in attrs:
            self.charset = attrs["charset"]
        elif tag == "form":
            self.form = attrs
        elif tag in ("input", "select"):
            self.controls.append((tag, attrs))
        elif tag == "option":
            self._option = [attrs.get("value"), ""]

    def handle_data(self, data):
        if self._option is not None:
            self._option[1] += data

    def handle_endtag(self, tag):
        if tag == "option" and self._option is not None:
            self.options.append(tuple(self._option))
            self._option = None


def parse_form(name, codec):
    parser = FormParser()
    parser.feed((EXAMPLES / name).read_bytes().decode(codec))
    return parser


def example_lists():
    store = harness.parse_store((EXAMPLES / "registry.reg").read_bytes())
    return {key[len(PREFIX):]: values for key, values in store.items()
            if key.startswith(PREFIX)}


def test_generated_files_are_up_to_date():
    done = subprocess.run(["/usr/bin/python3", str(EXAMPLES / "generate.py"), "--check"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


DEFENCE_VALUES = ["refusedfile", "postonly", "allowedorigins", "honeypotfield", "formsecret",
                  "tokenmindelay", "tokenmaxage", "formfile", "statedir", "addresswindow",
                  "clientlimit", "clientwindow", "listlimit", "listwindow", "challenge",
                  "challengecost", "challengemaxage"]


def test_store_holds_two_complete_lists():
    lists = example_lists()
    assert sorted(lists) == ["1", "2"]
    # List 1 starts from the safe setup, list 2 from the plain one.
    plain = ["smtpaddress", "smtpport", "maillinglistaddress"] + list(RESULT_PAGES)
    assert sorted(lists["1"]) == sorted(plain + DEFENCE_VALUES)
    assert sorted(lists["2"]) == sorted(plain)
    assert lists["1"]["postonly"] == 1
    assert lists["1"]["formfile"].endswith(b"/form.html")
    assert lists["1"]["refusedfile"].endswith(b"/refused.html")
    # No usable secret ships: the placeholder is refused until replaced.
    assert len(lists["1"]["formsecret"]) < 32
    for number, values in lists.items():
        assert values["smtpport"] == 25
        assert b"@" in values["maillinglistaddress"]
        for name, file_name in RESULT_PAGES.items():
            assert values[name].endswith(b"/" + file_name.encode()), (number, name)
            assert len(values[name]) < 256
    assert lists["1"]["maillinglistaddress"] != lists["2"]["maillinglistaddress"]


@pytest.mark.parametrize("name,codec,charset", [
    ("subscribe.html", "shift_jis", "Shift_JIS"),
    ("subscribe-euc.html", "euc_jp", "EUC-JP"),
])
def test_form_offers_the_three_fields(name, codec, charset):
    form = parse_form(name, codec)
    assert form.charset == charset
    assert form.form["method"].lower() == "post"
    assert form.form["action"] == "/cgi-bin/porchlight.cgi"
    names = {attrs.get("name") for _, attrs in form.controls}
    assert {"number", "mailaddress", "regordel"} <= names
    assert sorted(value for value, _ in form.options) == sorted(example_lists())
    choices = {attrs["value"] for tag, attrs in form.controls
               if attrs.get("name") == "regordel" and attrs.get("type") == "radio"}
    assert choices == {"reg", "del"}


def test_euc_jp_form_is_the_same_text_as_the_shift_jis_form():
    sjis = (EXAMPLES / "subscribe.html").read_bytes().decode("shift_jis")
    euc = (EXAMPLES / "subscribe-euc.html").read_bytes().decode("euc_jp")
    assert euc == sjis.replace('charset="Shift_JIS"', 'charset="EUC-JP"')
    assert any(ord(c) > 0x7F for c in sjis)


def test_form_mode_page_carries_the_marker_and_the_honeypot():
    data = (EXAMPLES / "form.html").read_bytes()
    header, _, body = data.partition(b"\n\n")
    assert header.split(b"\n") == [b"Content-type: text/html; charset=Shift_JIS",
                                   b"Cache-Control: no-store"]
    form = FormParser()
    form.feed(body.decode("shift_jis"))
    assert form.form["method"].lower() == "post"
    assert body.count(b"<!--porchlight-token-->") == 1
    honeypot = example_lists()["1"]["honeypotfield"].decode()
    trap = [attrs for _, attrs in form.controls if attrs.get("name") == honeypot]
    assert len(trap) == 1 and trap[0].get("tabindex") == "-1"
    assert ('<label for="%s">' % trap[0]["id"]) in body.decode("shift_jis")
    # The rest is the static form's text.
    static = (EXAMPLES / "subscribe.html").read_bytes().decode("shift_jis")
    assert static.split("<form")[0].split("<style>")[0] in body.decode("shift_jis")


@pytest.mark.parametrize("file_name", sorted(list(RESULT_PAGES.values()) + ["refused.html"]))
def test_result_page_is_a_shift_jis_cgi_response(file_name):
    data = (EXAMPLES / file_name).read_bytes()
    assert data.startswith(SJIS_HEADER)
    text = data.decode("shift_jis")
    assert '<meta charset="Shift_JIS">' in text
    assert any(ord(c) > 0x7F for c in text)
    # The text survives the round trip through every Japanese code in use.
    for codec in ("euc_jp", "iso2022_jp"):
        assert text.encode(codec).decode(codec) == text


@pytest.mark.parametrize("choice,page,body", [
    ("reg", "regokfile", "join"),
    ("del", "delokfile", "bye"),
])
def test_example_pages_are_served(web, site, mail_sink, choice, page, body):
    pages = {name: site.write_page(name, (EXAMPLES / file_name).read_bytes())
             for name, file_name in RESULT_PAGES.items()}
    site.write_store({"2": harness.list_settings(mail_sink.port, pages,
                                                 list_address="news-ctl@lists.example.jp")})
    response = web.submit({"number": "2", "mailaddress": VISITOR, "regordel": choice})
    check_answered(web, response)
    assert response.body == harness.split_cgi_response(site.expected_output(page))[1]
    if response.raw is None:
        assert response.header("Content-Type") == "text/html; charset=Shift_JIS"
    mails = mail_sink.wait_for(1)
    assert len(mails) == 1
    check_command_mail(mails[0], VISITOR, "news-ctl@lists.example.jp", body)
