"""A visitor's browser on the example site.

Debian's headless chromium, driven through chromedriver, opens the
example forms (Shift_JIS, its EUC-JP copy, UTF-8 and English) as Apache
httpd serves them, fills in an address, picks subscribe or unsubscribe,
and submits. The
page it then shows must be the administrator's result page for that
outcome, and the command mail that Debian's aiosmtpd received must be the
one for that choice. In form mode the visitor ticks the ALTCHA widget,
loaded from its npm package through the test's own Apache. A screenshot
of each page shown is kept under <build>/artifacts/browser/.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

import harness
from harness.examples import example_files
from harness.flow import check_command_mail
from harness.requestlog import LogReader

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Bound on a page load in the browser; the program's own SMTP deadline is
# 30 seconds, so a page not shown by then is not coming.
PAGE_LIMIT = 120


def chromium_options(profile):
    from selenium.webdriver.chrome.options import Options

    options = Options()
    options.binary_location = harness.which_or_missing(CHROMIUM)
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-quic", "--window-size=900,800",
                 "--lang=ja", "--user-data-dir=%s" % profile):
        options.add_argument(flag)
    # The sandbox cannot start for root; for anyone else it stays on.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return options


# Debian's Japanese gothic fonts (fonts-ipafont-gothic, fonts-noto-cjk and
# others) provide this name through the alternatives system.
JAPANESE_GOTHIC = "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf"


def has_japanese_font():
    if os.path.exists(JAPANESE_GOTHIC):
        return True
    fc_list = shutil.which("fc-list")
    if fc_list is None:
        return False
    done = subprocess.run([fc_list, ":lang=ja", "family"], capture_output=True, text=True)
    return bool(done.stdout.strip())


@pytest.fixture(scope="module")
def browser():
    # Without a Japanese font the screenshots show boxes instead of text.
    if not has_japanese_font():
        harness.missing("no Japanese font for chromium: run scripts/install-deps")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        harness.missing("python3-selenium is missing: run scripts/install-deps")
    driver_path = harness.which_or_missing(CHROMEDRIVER)
    profile = tempfile.mkdtemp(prefix="porchlight-chromium-")
    service = Service(executable_path=driver_path)
    driver = webdriver.Chrome(service=service, options=chromium_options(profile))
    driver.set_page_load_timeout(PAGE_LIMIT)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def page_text(data):
    """The text of a result page file, read in the charset its header names."""
    header = data.split(b"\n", 1)[0].decode("ascii")
    charset = re.search(r"charset=([-A-Za-z0-9_]+)", header).group(1)
    return data.decode({"Shift_JIS": "shift_jis", "UTF-8": "utf-8"}[charset])


def page_title(data):
    """The <title> of a result page file."""
    return re.search(r"<title>(.*?)</title>", page_text(data), re.S).group(1)


def page_heading(data):
    return re.search(r"<h1>(.*?)</h1>", page_text(data), re.S).group(1)


def submit_form(driver, url, address, number, choice, form_shot):
    """Opens the form at url (None: the page already open), fills it in
    like a visitor (screenshot of the filled-in form to form_shot) and
    submits it; returns the form's title
    and the code the browser read it in, once the next page has loaded."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait

    if url is not None:
        driver.get(url)
    form_title = driver.title
    form_charset = driver.execute_script("return document.characterSet")
    field = driver.find_element(By.ID, "mailaddress")
    field.clear()
    field.send_keys(address)
    # Each example form reaches one list.
    assert driver.find_element(By.NAME, "number").get_attribute("value") == number
    driver.find_element(By.CSS_SELECTOR, "input[name=regordel][value=%s]" % choice).click()
    driver.save_screenshot(str(form_shot))
    button = driver.find_element(By.CSS_SELECTOR, "input[type=submit]")
    button.click()
    WebDriverWait(driver, PAGE_LIMIT).until(expected_conditions.staleness_of(button))
    WebDriverWait(driver, PAGE_LIMIT).until(
        lambda d: d.execute_script("return document.readyState") == "complete")
    return form_title, form_charset


