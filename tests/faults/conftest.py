"""Fixtures of the fault and hostile-input tests.

The servers and helpers come from the shared harness (tests/harness). A
test module names the runners it is played under in RUNNERS; the "web"
fixture is parametrized over them: "apache" (event MPM, mod_cgid),
"lighttpd" (mod_cgi) and "direct" (the program as a bare CGI process).

Environment: PORCHLIGHT_BUILD names the build folder (default
<repo>/build). When PORCHLIGHT_E2E_REQUIRE_CGI=1 (CTest sets it) a missing
porchlight.cgi fails the tests instead of skipping them.
"""

import os
import re
import shutil

import pytest

import harness
from harness.fixtures import (  # noqa: F401
    mail_sink,
    pytest_configure,
    pytest_runtest_makereport,
    scripted_smtp,
)

DEFAULT_RUNNERS = ("apache", "lighttpd")


def pytest_generate_tests(metafunc):
    if "web" in metafunc.fixturenames:
        runners = getattr(metafunc.module, "RUNNERS", DEFAULT_RUNNERS)
        metafunc.parametrize("web", runners, indirect=True)


@pytest.fixture(scope="session")
def cgi_binary():
    path = harness.cgi_binary()
    if path is None:
        message = "%s/porchlight.cgi is not built" % harness.build_dir()
        if os.environ.get("PORCHLIGHT_E2E_REQUIRE_CGI") == "1":
            pytest.fail(message)
        pytest.skip(message)
    return path


@pytest.fixture(scope="session")
def runtime(cgi_binary):
    folder = harness.RuntimeDir("porchlight-faults-")
    folder.install_cgi(cgi_binary)
    yield folder
    folder.remove()


@pytest.fixture(scope="session")
def store_path(runtime):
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
    return servers(request.param)


@pytest.fixture
def site(request, runtime, store_path):
    """This test's 0755 page folder and the (emptied) settings store."""
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)[:100]
    folder = runtime.subdir("cases", name)
    for child in folder.iterdir():
        if child.is_dir():
            shutil.rmtree(child)
        else:
            child.unlink()
    result = harness.Site(store_path, folder)
    result.remove_store()
    yield result
    result.remove_store()
