"""The challenge protocol against altcha-lib, the widget's own server
library (npm, test-only; tests/js/), in both directions: the library solves
the program's challenges and verifies the program's signatures, and the
program verifies solutions of challenges the library made. The program's
side runs through build/tests/guard_challenge, the same guard code that
porchlight.cgi uses.

altcha-lib needs Node.js 20 or later; Debian 12's own nodejs is 18. With an
older node the tests fail and say so plainly.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import time

import pytest

import harness

SECRET = "a-list-secret-of-at-least-32-bytes!!"
OTHER_SECRET = "another-secret-of-at-least-32-bytes!"
JS_DIR = harness.REPO_ROOT / "tests" / "js"
SCRIPT = JS_DIR / "altcha_lib.mjs"
# Small enough that each solve takes milliseconds.
COST = 5000
MAX_AGE = 600


@pytest.fixture(scope="module")
def node():
    path = shutil.which("node")
    if path is None:
        harness.missing("node is missing: run scripts/install-deps")
    version = subprocess.run([path, "--version"], capture_output=True, text=True).stdout.strip()
    major = int(re.match(r"v(\d+)", version).group(1))
    if major < 20:
        pytest.fail("altcha-lib needs Node.js 20 or later, and %s is %s (Debian 12's own "
                    "nodejs is 18): install a Node.js 20 or later" % (path, version))
    if not (JS_DIR / "node_modules" / "altcha-lib" / "package.json").is_file():
        harness.missing("altcha-lib is not installed in %s: run scripts/install-deps" % JS_DIR)
    return path


@pytest.fixture(scope="module")
def tool():
    path = harness.build_dir() / "tests" / "guard_challenge"
    if not os.access(path, os.X_OK):
        harness.missing("%s is not built" % path)
    return str(path)


def library(node, *args):
    done = subprocess.run([node, str(SCRIPT), *map(str, args)], cwd=JS_DIR,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def program_issue(tool, list_number, expires, cost=COST):
    done = subprocess.run([tool, "issue", SECRET, list_number, str(expires), str(cost)],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


def program_verify(tool, payload, list_number="1", now=None, secret=SECRET):
    now = int(time.time()) if now is None else now
    done = subprocess.run([tool, "verify", secret, list_number, str(now), str(MAX_AGE), payload],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


def edit(payload, **changes):
    """The payload with some of its values changed, written as the widget
    writes it."""
    data = json.loads(base64.b64decode(payload))
    data.update(changes)
    return base64.b64encode(json.dumps(data, separators=(",", ":")).encode()).decode()


def test_library_solves_the_programs_challenge_and_verifies_its_signature(node, tool):
    expires = int(time.time()) + MAX_AGE
    challenge = program_issue(tool, "1", expires)
    parsed = json.loads(challenge)
    assert parsed["algorithm"] == "SHA-256" and parsed["maxnumber"] == COST
    assert re.fullmatch(r"[0-9a-f]{24}\?expires=%d&list=1&" % expires, parsed["salt"])
    payload = library(node, "solve", challenge)
    # altcha-lib checks the program's MAC and the expiry in the salt.
    assert library(node, "verify", SECRET, payload) == "true"
    assert library(node, "verify", OTHER_SECRET, payload) == "false"
    assert program_verify(tool, payload) == "valid"
    assert program_verify(tool, payload, list_number="2") == "forged"


def test_library_and_program_refuse_the_same_changed_payloads(node, tool):
    challenge = program_issue(tool, "1", int(time.time()) + MAX_AGE)
    payload = library(node, "solve", challenge)
    number = json.loads(base64.b64decode(payload))["number"]
    salt = json.loads(challenge)["salt"]
    later = salt.replace("expires=", "expires=9")
    # The random part's first hex digit, changed whatever it was.
    other_random = ("e" if salt[0] == "f" else "f") + salt[1:]
    rows = [
        ("another number", edit(payload, number=number + 1)),
        ("a later expiry", edit(payload, salt=later)),
        ("another random part", edit(payload, salt=other_random)),
        ("another signature", edit(payload, signature="0" * 64)),
    ]
    for name, changed in rows:
        assert library(node, "verify", SECRET, changed) == "false", name
        assert program_verify(tool, changed) == "forged", name


def test_program_verifies_the_librarys_challenges(node, tool):
    now = int(time.time())
    challenge = library(node, "create", SECRET, "1", now + MAX_AGE, COST)
    # The library writes the list before the expiry; the program takes
    # either order.
    assert re.fullmatch(r"[0-9a-f]{24}\?list=1&expires=%d&" % (now + MAX_AGE),
                        json.loads(challenge)["salt"])
    payload = library(node, "solve", challenge)
    assert program_verify(tool, payload) == "valid"
    assert program_verify(tool, payload, secret=OTHER_SECRET) == "forged"
    assert program_verify(tool, payload, list_number="2") == "forged"
    assert program_verify(tool, payload, now=now + MAX_AGE + 1) == "expired"


@pytest.mark.parametrize("name,args,verdict", [
    ("another list's", ("2", +MAX_AGE, ""), "forged"),
    ("without expiry", ("1", +MAX_AGE, "noexpiry"), "malformed"),
    ("living longer than the list allows", ("1", 10 * MAX_AGE, ""), "expired"),
    ("expired", ("1", -1, ""), "expired"),
])
def test_program_refuses_the_librarys_other_challenges(node, tool, name, args, verdict):
    list_number, lifetime, flag = args
    now = int(time.time())
    extra = [flag] if flag else []
    challenge = library(node, "create", SECRET, list_number, now + lifetime, COST, *extra)
    payload = library(node, "solve", challenge)
    assert program_verify(tool, payload, now=now) == verdict, name