# (case, form page, charset the browser must see, list, choice, SMTP
# server up, result page value). Each static form reaches its set's
# announcements list; the "down" rows point the lists at a port where
# nobody listens, so the failure page shows and no mail arrives.
CASES = [
    ("sjis-reg", "subscribe.html", "Shift_JIS", "2", "reg", True, "regokfile"),
    ("sjis-del", "subscribe.html", "Shift_JIS", "2", "del", True, "delokfile"),
    ("euc-reg", "subscribe-euc.html", "EUC-JP", "2", "reg", True, "regokfile"),
    ("euc-del", "subscribe-euc.html", "EUC-JP", "2", "del", True, "delokfile"),
    ("utf8-reg", "subscribe-utf8.html", "UTF-8", "4", "reg", True, "regokfile"),
    ("en-del", "subscribe-en.html", "UTF-8", "6", "del", True, "delokfile"),
    ("sjis-reg-down", "subscribe.html", "Shift_JIS", "2", "reg", False, "regngfile"),
    ("utf8-del-down", "subscribe-utf8.html", "UTF-8", "4", "del", False, "delngfile"),
]

ALL_LISTS = ("1", "2", "3", "4", "5", "6")


@pytest.mark.parametrize("case,form,charset,number,choice,server_up,page",
                         CASES, ids=[row[0] for row in CASES])
def test_visitor_submits_the_example_form(browser, apache, example_site, mail_sink, case,
                                          form, charset, number, choice, server_up, page):
    dead_port = harness.closed_port()
    lists = example_site.write_store({
        n: ("127.0.0.1", mail_sink.port if server_up else dead_port) for n in ALL_LISTS})
    list_address = lists[number]["maillinglistaddress"].decode("ascii")
    visitor = "hanako.%s@example.org" % case

    shots = harness.artifacts_dir("browser")
    form_title, form_charset = submit_form(browser, apache.base_url + "/" + form, visitor, number, choice,
                             shots / ("%s-form.png" % case))
    shot = shots / ("%s-result.png" % case)
    browser.save_screenshot(str(shot))

    # The form was read in its own code: its title is the set's text.
    assert form_charset == charset
    assert form_title == ("Join or leave a mailing list" if "-en" in form
                          else "メーリングリストの入会・退会")
    # The page shown is the administrator's page for this outcome.
    expected = example_site.page_bytes(page, number)
    assert browser.current_url == apache.base_url + "/cgi-bin/porchlight.cgi"
    assert browser.execute_script("return document.characterSet") == (
        "UTF-8" if charset == "UTF-8" else "Shift_JIS")
    assert browser.title == page_title(expected)
    from selenium.webdriver.common.by import By
    assert browser.find_element(By.TAG_NAME, "h1").text == page_heading(expected)
    assert shot.stat().st_size > 0

    if server_up:
        mails = mail_sink.wait_for(1)
        assert len(mails) == 1, mails
        check_command_mail(mails[0], visitor, list_address,
                           "join" if choice == "reg" else "bye")
    else:
        assert mail_sink.mails == []


FULL_WIDTH = "ｈａｎａｋｏ＠ｅｘａｍｐｌｅ．ｊｐ"


def test_full_width_address_on_the_utf8_form_subscribes(browser, apache, example_site,
                                                       mail_sink):
    """A visitor of the UTF-8 page types the address with a Japanese input
    method: the browser sends it as UTF-8, and the program reads it as
    the ASCII it stands for."""
    lists = example_site.write_store({n: ("127.0.0.1", mail_sink.port) for n in ALL_LISTS})
    shots = harness.artifacts_dir("browser")
    submit_form(browser, apache.base_url + "/subscribe-utf8.html", FULL_WIDTH, "4", "reg",
                shots / "utf8-full-width-form.png")
    assert browser.title == page_title(example_site.page_bytes("regokfile", "4"))
    mails = mail_sink.wait_for(1)
    assert len(mails) == 1, mails
    check_command_mail(mails[0], "hanako@example.jp",
                       lists["4"]["maillinglistaddress"].decode(), "join")


def test_type_email_would_refuse_a_full_width_address(browser, apache):
    """Why the Japanese forms have no type="email": chromium holds such a
    field's full-width text invalid and does not submit the form."""
    browser.get(apache.base_url + "/subscribe-utf8.html")
    valid = browser.execute_script(
        "const f = document.createElement('input'); f.type = 'email';"
        "f.value = arguments[0]; return f.checkValidity();", FULL_WIDTH)
    assert valid is False
    assert browser.execute_script(
        "const f = document.createElement('input'); f.type = 'email';"
        "f.value = 'hanako@example.jp'; return f.checkValidity();") is True


