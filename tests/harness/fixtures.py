"""Fixtures and hooks shared by every pytest tree below tests/, loaded as a
plugin by tests/conftest.py.

The web fixtures: cgi_binary (the built program), runtime (a 0755 folder
with a copy of it in cgi-bin), store_path (the settings store every runner
of the session reads), servers (web servers started on first use), web
(this test's runner; a conftest parametrizes it with the runner names
"apache", "apache-prefork", "lighttpd" or "direct") and site (this test's
page folder and the emptied store).
"""

import re
import shutil
import signal

import pytest

from .paths import RuntimeDir, build_program
from .site import Site
from .smtp import MailSink, ScriptedSmtp
from .web import Apache, DirectCgi, Lighttpd

# The funcargs whose servers' error logs a failed test's report shows.
LOGGED_SERVERS = ("web", "apache")


def _interrupt(signum, frame):
    raise KeyboardInterrupt("terminated by signal %d" % signum)


def pytest_configure(config):
    # A SIGTERM (a time-out of the test driver) unwinds like Ctrl-C, so the
    # fixtures still stop every server they started.
    signal.signal(signal.SIGTERM, _interrupt)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Adds the error log of a failed test's web server to its report."""
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        funcargs = getattr(item, "funcargs", {})
        for name in LOGGED_SERVERS:
            server = funcargs.get(name)
            if server is not None:
                log = server.read_error_log()
                if log:
                    report.sections.append(("%s error log" % server.name, log[-4000:]))


@pytest.fixture
def mail_sink():
    """Debian's aiosmtpd on a loopback port, recording each mail."""
    with MailSink() as sink:
        yield sink


@pytest.fixture
def scripted_smtp():
    """Factory: scripted_smtp(replies) starts a ScriptedSmtp; all stop at teardown."""
    made = []

    def make(replies=None):
        server = ScriptedSmtp(replies).start()
        made.append(server)
        return server

    yield make
    for server in made:
        server.stop()


@pytest.fixture(scope="session")
def cgi_binary():
    """Path of the built program (skips, or fails under CTest, when absent)."""
    return build_program("porchlight.cgi")


@pytest.fixture(scope="session")
def runtime(cgi_binary):
    """The session's 0755 runtime folder, with a copy of the program in cgi-bin."""
    folder = RuntimeDir("porchlight-web-")
    folder.install_cgi(cgi_binary)
    yield folder
    folder.remove()


@pytest.fixture(scope="session")
def store_path(runtime):
    """The settings store every runner of the session is pointed at."""
    return runtime.root / "registry.reg"


@pytest.fixture(scope="session")
def servers(runtime, store_path):
    """get(name): the runner of that name, started on first use; all stop at
    the end of the session."""
    started = {}
    cgi = runtime.root / "cgi-bin" / "porchlight.cgi"

    def get(name):
        if name not in started:
            if name == "apache":
                server = Apache(runtime, cgi, store_path, cgi_module="cgid")
            elif name == "apache-prefork":
                server = Apache(runtime, cgi, store_path, cgi_module="cgi", name="apache-prefork")
            elif name == "lighttpd":
                server = Lighttpd(runtime, cgi, store_path)
            elif name == "direct":
                server = DirectCgi(cgi, store_path)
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
    """This test's 0755 page folder, emptied, and the (emptied) settings store."""
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)[:100]
    folder = runtime.subdir("cases", name)
    for child in folder.iterdir():
        if child.is_dir():
            shutil.rmtree(child)
        else:
            child.unlink()
    result = Site(store_path, folder)
    result.remove_store()
    yield result
    result.remove_store()
