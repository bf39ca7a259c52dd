#!/usr/bin/python3
"""The demo's servers: Apache httpd serving the example form and
porchlight.cgi, and an SMTP sink that prints each mail. Started by
scripts/demo after the build; see there for the options.
"""

import argparse
import base64
import hashlib
import html
import json
import os
import pwd
import re
import secrets
import shutil
import signal
import sys
import threading
import time
import urllib.request
from pathlib import Path

import harness  # the tests' harness (tests/harness), on PYTHONPATH from scripts/demo

ROOT = Path(__file__).resolve().parent.parent

EXAMPLES = ROOT / "examples"
PAGE_FILES = {"regokfile": "regok.html", "regngfile": "regng.html",
              "delokfile": "delok.html", "delngfile": "delng.html"}
# List 1's further pages: the form it serves in form mode, and the page for
# a refused submission.
DEFENCE_FILES = {"formfile": "form.html", "refusedfile": "refused.html"}
FORM_URL = "/cgi-bin/porchlight.cgi?form=1&number=1"
CHALLENGE_URL = "/cgi-bin/porchlight.cgi?challenge=1&number=1"
# The ALTCHA widget that form.html loads, from the npm package that
# scripts/install-deps puts in tests/js (test-only: a site serves its own).
WIDGET_SCRIPT = ROOT / "tests" / "js" / "node_modules" / "altcha" / "dist" / "main" / \
    "altcha.i18n.min.js"
TOKEN_FIELD = re.compile(rb'<input type="hidden" name="token" value="([A-Za-z0-9_.-]+)">')
VISITOR = "demo-visitor@example.org"

# How long --once waits for the mail the program sends.
MAIL_WAIT = 60.0


def print_mail(mail):
    """Prints one received mail, decoded, to the terminal."""
    lines = [
        "",
        "---- mail received by the SMTP sink " + "-" * 28,
        "HELO:       %s" % mail.helo,
        "MAIL FROM:  <%s>" % mail.mail_from,
        "RCPT TO:    %s" % ", ".join("<%s>" % r for r in mail.rcpt_tos),
        "From:       %s" % mail.header("From"),
        "To:         %s" % mail.header("To"),
        "Subject:    %s" % mail.header("Subject"),
        "Date:       %s" % mail.header("Date"),
        "Body:",
    ]
    try:
        body = mail.body_text()
    except (LookupError, UnicodeDecodeError) as error:
        body = "(cannot decode the body: %s)\n" % error
    lines += ["    " + line for line in body.splitlines()]
    lines.append("-" * 64)
    print("\n".join(lines), flush=True)


def demo_store(sink_port, pages, state_dir, secret, origin):
    """The example store, with every list sent to the sink and the demo's
    copies of the pages; list 1's defences get the demo's state folder, a
    secret of its own and the demo server's origin."""
    lists = {}
    prefix = "HKEY_LOCAL_MACHINE\\" + harness.site.LIST_KEY_PREFIX
    store = harness.parse_store((EXAMPLES / "registry.reg").read_bytes())
    for key, values in store.items():
        if not key.startswith(prefix):
            continue
        values = dict(values)
        values["smtpaddress"] = "127.0.0.1"
        values["smtpport"] = sink_port
        for name, path in pages.items():
            if name in values:
                values[name] = str(path)
        if "formsecret" in values:
            values["formsecret"] = secret
            values["statedir"] = str(state_dir)
            values["allowedorigins"] = origin
        lists[key[len(prefix):]] = values
    return harness.render_store(lists)


def page_text(data):
    """The visible text of a Shift_JIS result page, for the terminal."""
    body = harness.split_cgi_response(data)[1].decode("shift_jis", "replace")
    body = re.sub(r"(?s)<head>.*?</head>", "", body)
    text = html.unescape(re.sub(r"<[^>]+>", "", body))
    return "\n".join("    " + line for line in text.splitlines() if line.strip())


