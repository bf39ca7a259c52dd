"""Fixtures and hooks shared by the conftest files of the server tests.

A conftest imports the ones it wants into its own namespace; pytest then
finds them there as if they were written in it.
"""

import signal

import pytest

from .smtp import MailSink, ScriptedSmtp


def _interrupt(signum, frame):
    raise KeyboardInterrupt("terminated by signal %d" % signum)


def pytest_configure(config):
    # A SIGTERM (a time-out of the test driver) unwinds like Ctrl-C, so the
    # fixtures still stop every server they started.
    signal.signal(signal.SIGTERM, _interrupt)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Adds the error log of a failed test's "web" runner to its report."""
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        server = getattr(item, "funcargs", {}).get("web")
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
