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

# The sets of pages: (suffix of the file names, lang, charset, codec, the
# members' list, the announcements list).
SETS = [
    ("", "ja", "Shift_JIS", "shift_jis", "1", "2"),
    ("-utf8", "ja", "UTF-8", "utf-8", "3", "4"),
    ("-en", "en", "UTF-8", "utf-8", "5", "6"),
]
SET_IDS = ["shift_jis", "utf-8", "english"]


def named(file_name, suffix):
    stem, _, ext = file_name.rpartition(".")
    return "%s%s.%s" % (stem, suffix, ext)


def test_store_holds_a_members_and_an_announcements_list_per_set():
    lists = example_lists()
    assert sorted(lists) == ["1", "2", "3", "4", "5", "6"]
    plain = ["smtpaddress", "smtpport", "maillinglistaddress"] + list(RESULT_PAGES)
    for suffix, _, _, _, members, news in SETS:
        # The members' list starts from the safe setup, the other from the
        # plain one; each uses its own set's pages.
        assert sorted(lists[members]) == sorted(plain + DEFENCE_VALUES)
        assert sorted(lists[news]) == sorted(plain)
        assert lists[members]["postonly"] == 1
        assert lists[members]["formfile"].endswith(named("/form.html", suffix).encode())
        assert lists[members]["refusedfile"].endswith(named("/refused.html", suffix).encode())
        # No usable secret ships: the placeholder is refused until replaced.
        assert len(lists[members]["formsecret"]) < 32
        for number in (members, news):
            for name, file_name in RESULT_PAGES.items():
                assert lists[number][name].endswith(b"/" + named(file_name, suffix).encode())
                assert len(lists[number][name]) < 256
        assert lists[members]["maillinglistaddress"] == lists["1"]["maillinglistaddress"]
        assert lists[news]["maillinglistaddress"] == lists["2"]["maillinglistaddress"]
    assert lists["1"]["maillinglistaddress"] != lists["2"]["maillinglistaddress"]
    for values in lists.values():
        assert values["smtpport"] == 25
        assert b"@" in values["maillinglistaddress"]


STATIC_FORMS = [(named("subscribe.html", s[0]), s[3], s[2], s) for s in SETS]
STATIC_FORMS.append(("subscribe-euc.html", "euc_jp", "EUC-JP", SETS[0]))


def check_address_field(form, suffix):
    address = [attrs for _, attrs in form.controls if attrs.get("name") == "mailaddress"]
    assert len(address) == 1
    assert address[0]["autocomplete"] == "email"
    assert address[0]["inputmode"] == "email"
    # A browser's type="email" refuses the full-width address a Japanese
    # input method types; only the English set has it.
    assert address[0].get("type") == ("email" if suffix == "-en" else None)


@pytest.mark.parametrize("name,codec,charset,page_set", STATIC_FORMS,
                         ids=[row[0] for row in STATIC_FORMS])
def test_static_form_offers_only_the_list_it_can_reach(name, codec, charset, page_set):
    suffix, lang, _, _, members, news = page_set
    form = parse_form(name, codec)
    text = (EXAMPLES / name).read_bytes().decode(codec)
    assert form.charset == charset
    assert '<html lang="%s">' % lang in text and "<main>" in text
    assert form.form["method"].lower() == "post"
    assert form.form["action"] == "/cgi-bin/porchlight.cgi"
    # The one list a form without a token can reach: one without a secret.
    numbers = [attrs["value"] for _, attrs in form.controls if attrs.get("name") == "number"]
    assert numbers == [news]
    assert "formsecret" not in example_lists()[news]
    check_address_field(form, suffix)
    choices = {attrs["value"] for tag, attrs in form.controls
               if attrs.get("name") == "regordel" and attrs.get("type") == "radio"}
    assert choices == {"reg", "del"}
    # The members' list is reached through its form-mode URL.
    assert 'href="/cgi-bin/porchlight.cgi?form=1&amp;number=%s"' % members in text