def fetch_form(apache, lists):
    """Loads list 1's form in form mode and waits as a person would; returns
    the token it carries."""
    print("\n==== GET %s%s" % (apache.base_url, FORM_URL), flush=True)
    with urllib.request.urlopen(apache.base_url + FORM_URL, timeout=60) as answer:
        found = TOKEN_FIELD.findall(answer.read())
    if not found:
        return None
    token = found[0].decode()
    print("form with token %s; waiting as a visitor would" % token, flush=True)
    time.sleep(lists["1"]["tokenmindelay"] + 0.5)
    return token


def solve_challenge(apache):
    """Fetches list 1's challenge and solves it as the widget does (SHA-256
    of the salt and each number in turn); returns the widget's payload."""
    print("\n==== GET %s%s" % (apache.base_url, CHALLENGE_URL), flush=True)
    with urllib.request.urlopen(apache.base_url + CHALLENGE_URL, timeout=60) as answer:
        challenge = json.loads(answer.read())
    started = time.monotonic()
    for number in range(challenge["maxnumber"] + 1):
        text = ("%s%d" % (challenge["salt"], number)).encode()
        if hashlib.sha256(text).hexdigest() == challenge["challenge"]:
            break
    else:
        return None
    took = (time.monotonic() - started) * 1000
    print("challenge %s...: number %d found in %.0f ms" % (challenge["challenge"][:16], number,
                                                         took), flush=True)
    solution = {"algorithm": challenge["algorithm"], "challenge": challenge["challenge"],
                "number": number, "salt": challenge["salt"],
                "signature": challenge["signature"], "took": round(took, 1)}
    return base64.b64encode(json.dumps(solution, separators=(",", ":")).encode()).decode()


