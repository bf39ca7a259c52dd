"""Pages that submit with JavaScript, in Debian's chromium under Apache httpd.

The page is the one docs/deployment.md shows under "Forms that submit with
JavaScript", read from the document itself, served by Apache beside the
program (same origin) or by a second web server on another loopback
address (another origin, so another site to the browser). Its fetch() with
FormData must send the mail and read the JSON answer; fetch() with
Accept: application/json gets the status of each outcome; a listed origin
passes the preflight and reads the answer, an origin not listed reads
nothing and sends nothing; a list with redirect URLs answers 303 and a
reload sends nothing again; axe-core finds nothing to fault in the
program's own page.
"""

import http.server
import json
import re
import threading
import time

import pytest

import harness
from harness.examples import RESULT_FILES
from harness.requestlog import LogReader
from test_browser import PAGE_LIMIT, axe_pages, axe_violations, browser  # noqa: F401

VISITOR = "hanako.script@example.org"


def doc_page():
    """The complete page of deployment.md's section on script forms."""
    text = (harness.REPO_ROOT / "docs" / "deployment.md").read_text("utf-8")
    section = text.split("## Forms that submit with JavaScript", 1)[1]
    return re.search(r"```html\n(.*?)```", section, re.S).group(1)


def page_for(action):
    """The documented page, its form posting to action."""
    page = doc_page()
    documented = "https://lists.example.jp/cgi-bin/porchlight.cgi?number=2"
    assert documented in page
    return page.replace(documented, action)


def write_lists(example_site, lists):
    """Writes a store of lists ({number: values}) where Apache reads it."""
    harness.write_file(example_site.store_path, harness.render_store(lists))


def plain_list(example_site, port, **extra):
    pages = {name: str(example_site.pages / file_name)
             for name, file_name in RESULT_FILES.items()}
    values = harness.list_settings(port, pages, list_address="news-ctl@lists.example.jp")
    values.update(extra)
    return values