def test_euc_jp_form_is_the_same_text_as_the_shift_jis_form():
    sjis = (EXAMPLES / "subscribe.html").read_bytes().decode("shift_jis")
    euc = (EXAMPLES / "subscribe-euc.html").read_bytes().decode("euc_jp")
    assert euc == sjis.replace('charset="Shift_JIS"', 'charset="EUC-JP"')
    assert any(ord(c) > 0x7F for c in sjis)


def test_utf8_set_is_the_text_of_the_shift_jis_set():
    for name in ["subscribe.html", "form.html"] + list(RESULT_PAGES.values()) + ["refused.html"]:
        sjis = (EXAMPLES / name).read_bytes().decode("shift_jis")
        utf8 = (EXAMPLES / named(name, "-utf8")).read_bytes().decode("utf-8")
        for old, new in [("Shift_JIS", "UTF-8"), ("number=1", "number=3"),
                         ('value="1"', 'value="3"'), ('value="2"', 'value="4"'),
                         ("number=2", "number=4"), (".html", "-utf8.html")]:
            sjis = sjis.replace(old, new)
        assert utf8 == sjis.replace("-utf8-utf8", "-utf8"), name


@pytest.mark.parametrize("page_set", SETS, ids=SET_IDS)
def test_form_mode_page_carries_the_marker_and_the_honeypot(page_set):
    suffix, lang, charset, codec, members, news = page_set
    data = (EXAMPLES / named("form.html", suffix)).read_bytes()
    header, _, body = data.partition(b"\n\n")
    assert header.split(b"\n") == [b"Content-type: text/html; charset=" + charset.encode(),
                                   b"Cache-Control: no-store"]
    text = body.decode(codec)
    form = FormParser()
    form.feed(text)
    assert form.form["method"].lower() == "post"
    assert body.count(b"<!--porchlight-token-->") == 1
    numbers = [attrs["value"] for _, attrs in form.controls if attrs.get("name") == "number"]
    assert numbers == [members]
    check_address_field(form, suffix)
    honeypot = example_lists()[members]["honeypotfield"].decode()
    trap = [attrs for _, attrs in form.controls if attrs.get("name") == honeypot]
    assert len(trap) == 1 and trap[0].get("tabindex") == "-1"
    assert ('<label for="%s">' % trap[0]["id"]) in text
    assert 'href="/%s"' % named("subscribe.html", suffix) in text
    # The rest is the static form's text.
    static = (EXAMPLES / named("subscribe.html", suffix)).read_bytes().decode(codec)
    assert static.split("<form")[0].split("<style>")[0] in text


RESULT_FILES = [(named(file_name, s[0]), s) for s in SETS
                for file_name in sorted(list(RESULT_PAGES.values()) + ["refused.html"])]


@pytest.mark.parametrize("file_name,page_set", RESULT_FILES, ids=[r[0] for r in RESULT_FILES])
def test_result_page_is_a_cgi_response_of_its_sets_code(file_name, page_set):
    suffix, lang, charset, codec, members, news = page_set
    data = (EXAMPLES / file_name).read_bytes()
    assert data.startswith(b"Content-type: text/html; charset=%s\n\n" % charset.encode())
    text = data.decode(codec)
    assert '<meta charset="%s">' % charset in text
    assert '<html lang="%s">' % lang in text and "<main>" in text
    # Back to both of the set's forms: the members' list only in form mode.
    assert 'href="/cgi-bin/porchlight.cgi?form=1&amp;number=%s"' % members in text
    assert 'href="/%s"' % named("subscribe.html", suffix) in text
    if lang == "ja":
        assert any(ord(c) > 0x7F for c in text)
        # The text survives the round trip through every Japanese code in use.
        for other in ("shift_jis", "euc_jp", "iso2022_jp"):
            assert text.encode(other).decode(other) == text
    else:
        assert all(ord(c) < 0x80 or c in "\u201c\u201d" for c in text)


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