FORM_URL = "/cgi-bin/porchlight.cgi?form=1&number=1"

# The ALTCHA widget that the example form loads, from the npm package
# (tests/js, installed by scripts/install-deps), served by the test's own
# Apache at the path form.html names: no CDN.
WIDGET_SCRIPT = harness.REPO_ROOT / "tests" / "js" / "node_modules" / "altcha" / "dist" / \
    "main" / "altcha.i18n.min.js"
WIDGET_PATH = "js/altcha.i18n.min.js"
# The widget's longest wait for a solution is its own 90 s.
SOLVE_LIMIT = 120


@pytest.fixture(scope="module")
def widget(example_site):
    if not WIDGET_SCRIPT.is_file():
        harness.missing("the altcha widget is not installed in tests/js: run scripts/install-deps")
    target = example_site.docroot / WIDGET_PATH
    target.parent.mkdir(mode=0o755, exist_ok=True)
    shutil.copyfile(WIDGET_SCRIPT, target)
    target.chmod(0o644)
    assert b"/" + WIDGET_PATH.encode() in example_site.page_bytes("formfile")
    return target


def tick_widget(driver):
    """Ticks the widget's box like a visitor and waits until it has solved
    its challenge; returns the payload it put into the form."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    WebDriverWait(driver, PAGE_LIMIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "altcha-widget input[type=checkbox]"))
    # The box's own check mark lies over it; a visitor's click lands on the
    # box all the same, as it does on the box's label.
    box = driver.find_element(By.CSS_SELECTOR, "altcha-widget input[type=checkbox]")
    driver.find_element(By.CSS_SELECTOR, "altcha-widget label[for='%s']" %
                        box.get_attribute("id")).click()
    WebDriverWait(driver, SOLVE_LIMIT).until(lambda d: d.execute_script(
        "var f = document.querySelector('input[name=altcha]'); return f && f.value;"))
    return driver.execute_script("return document.querySelector('input[name=altcha]').value")


def test_visitor_submits_the_defended_list_in_form_mode(browser, apache, example_site,
                                                       mail_sink, widget):
    """List 1 with every defence on: the form comes from the program with a
    token and the challenge's widget; a visitor who ticks the widget and
    takes the time a person takes gets the success page, and the one mail
    goes out. The same solution sent again from a fresh form, and the form
    without the widget, are refused."""
    from selenium.webdriver.common.by import By

    lists = example_site.write_store({n: ("127.0.0.1", mail_sink.port) for n in ("1", "2")},
                                     origin=apache.base_url)
    assert lists["1"]["challenge"] == 1
    log = LogReader(apache)
    visitor = "hanako.form-mode@example.org"
    shots = harness.artifacts_dir("browser")
    browser.get(apache.base_url + FORM_URL)
    token = browser.find_element(By.CSS_SELECTOR, "input[type=hidden][name=token]")
    assert re.fullmatch(r"2\.\d+\.[A-Za-z0-9_-]{22}\.[A-Za-z0-9_-]{43}",
                        token.get_attribute("value"))
    assert browser.find_element(By.TAG_NAME, "altcha-widget").get_attribute("challenge") == (
        "?challenge=1&number=1")
    started = time.monotonic()
    payload = tick_widget(browser)
    solved = json.loads(base64.b64decode(payload))
    assert solved["algorithm"] == "SHA-256" and solved["salt"].endswith("&list=1&")
    browser.save_screenshot(str(shots / "form-mode-ticked.png"))
    # A person reads the form before sending it; the token must age first.
    time.sleep(max(0.0, lists["1"]["tokenmindelay"] + 0.5 - (time.monotonic() - started)))
    submit_form(browser, None, visitor, "1", "reg", shots / "form-mode-form.png")
    browser.save_screenshot(str(shots / "form-mode-result.png"))
    assert browser.title == page_title(example_site.page_bytes("regokfile"))
    mails = mail_sink.wait_for(1)
    assert len(mails) == 1, mails
    check_command_mail(mails[0], visitor, lists["1"]["maillinglistaddress"].decode(), "join")

    refused_title = page_title(example_site.page_bytes("refusedfile"))
    # A fresh form (a token of its own), its widget taken out, sent with the
    # solution used above, and then with none at all.
    for case, replayed in (("replayed", payload), ("no-widget", None)):
        browser.get(apache.base_url + FORM_URL)
        browser.execute_script(
            "var w = document.querySelector('altcha-widget'); var f = w.closest('form');"
            " w.remove(); if (arguments[0] !== null) { var i = document.createElement('input');"
            " i.type = 'hidden'; i.name = 'altcha'; i.value = arguments[0]; f.appendChild(i); }",
            replayed)
        time.sleep(lists["1"]["tokenmindelay"] + 0.5)
        submit_form(browser, None, "taro.%s@example.org" % case, "1", "reg",
                    shots / ("form-mode-%s-form.png" % case))
        browser.save_screenshot(str(shots / ("form-mode-%s-result.png" % case)))
        assert browser.title == refused_title, case
    time.sleep(1.0)  # room for a mail that should not come
    assert len(mail_sink.mails) == 1, mail_sink.mails
    records = log.lines(expect=3)
    assert [(r["result"], r["stage"]) for r in records] == [
        ("sent", "accepted"), ("refused", "challenge-used"), ("refused", "challenge-missing")]


class ThirdPartySite:
    """Another site, on another loopback address (so another site to the
    browser, not only another origin), whose page makes the visitor's
    browser submit to the program: an image and a form that submits
    itself as soon as the page has loaded."""

    def __init__(self, target, number, host="127.0.0.2", page=None, cookies=()):
        import http.server

        if page is None:
            page = ("<!DOCTYPE html><html><head><title>cute cats</title></head><body>"
                    '<img src="{target}?number={n}&mailaddress=victim-img%40example.org'
                    '&regordel=reg" width="1" height="1">'
                    '<form id="f" method="post" action="{target}">'
                    '<input type="hidden" name="number" value="{n}">'
                    '<input type="hidden" name="mailaddress" value="victim-form@example.org">'
                    '<input type="hidden" name="regordel" value="reg"></form>'
                    "<script>window.addEventListener('load', function () {{"
                    " document.getElementById('f').submit(); }});</script>"
                    "</body></html>")
        page = page.format(target=target, n=number).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                for cookie in cookies:
                    self.send_header("Set-Cookie", cookie)
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.url = "http://%s:%d/" % (host, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def visit(browser, url, target):
    """Opens url and waits until the self-submitting form has brought the
    browser to target's answer."""
    from selenium.webdriver.support.ui import WebDriverWait

    browser.get(url)
    WebDriverWait(browser, PAGE_LIMIT).until(
        lambda d: d.current_url.startswith(target) and
        d.execute_script("return document.readyState") == "complete")


