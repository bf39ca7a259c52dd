"""Fixtures of the shipping tests: the example site under Apache httpd, a
headless browser, and the programs of the build.

These tests reuse the end-to-end harness of tests/e2e (web servers, the
aiosmtpd sink, the scripted SMTP server). PORCHLIGHT_BUILD names the build
folder; when PORCHLIGHT_E2E_REQUIRE_CGI=1 (CTest sets it) a missing program
or test tool fails the tests instead of skipping them.
"""

import os
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

import harness  # noqa: E402
from harness.fixtures import mail_sink  # noqa: E402, F401

EXAMPLES = harness.REPO_ROOT / "examples"

# The two form pages, served as static files at the root of the site.
FORM_PAGES = ("subscribe.html", "subscribe-euc.html")

# Page value of the store -> file of the example site.
RESULT_FILES = {"regokfile": "regok.html", "regngfile": "regng.html",
                "delokfile": "delok.html", "delngfile": "delng.html"}

LIST_PREFIX = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\"


def required():
    """True when a missing tool is a failure rather than a reason to skip."""
    return os.environ.get("PORCHLIGHT_E2E_REQUIRE_CGI") == "1"


def missing(message):
    """Fails (under CTest) or skips the test with message."""
    if required():
        pytest.fail(message, pytrace=False)
    pytest.skip(message)


def build_program(name):
    """Path of a program of the build folder; fails or skips when absent."""
    path = harness.build_dir() / name
    if not (path.is_file() and os.access(path, os.X_OK)):
        missing("%s is not built: build it (cmake --build %s) to run this test"
                % (path, harness.build_dir()))
    return path


def artifacts_dir(*parts):
    """A folder under <build>/artifacts for files a person looks at later."""
    path = harness.build_dir().joinpath("artifacts", *parts)
    path.mkdir(parents=True, exist_ok=True)
    return path


def example_lists():
    """{list number: {value name: value}} of the example settings store."""
    store = harness.parse_store((EXAMPLES / "registry.reg").read_bytes())
    return {key[len(LIST_PREFIX):]: values for key, values in store.items()
            if key.startswith(LIST_PREFIX)}


class ExampleSite:
    """The example site laid out in a 0755 runtime folder.

    docroot/ holds the two form pages, pages/ the four result pages, and
    registry.reg is the example store with its page paths pointed at
    pages/ and its SMTP server at what the test says.
    """

    def __init__(self, runtime):
        self.runtime = runtime
        self.docroot = runtime.subdir("docroot")
        self.pages = runtime.subdir("pages")
        self.store_path = runtime.root / "registry.reg"
        for name in FORM_PAGES:
            harness.write_file(self.docroot / name, (EXAMPLES / name).read_bytes())
        for name in RESULT_FILES.values():
            harness.write_file(self.pages / name, (EXAMPLES / name).read_bytes())

    def page_bytes(self, value_name):
        return (self.pages / RESULT_FILES[value_name]).read_bytes()

    def write_store(self, servers):
        """Writes the example store; servers maps a list number to its
        (smtp host, smtp port). Returns {number: values written}."""
        lists = example_lists()
        for number, values in lists.items():
            host, port = servers[number]
            values["smtpaddress"] = host
            values["smtpport"] = port
            for name, file_name in RESULT_FILES.items():
                values[name] = str(self.pages / file_name)
        data = harness.render_store(lists)
        tmp = self.store_path.with_name(self.store_path.name + ".new")
        harness.write_file(tmp, data)
        os.replace(tmp, self.store_path)
        return lists


@pytest.fixture(scope="session")
def cgi_binary():
    return build_program("porchlight.cgi")


@pytest.fixture(scope="session")
def example_site(cgi_binary):
    runtime = harness.RuntimeDir("porchlight-ship-")
    runtime.install_cgi(cgi_binary)
    site = ExampleSite(runtime)
    yield site
    runtime.remove()


@pytest.fixture(scope="session")
def apache(example_site):
    """Apache httpd (mod_cgid) serving the forms at / and the program at
    /cgi-bin/porchlight.cgi, pointed at the example store."""
    if not os.access(harness.web.APACHE_BINARY, os.X_OK):
        missing("%s is missing: run scripts/install-deps" % harness.web.APACHE_BINARY)
    runtime = example_site.runtime
    server = harness.Apache(runtime, runtime.root / "cgi-bin" / "porchlight.cgi",
                            example_site.store_path, cgi_module="cgid",
                            docroot=example_site.docroot)
    server.start()
    yield server
    server.stop()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        server = getattr(item, "funcargs", {}).get("apache")
        if server is not None:
            log = server.read_error_log()
            if log:
                report.sections.append(("apache error log", log[-4000:]))


def which_or_missing(path):
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        found = shutil.which(os.path.basename(path))
        if found is None:
            missing("%s is missing: run scripts/install-deps" % path)
        return found
    return path