class OtherSite:
    """A page on another origin (127.0.0.2, another site to the browser)."""

    def __init__(self, page):
        data = page.encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=UTF-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
        self.origin = "http://127.0.0.2:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def fill_and_send(browser, address, consent=True):
    """Fills in the open page's form like a visitor and clicks Send; returns
    the text the page's script shows once it has one."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    field = browser.find_element(By.ID, "mailaddress")
    field.clear()
    field.send_keys(address)
    box = browser.find_element(By.NAME, "consent")
    if box.is_selected() != consent:
        box.click()
    browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    WebDriverWait(browser, PAGE_LIMIT).until(
        lambda d: d.find_element(By.ID, "status").text not in ("", "送信しています。"))
    return browser.find_element(By.ID, "status").text


def fetch(browser, url, fields, accept="application/json", content_type=None):
    """Runs fetch() in the open page: POSTs fields (FormData, or URL-encoded
    with content_type) and returns {status, body, cors} as the script sees
    them, or {error} when it may not read the answer."""
    browser.set_script_timeout(PAGE_LIMIT)
    return browser.execute_async_script("""
        const [url, fields, accept, contentType, done] = arguments;
        const headers = {"Accept": accept};
        let body = new FormData();
        for (const [name, value] of fields) body.append(name, value);
        if (contentType) {
          headers["Content-Type"] = contentType;
          body = new URLSearchParams(body).toString();
        }
        fetch(url, {method: "POST", headers, body})
          .then(async r => done({status: r.status, body: await r.text(),
                                 type: r.headers.get("Content-Type")}))
          .catch(e => done({error: String(e)}));
        """, url, fields, accept, content_type)


def test_the_documented_page_subscribes_with_form_data(browser, apache, example_site,
                                                       mail_sink):
    """Same origin: the page's fetch() with FormData sends the mail, and the
    script reads the JSON answer and says so."""
    write_lists(example_site, {"2": plain_list(example_site, mail_sink.port,
                                               consentfield="consent")})
    harness.write_file(example_site.docroot / "script-form.html",
                       page_for("/cgi-bin/porchlight.cgi?number=2").encode("utf-8"))
    browser.get(apache.base_url + "/script-form.html")
    assert fill_and_send(browser, VISITOR, consent=False) == "登録には同意のチェックが必要です。"
    assert fill_and_send(browser, VISITOR) == (
        "受け付けました。確認のメールをお送りしましたので、ご確認ください。")
    mails = mail_sink.wait_for(1)
    assert [m.mail_from for m in mails] == [VISITOR]
    # A full-width address from FormData (always UTF-8) is read as ASCII.
    fill_and_send(browser, "ｈａｎａｋｏ＠ｅｘａｍｐｌｅ．ｊｐ")
    assert [m.mail_from for m in mail_sink.wait_for(2)][1] == "hanako@example.jp"


def test_each_outcome_has_its_status_and_json(browser, apache, example_site, mail_sink):
    dead = harness.closed_port()
    write_lists(example_site, {
        "2": plain_list(example_site, mail_sink.port),
        "3": plain_list(example_site, dead),
        "4": plain_list(example_site, mail_sink.port, postonly=1,
                        allowedorigins="https://www.example.jp"),
    })
    browser.get(apache.base_url + "/subscribe-utf8.html")
    url = apache.base_url + "/cgi-bin/porchlight.cgi"
    rows = [
        ("2", VISITOR, 200, {"result": "sent", "action": "reg", "reason": "accepted"}),
        ("2", "hanako.example.org", 422, {"result": "refused", "action": "reg",
                                          "reason": "address"}),
        ("4", VISITOR, 403, {"result": "refused", "action": "reg", "reason": "origin"}),
        ("3", VISITOR, 502, {"result": "failed", "action": "reg", "reason": "connect"}),
        ("9", VISITOR, 404, {"result": "failed", "action": "reg", "reason": "settings"}),
    ]
    for number, address, status, answer in rows:
        got = fetch(browser, url, [["number", number], ["mailaddress", address],
                                   ["regordel", "reg"]])
        assert got.get("status") == status, (number, got)
        assert got["type"] == "application/json"
        assert json.loads(got["body"]) == answer
    # Only the first row sends.
    time.sleep(0.5)
    assert [m.mail_from for m in mail_sink.wait_for(1)] == [VISITOR]
    # What a browser asks for by default still gets the page.
    got = fetch(browser, url, [["number", "2"], ["mailaddress", "x"], ["regordel", "reg"]],
                accept="*/*")
    assert got["status"] == 200 and got["type"] == "text/html; charset=Shift_JIS"


def test_a_listed_origin_passes_the_preflight_and_reads_the_answer(browser, apache,
                                                                   example_site, mail_sink):
    action = apache.base_url + "/cgi-bin/porchlight.cgi?number=2"
    with OtherSite(page_for(action)) as other:
        write_lists(example_site, {"2": plain_list(example_site, mail_sink.port,
                                                   allowedorigins=other.origin)})
        browser.get(other.origin + "/")
        # The documented page itself: a simple request, no preflight.
        assert fill_and_send(browser, VISITOR).startswith("受け付けました。")
        # A script that sets a header beyond the simple ones is preflighted
        # (a quoted charset makes Content-Type one).
        got = fetch(browser, action, [["number", "2"], ["mailaddress", VISITOR],
                                      ["regordel", "del"]],
                    content_type='application/x-www-form-urlencoded; charset="UTF-8"')
        assert got.get("status") == 200, got
        assert json.loads(got["body"]) == {"result": "sent", "action": "del",
                                           "reason": "accepted"}
    assert len(mail_sink.wait_for(2)) == 2
    log = apache.access_log.read_text()
    assert "OPTIONS /cgi-bin/porchlight.cgi?number=2 204" in log, log


def test_an_origin_not_listed_reads_nothing_and_sends_nothing(browser, apache, example_site,
                                                              mail_sink):
    action = apache.base_url + "/cgi-bin/porchlight.cgi?number=2"
    log = LogReader(apache)
    with OtherSite(page_for(action)) as other:
        write_lists(example_site, {"2": plain_list(example_site, mail_sink.port,
                                                   allowedorigins="https://www.example.jp")})
        browser.get(other.origin + "/")
        assert fill_and_send(browser, VISITOR).startswith("通信できませんでした。")
        got = fetch(browser, action, [["number", "2"], ["mailaddress", VISITOR],
                                      ["regordel", "reg"]])
        assert "error" in got, got
    time.sleep(1.0)  # room for a mail that should not come
    assert mail_sink.mails == []
    # Both submissions reached the program, which refused them.
    assert [(r["result"], r["stage"]) for r in log.lines(expect=2)] == [
        ("refused", "origin")] * 2
    # No CORS header for it, whatever it asks.
    response = harness.web.http_post(apache.port, "/cgi-bin/porchlight.cgi?number=2", b"",
                                     method="OPTIONS")
    assert response.status == 204
    assert response.header("Access-Control-Allow-Origin") is None


def test_a_redirect_list_answers_303_and_a_reload_sends_nothing(browser, apache, example_site,
                                                                mail_sink):
    from selenium.webdriver.common.by import By

    harness.write_file(example_site.docroot / "thanks.html",
                       b'<!DOCTYPE html><html lang="en"><head><title>Thanks</title></head>'
                       b"<body><main><h1>Thanks</h1></main></body></html>")
    write_lists(example_site, {"4": plain_list(example_site, mail_sink.port,
                                               regokurl=apache.base_url + "/thanks.html")})
    browser.get(apache.base_url + "/subscribe-utf8.html")
    browser.find_element(By.ID, "mailaddress").send_keys(VISITOR)
    browser.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    deadline = time.monotonic() + PAGE_LIMIT
    while browser.current_url != apache.base_url + "/thanks.html":
        assert time.monotonic() < deadline, browser.current_url
        time.sleep(0.1)
    assert browser.title == "Thanks"
    browser.refresh()
    assert browser.title == "Thanks"
    time.sleep(1.0)
    assert len(mail_sink.mails) == 1
    # The reload asked for the page landed on again (200, or 304 from the
    # cache), never for the program.
    log = apache.access_log.read_text().split("POST /cgi-bin/porchlight.cgi 303\n")
    assert len(log) == 2, log
    assert re.findall(r"^(\S+ \S+) (?:200|304)$", log[1], re.M) == ["GET /thanks.html"] * 2, log


def test_the_built_in_page_passes_axe(browser, apache, example_site, axe_pages):  # noqa: F811
    """The program's own page, for a list that does not exist (404) and for
    a page file that cannot be opened (500)."""
    write_lists(example_site, {"2": plain_list(example_site, harness.closed_port(),
                                               regngfile="/nonexistent/regng.html")})
    for number, title in (("9", "メーリングリストが見つかりません"),
                          ("2", "お申し込みを処理できません")):
        browser.get(apache.base_url + "/cgi-bin/porchlight.cgi?number=%s&mailaddress=%s"
                    "&regordel=reg" % (number, VISITOR))
        assert browser.title.startswith(title), browser.title
        assert browser.execute_script("return document.compatMode") == "CSS1Compat"
        assert axe_violations(browser) == []
