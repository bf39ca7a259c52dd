"""Fixtures of the shipping tests: the example site under Apache httpd, a
headless browser, and the programs of the build.

The web servers, the aiosmtpd sink and the example site come from the
shared harness (tests/harness). PORCHLIGHT_BUILD names the build
folder; when PORCHLIGHT_E2E_REQUIRE_CGI=1 (CTest sets it) a missing program
or test tool fails the tests instead of skipping them.
"""

import os

import pytest

import harness
from harness.examples import ExampleSite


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
        harness.missing("%s is missing: run scripts/install-deps" % harness.web.APACHE_BINARY)
    runtime = example_site.runtime
    server = harness.Apache(runtime, runtime.root / "cgi-bin" / "porchlight.cgi",
                            example_site.store_path, cgi_module="cgid",
                            docroot=example_site.docroot)
    server.start()
    yield server
    server.stop()