@pytest.mark.parametrize("number,mails_expected", [("2", 2), ("1", 0)],
                         ids=["plain-list-is-abused", "defended-list-sends-nothing"])
def test_third_party_page_cannot_submit_for_its_visitors(browser, apache, example_site,
                                                         mail_sink, number, mails_expected):
    """On the plain list the third-party page's image and form each make
    the list server mail a victim (which shows the page works as an
    attack); on the defended list neither does, and the visitor sees the
    refused page."""
    example_site.write_store({n: ("127.0.0.1", mail_sink.port) for n in ("1", "2")},
                             origin=apache.base_url)
    target = apache.base_url + "/cgi-bin/porchlight.cgi"
    with ThirdPartySite(target, number) as third_party:
        visit(browser, third_party.url, target)
    browser.save_screenshot(str(harness.artifacts_dir("browser") / ("third-party-%s.png" % number)))
    mails = mail_sink.wait_for(mails_expected, limit=10)
    time.sleep(1.0)  # room for a mail that should not come
    assert len(mail_sink.mails) == mails_expected, mail_sink.mails
    if mails_expected:
        assert sorted(m.mail_from for m in mails) == ["victim-form@example.org",
                                                      "victim-img@example.org"]
    else:
        assert browser.title == page_title(example_site.page_bytes("refusedfile"))


# ---------------------------------------------------------------- axe-core

AXE = harness.REPO_ROOT / "tests" / "ship" / "js" / "node_modules" / "axe-core" / "axe.min.js"

# The rules axe-core runs: WCAG 2.0, 2.1 and 2.2 at levels A and AA, and
# its best practices.
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"]


