"""Fixtures of the tests against real list servers (Mailman 3, mlmmj).

The program runs as a bare CGI process with a settings store in a
temporary folder; its SMTP server is a relay (harness.relay) that hands
each mail to the list server, and the list server's own mail goes to
Debian's aiosmtpd (the sink), where the test reads it as the visitor
would.

Environment: PORCHLIGHT_BUILD names the build folder (default
<repo>/build). When PORCHLIGHT_E2E_REQUIRE_CGI=1 (CTest sets it) a missing
porchlight.cgi or list server fails the tests instead of skipping them.
"""

import re

import pytest

import harness
from harness import mailman, mlmmj
from harness.fixtures import mail_sink, pytest_configure  # noqa: F401
from harness.relay import Relay


def _folder_name(request):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)[:100]


@pytest.fixture(scope="session")
def runtime():
    path = harness.cgi_binary()
    if path is None:
        harness.missing("%s/porchlight.cgi is not built" % harness.build_dir())
    folder = harness.RuntimeDir("porchlight-lists-")
    folder.install_cgi(path)
    yield folder
    folder.remove()


@pytest.fixture
def site(request, runtime):
    """This test's page folder and settings store."""
    folder = runtime.subdir("cases", _folder_name(request))
    return harness.Site(folder / "registry.reg", folder)


@pytest.fixture
def web(site, runtime):
    """The program as a bare CGI process, reading this test's store."""
    return harness.DirectCgi(runtime.root / "cgi-bin" / "porchlight.cgi", site.store_path)


@pytest.fixture(scope="session")
def mailman_install(runtime):
    """Debian's mailman3 unpacked with its environment, once per session."""
    try:
        return mailman.make_install(runtime.subdir("mailman-install"))
    except mailman.MailmanMissing as error:
        harness.missing(str(error))


@pytest.fixture
def mailman_server(request, runtime, mailman_install, mail_sink):
    """A Mailman instance of this test's own, sending to mail_sink."""
    server = mailman.Mailman(mailman_install, runtime.subdir("mailman", _folder_name(request)),
                             mail_sink.port)
    server.start()
    yield server
    server.stop()


@pytest.fixture
def mlmmj_list(request, runtime, mail_sink):
    """A list folder of this test's own, test@example.com, sending to mail_sink."""
    if not (mlmmj.BIN / "mlmmj-receive").exists():
        harness.missing("mlmmj is not installed: run scripts/install-deps")
    return mlmmj.MlmmjList(runtime.subdir("mlmmj", _folder_name(request)), "test@example.com",
                           mail_sink.port).make()


@pytest.fixture
def relay():
    """Factory: relay(deliver) starts a Relay; all stop at teardown."""
    made = []

    def make(deliver):
        server = Relay(deliver).start()
        made.append(server)
        return server

    yield make
    for server in made:
        server.stop()
