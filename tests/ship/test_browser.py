"""A visitor's browser on the example site.

Debian's headless chromium, driven through chromedriver, opens the
Shift_JIS form and its EUC-JP copy as Apache httpd serves them, fills in
an address, picks a list and subscribe or unsubscribe, and submits. The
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


def page_title(data):
    """The <title> of a Shift_JIS result page file."""
    text = data.decode("shift_jis")
    return re.search(r"<title>(.*?)</title>", text, re.S).group(1)


def page_heading(data):
    text = data.decode("shift_jis")
    return re.search(r"<h1>(.*?)</h1>", text, re.S).group(1)


def submit_form(driver, url, address, number, choice, form_shot):
    """Opens the form at url (None: the page already open), fills it in
    like a visitor (screenshot of the filled-in form to form_shot) and
    submits it; returns the form's title
    and the code the browser read it in, once the next page has loaded."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import Select, WebDriverWait

    if url is not None:
        driver.get(url)
    form_title = driver.title
    form_charset = driver.execute_script("return document.characterSet")
    field = driver.find_element(By.ID, "mailaddress")
    field.clear()
    field.send_keys(address)
    Select(driver.find_element(By.ID, "number")).select_by_value(number)
    driver.find_element(By.CSS_SELECTOR, "input[name=regordel][value=%s]" % choice).click()
    driver.save_screenshot(str(form_shot))
    button = driver.find_element(By.CSS_SELECTOR, "input[type=submit]")
    button.click()
    WebDriverWait(driver, PAGE_LIMIT).until(expected_conditions.staleness_of(button))
    WebDriverWait(driver, PAGE_LIMIT).until(
        lambda d: d.execute_script("return document.readyState") == "complete")
    return form_title, form_charset


# (case, form page, charset the browser must see, list, choice, SMTP
# server up, result page value). Each form is submitted for both
# choices, on both lists; the last two rows point the lists at a port
# where nobody listens, so the failure page shows and no mail arrives.
CASES = [
    ("sjis-reg", "subscribe.html", "Shift_JIS", "1", "reg", True, "regokfile"),
    ("sjis-del", "subscribe.html", "Shift_JIS", "2", "del", True, "delokfile"),
    ("euc-reg", "subscribe-euc.html", "EUC-JP", "2", "reg", True, "regokfile"),
    ("euc-del", "subscribe-euc.html", "EUC-JP", "1", "del", True, "delokfile"),
    ("sjis-reg-down", "subscribe.html", "Shift_JIS", "1", "reg", False, "regngfile"),
    ("euc-del-down", "subscribe-euc.html", "EUC-JP", "2", "del", False, "delngfile"),
]


@pytest.mark.parametrize("case,form,charset,number,choice,server_up,page",
                         CASES, ids=[row[0] for row in CASES])
def test_visitor_submits_the_example_form(browser, apache, example_site, mail_sink, case,
                                          form, charset, number, choice, server_up, page):
    dead_port = harness.closed_port()
    lists = example_site.write_store({
        n: ("127.0.0.1", mail_sink.port if server_up else dead_port) for n in ("1", "2")})
    list_address = lists[number]["maillinglistaddress"].decode("ascii")
    visitor = "hanako.%s@example.org" % case

    shots = harness.artifacts_dir("browser")
    form_title, form_charset = submit_form(browser, apache.base_url + "/" + form, visitor, number, choice,
                             shots / ("%s-form.png" % case))
    shot = shots / ("%s-result.png" % case)
    browser.save_screenshot(str(shot))

    # The form was read in its own code: its title is the Japanese text.
    assert form_charset == charset
    assert form_title == "メーリングリストの入会・退会"
    # The page shown is the administrator's page for this outcome.
    expected = example_site.page_bytes(page)
    assert browser.current_url == apache.base_url + "/cgi-bin/porchlight.cgi"
    assert browser.execute_script("return document.characterSet") == "Shift_JIS"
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
    assert re.fullmatch(r"1\.\d+\.[A-Za-z0-9_-]{43}", token.get_attribute("value"))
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

    def __init__(self, target, number):
        import http.server

        page = ("<!DOCTYPE html><html><head><title>cute cats</title></head><body>"
                '<img src="{target}?number={n}&mailaddress=victim-img%40example.org'
                '&regordel=reg" width="1" height="1">'
                '<form id="f" method="post" action="{target}">'
                '<input type="hidden" name="number" value="{n}">'
                '<input type="hidden" name="mailaddress" value="victim-form@example.org">'
                '<input type="hidden" name="regordel" value="reg"></form>'
                "<script>window.addEventListener('load', function () {{"
                " document.getElementById('f').submit(); }});</script>"
                "</body></html>").format(target=target, n=number).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
        self.url = "http://127.0.0.2:%d/" % self.server.server_address[1]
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