def axe_violations(browser):
    """Runs axe-core (served by the test's own web server) over the page
    open in browser; returns its violations as (rule, [targets])."""
    browser.set_script_timeout(60)
    return browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const tags = arguments[0];"
        "const s = document.createElement('script');"
        "s.src = '/axe/axe.min.js';"
        "s.onload = () => axe.run(document, {runOnly: {type: 'tag', values: tags}})"
        "  .then(r => done(r.violations.map(v => [v.id, v.nodes.map(n => n.target.join(' '))])))"
        "  .catch(e => done([['axe failed', [String(e)]]]));"
        "s.onerror = () => done([['axe not loaded', []]]);"
        "document.head.appendChild(s);", AXE_TAGS)


@pytest.fixture(scope="module")
def axe_pages(example_site):
    """Every example page under /axe/ of the site: the static forms as they
    are, the page files without their CGI header lines (each names its
    charset in a meta element as well), and axe-core itself."""
    if not AXE.is_file():
        harness.missing("axe-core is missing: run scripts/install-deps")
    folder = example_site.docroot / "axe"
    folder.mkdir(mode=0o755, exist_ok=True)
    harness.write_file(folder / "axe.min.js", AXE.read_bytes())
    names = []
    for name in example_files():
        if not name.endswith(".html"):
            continue
        data = (harness.REPO_ROOT / "examples" / name).read_bytes()
        if not data.startswith(b"<!DOCTYPE"):
            data = harness.split_cgi_response(data)[1]
        harness.write_file(folder / name, data)
        names.append(name)
    return names


def test_example_pages_pass_axe(browser, apache, axe_pages):
    """No example page breaks a rule of WCAG 2.2 A/AA or a best practice."""
    found = {}
    for name in axe_pages:
        browser.get(apache.base_url + "/axe/" + name)
        violations = axe_violations(browser)
        if violations:
            found[name] = violations
    assert found == {}


# Cookies that a page of another origin of the same host sets for the whole
# host, as a sibling subdomain sets them with Domain=: the victim's address,
# the other action, the honeypot's name and a forged token. (Cookies are
# not kept apart by port, so another port of 127.0.0.1 stands in for the
# sibling.)
PLANTED_COOKIES = ("mailaddress=victim-cookie@example.org; Path=/",
                   "regordel=del; Path=/", "website=http%3A%2F%2Fspam.example; Path=/",
                   "token=1.1.forged; Path=/")


def test_cookies_planted_by_a_sibling_cannot_fill_in_the_form(browser, apache, example_site,
                                                              mail_sink, widget):
    """A visitor who picked up the sibling's cookies submits both lists in
    their own browser: each mail goes out from the visitor, for the action
    the visitor chose, and the defended list neither swallows the
    submission as a filled honeypot nor refuses the visitor's token."""
    from selenium.webdriver.common.by import By

    lists = example_site.write_store({n: ("127.0.0.1", mail_sink.port) for n in ("1", "2")},
                                     origin=apache.base_url)
    target = apache.base_url + "/cgi-bin/porchlight.cgi"
    sibling_page = "<!DOCTYPE html><html><head><title>sibling</title></head><body></body></html>"
    with ThirdPartySite(target, "1", host="127.0.0.1", page=sibling_page,
                        cookies=PLANTED_COOKIES) as sibling:
        browser.get(sibling.url)
    sent = {c["name"] for c in browser.get_cookies()}
    assert {"mailaddress", "regordel", "website", "token"} <= sent
    shots = harness.artifacts_dir("browser")
    try:
        submit_form(browser, apache.base_url + "/subscribe.html", "hanako.plain@example.org", "2",
                    "reg", shots / "cookies-plain-form.png")
        assert browser.title == page_title(example_site.page_bytes("regokfile"))
        browser.get(apache.base_url + FORM_URL)
        tick_widget(browser)  # the visitor solves the list's challenge
        time.sleep(lists["1"]["tokenmindelay"] + 0.5)
        submit_form(browser, None, "hanako.defended@example.org", "1", "reg",
                    shots / "cookies-defended-form.png")
        assert browser.find_element(By.TAG_NAME, "title") is not None
        assert browser.title == page_title(example_site.page_bytes("regokfile"))
    finally:
        browser.delete_all_cookies()
    mails = mail_sink.wait_for(2)
    time.sleep(1.0)
    assert len(mail_sink.mails) == 2, mail_sink.mails
    by_sender = {m.mail_from: m for m in mails}
    assert sorted(by_sender) == ["hanako.defended@example.org", "hanako.plain@example.org"]
    check_command_mail(by_sender["hanako.plain@example.org"], "hanako.plain@example.org",
                       lists["2"]["maillinglistaddress"].decode(), "join")
    check_command_mail(by_sender["hanako.defended@example.org"], "hanako.defended@example.org",
                       lists["1"]["maillinglistaddress"].decode(), "join")


