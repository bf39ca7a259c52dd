"""Fixtures of the end-to-end tests.

Runners (the "web" fixture, parametrized): "apache" (httpd, event MPM,
mod_cgid), "apache-prefork" (prefork MPM, mod_cgi; only when asked for),
"lighttpd" (mod_cgi) and "direct" (the program run as a CGI process
without a web server, to see its exact output and exit status). Select
with --runner NAME (repeatable); --runner none selects the tests that use
no runner.

Environment: PORCHLIGHT_BUILD names the build folder (default <repo>/build).
When PORCHLIGHT_E2E_REQUIRE_CGI=1 (CTest sets it) a missing porchlight.cgi
fails the tests instead of skipping them.
"""

import os
import re

import pytest

import harness
from harness.fixtures import (  # noqa: F401
    mail_sink,
    pytest_configure,
    pytest_runtest_makereport,
    scripted_smtp,
)

DEFAULT_RUNNERS = ("apache", "lighttpd", "direct")
ALL_RUNNERS = DEFAULT_RUNNERS + ("apache-prefork",)


def pytest_addoption(parser):
    parser.addoption("--runner", action="append", default=[],
                     choices=ALL_RUNNERS + ("none",),
                     help="run the tests under this runner only (repeatable)")


def _selected(config):
    return config.getoption("--runner") or list(DEFAULT_RUNNERS) + ["none"]


def pytest_generate_tests(metafunc):
    if "web" in metafunc.fixturenames:
        runners = [r for r in _selected(metafunc.config) if r != "none"]
        metafunc.parametrize("web", runners, indirect=True)


def pytest_collection_modifyitems(config, items):
    selected = _selected(config)
    runners = [r for r in selected if r != "none"]
    keep, drop = [], []
    for item in items:
        uses_web = "web" in getattr(item, "fixturenames", ())
        wanted = bool(runners) if uses_web else "none" in selected
        (keep if wanted else drop).append(item)
    if drop:
        config.hook.pytest_deselected(items=drop)
        items[:] = keep


def _missing_cgi():
    message = ("%s/porchlight.cgi is not built: build it (cmake --build build) "
               "to run the end-to-end tests" % harness.build_dir())
    if os.environ.get("PORCHLIGHT_E2E_REQUIRE_CGI") == "1":
        pytest.fail(message)
    pytest.skip(message)


@pytest.fixture(scope="session")
def cgi_binary():
    """Path of the built program (skips, or fails under CTest, when absent)."""
    path = harness.cgi_binary()
    if path is None:
        _missing_cgi()
    return path


@pytest.fixture(scope="session")
def runtime(cgi_binary):
    """The session's 0755 runtime folder, with a copy of the program in cgi-bin."""
    folder = harness.RuntimeDir("porchlight-e2e-")
    folder.install_cgi(cgi_binary)
    yield folder
    folder.remove()


@pytest.fixture(scope="session")
def store_path(runtime):
    """The settings store every runner of the session is pointed at."""
    return runtime.root / "registry.reg"


@pytest.fixture(scope="session")
def servers(runtime, store_path):
    """Web servers started on first use and stopped at the end of the session."""
    started = {}
    cgi = runtime.root / "cgi-bin" / "porchlight.cgi"

    def get(name):
        if name not in started:
            if name == "apache":
                server = harness.Apache(runtime, cgi, store_path, cgi_module="cgid")
            elif name == "apache-prefork":
                server = harness.Apache(runtime, cgi, store_path, cgi_module="cgi",
                                        name="apache-prefork")
            elif name == "lighttpd":
                server = harness.Lighttpd(runtime, cgi, store_path)
            elif name == "direct":
                server = harness.DirectCgi(cgi, store_path)
            else:
                raise ValueError(name)
            started[name] = server.start()
        return started[name]

    yield get
    for server in started.values():
        server.stop()


@pytest.fixture
def web(request, servers):
    """The runner of this test: an object with submit(fields=..., body=...)."""
    return servers(request.param)


@pytest.fixture
def site(request, runtime, store_path):
    """This test's page folder and the (emptied) settings store."""
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)[:100]
    folder = runtime.subdir("cases", name)
    for child in folder.iterdir():
        child.unlink()
    result = harness.Site(store_path, folder)
    result.remove_store()
    yield result
    result.remove_store()
