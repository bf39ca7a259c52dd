"""Fixtures of the package test: the aiosmtpd sink of the shared harness
(tests/harness) and its stop-on-SIGTERM hook, which lets the test purge
the package when CTest times it out."""

from harness.fixtures import mail_sink, pytest_configure  # noqa: F401