def submit_once(apache, sink, lists, number, choice, page, body, token=None, altcha=None):
    """Submits the form as a browser would; returns a list of problems."""
    fields = [("number", number), ("mailaddress", VISITOR), ("regordel", choice)]
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    if token is not None:
        fields += [("token", token), (lists[number]["honeypotfield"].decode(), "")]
        headers["Origin"] = apache.base_url
    if altcha is not None:
        fields.append(("altcha", altcha))
    print("\n==== POST %s/cgi-bin/porchlight.cgi  %s" % (
        apache.base_url, harness.form_body(fields).decode()), flush=True)
    before = len(sink.mails)
    request = urllib.request.Request(apache.base_url + "/cgi-bin/porchlight.cgi",
                                     data=harness.form_body(fields), headers=headers)
    with urllib.request.urlopen(request, timeout=120) as answer:
        response = harness.Response(answer.status, answer.getheaders(), answer.read())
    print("HTTP %d, Content-Type: %s" % (response.status, response.header("Content-Type")))
    print(page_text(b"\n\n" + response.body), flush=True)
    problems = []
    expected = harness.split_cgi_response(
        harness.expected_page_output((EXAMPLES / PAGE_FILES[page]).read_bytes()))[1]
    if response.status != 200 or response.body != expected:
        problems.append("list %s, %s: the page is not %s" % (number, choice, PAGE_FILES[page]))
    mails = sink.wait_for(before + 1, MAIL_WAIT)[before:]
    if len(mails) != 1:
        problems.append("list %s, %s: %d mails arrived, not 1" % (number, choice, len(mails)))
        return problems
    mail = mails[0]
    list_address = lists[number]["maillinglistaddress"].decode()
    checks = [
        (mail.mail_from == VISITOR, "envelope sender %r" % mail.mail_from),
        (mail.rcpt_tos == [list_address], "recipients %r" % mail.rcpt_tos),
        (VISITOR in (mail.header("From") or ""), "From %r" % mail.header("From")),
        (list_address in (mail.header("To") or ""), "To %r" % mail.header("To")),
        (mail.header("Subject") == "[command]", "Subject %r" % mail.header("Subject")),
        (mail.body_text().strip() == body, "body %r" % mail.body_text()),
    ]
    problems += ["list %s, %s: wrong %s" % (number, choice, what) for ok, what in checks
                 if not ok]
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--once", action="store_true")
    args = parser.parse_args()

    cgi = Path(args.build).resolve() / "porchlight.cgi"
    if not cgi.is_file():
        print("demo: %s was not built" % cgi, file=sys.stderr)
        return 1

    runtime = harness.RuntimeDir("porchlight-demo-")
    sink = apache = None
    try:
        cgi_copy = runtime.install_cgi(cgi)
        docroot = runtime.root / "docroot"
        for name in ("subscribe.html", "subscribe-euc.html"):
            shutil.copyfile(EXAMPLES / name, docroot / name)
            (docroot / name).chmod(0o644)
        shutil.copyfile(EXAMPLES / "subscribe.html", docroot / "index.html")
        (docroot / "index.html").chmod(0o644)
        if WIDGET_SCRIPT.is_file():
            js = runtime.subdir("docroot", "js")
            shutil.copyfile(WIDGET_SCRIPT, js / WIDGET_SCRIPT.name)
            (js / WIDGET_SCRIPT.name).chmod(0o644)
        pages_dir = runtime.subdir("pages")
        pages = {}
        for value, name in {**PAGE_FILES, **DEFENCE_FILES}.items():
            pages[value] = harness.write_file(pages_dir / name, (EXAMPLES / name).read_bytes())
        # The limits' state: a folder only the web server's account writes.
        state_dir = runtime.subdir("state")
        user = harness.cgi_user()
        if user is not None:
            entry = pwd.getpwnam(user)
            os.chown(state_dir, entry.pw_uid, entry.pw_gid)
        secret = secrets.token_urlsafe(32)

        sink = harness.MailSink(on_mail=None if args.once else print_mail).start()
        store_path = runtime.root / "registry.reg"
        harness.write_file(store_path, demo_store(sink.port, pages, state_dir, secret, ""))
        apache = harness.Apache(runtime, cgi_copy, store_path, docroot=docroot).start()
        # The origin is known once Apache has its port.
        harness.write_file(store_path, demo_store(sink.port, pages, state_dir, secret,
                                                  apache.base_url))
        lists = {key.rsplit("\\", 1)[1]: values for key, values in
                 harness.parse_store(store_path.read_bytes()).items()}

        print("Porchlight demo")
        print("  runtime folder:   %s" % runtime.root)
        print("  settings store:   %s" % store_path)
        print("  SMTP sink:        127.0.0.1:%d (prints every mail)" % sink.port)
        print("  Apache httpd:     pid %d, error log %s" % (apache.process.pid,
                                                          apache.error_log))
        print("")
        print("Open the form:      %s%s" % (apache.base_url, FORM_URL))
        print("                    (list 1 defended: form mode, token, challenge, origin, "
              "limits)")
        if not WIDGET_SCRIPT.is_file():
            print("                    (the challenge's widget is missing: run "
                  "scripts/install-deps)")
        print("Static form:        %s/" % apache.base_url)
        print("EUC-JP copy:        %s/subscribe-euc.html" % apache.base_url, flush=True)

        if args.once:
            token = fetch_form(apache, lists)
            if token is None:
                print("\ndemo: FAILED\n  the form-mode page carries no token", flush=True)
                return 1
            altcha = solve_challenge(apache)
            if altcha is None:
                print("\ndemo: FAILED\n  no number solves the challenge", flush=True)
                return 1
            problems = submit_once(apache, sink, lists, "1", "reg", "regokfile", "join", token,
                                   altcha)
            for mail in sink.mails:
                print_mail(mail)
            seen = len(sink.mails)
            problems += submit_once(apache, sink, lists, "2", "del", "delokfile", "bye")
            for mail in sink.mails[seen:]:
                print_mail(mail)
            if problems:
                print("\ndemo: FAILED\n  " + "\n  ".join(problems), flush=True)
                print(apache.read_error_log()[-2000:])
                return 1
            print("\ndemo: the page and the mail are right", flush=True)
            return 0

        print("\nPress Ctrl-C to stop.", flush=True)
        stop = threading.Event()
        # Set explicitly: a shell may start the demo with SIGINT ignored.
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, lambda *_: stop.set())
        while not stop.wait(3600):
            pass
        print("\nstopping", flush=True)
        return 0
    finally:
        if apache is not None:
            apache.stop()
        if sink is not None:
            sink.stop()
        runtime.remove()


if __name__ == "__main__":
    sys.exit(main())