def navigation_seconds(browser):
    """How long the page now shown took from the request to the first byte
    of its answer, as the browser measured it."""
    timing = browser.execute_script(
        "var t = performance.getEntriesByType('navigation')[0];"
        "return [t.requestStart, t.responseStart];")
    return (timing[1] - timing[0]) / 1000.0


def test_a_filled_honeypot_is_answered_like_a_send(browser, apache, example_site, mail_sink,
                                                   widget):
    """A bot that fills every field of the defended form (and solves its
    challenge, as a bot in a real browser does) gets the success page no
    sooner than a real send (the pause after connecting and an exchange),
    and no mail goes out for it."""
    lists = example_site.write_store({n: ("127.0.0.1", mail_sink.port) for n in ("1", "2")},
                                     origin=apache.base_url)
    shots = harness.artifacts_dir("browser")
    honeypot = lists["1"]["honeypotfield"]
    honeypot = honeypot.decode() if isinstance(honeypot, bytes) else honeypot
    times = {}
    for who, fill in (("person", False), ("bot", True)):
        browser.get(apache.base_url + FORM_URL)
        tick_widget(browser)
        if fill:
            browser.execute_script(
                "document.querySelector('input[name=%s]').value = 'http://spam.example';"
                % honeypot)
        time.sleep(lists["1"]["tokenmindelay"] + 0.5)
        submit_form(browser, None, "%s.honeypot@example.org" % who, "1", "reg",
                    shots / ("honeypot-%s.png" % who))
        assert browser.title == page_title(example_site.page_bytes("regokfile"))
        times[who] = navigation_seconds(browser)
    mails = mail_sink.wait_for(1)
    time.sleep(1.0)
    assert [m.mail_from for m in mail_sink.mails] == ["person.honeypot@example.org"], mails
    # A decoy waits the 100 ms pause after connecting and more; answered at
    # once, it took about a millisecond.
    assert times["bot"] >= 0.1, times


@pytest.mark.parametrize("postonly,mails_expected", [(None, 0), (0, 1)],
                         ids=["postonly-by-default", "postonly-0-is-forgeable"])
def test_a_same_site_image_cannot_submit_by_get(browser, apache, example_site, mail_sink,
                                                postonly, mails_expected):
    """A page of the same site (another port of the same host: the browser
    sends Sec-Fetch-Site same-site, and an image sends no Origin) puts the
    list's GET submission in an image. A list with allowedorigins refuses
    it unless the list sets postonly 0 itself."""
    extra = {} if postonly is None else {"postonly": postonly}
    example_site.write_store({n: ("127.0.0.1", mail_sink.port) for n in ("1", "2")},
                             origin=apache.base_url,
                             without=("postonly", "formsecret", "formfile", "tokenmindelay",
                                      "tokenmaxage", "challenge", "challengecost",
                                      "challengemaxage"),
                             extra=extra)
    target = apache.base_url + "/cgi-bin/porchlight.cgi"
    page = ('<!DOCTYPE html><html><head><title>same site</title></head><body>'
            '<img id="i" src="{target}?number={n}&mailaddress=victim-img%40example.org'
            '&regordel=reg" width="1" height="1"></body></html>')
    log = LogReader(apache)
    with ThirdPartySite(target, "1", host="127.0.0.1", page=page) as same_site:
        browser.get(same_site.url)
        time.sleep(2.0)  # the image's request, answered or not
    mail_sink.wait_for(mails_expected, limit=10)
    time.sleep(1.0)
    assert len(mail_sink.mails) == mails_expected, mail_sink.mails
    if mails_expected == 0:
        # The image's request reached the program, which refused it.
        assert [(r["result"], r["stage"]) for r in log.lines(expect=1)] == [
            ("refused", "postonly")]
