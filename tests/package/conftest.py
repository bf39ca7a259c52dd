"""Fixtures of the package test: the end-to-end harness of tests/e2e
(Apache httpd, the aiosmtpd sink) and the stop-on-SIGTERM hook that lets
the test purge the package when CTest times it out."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from harness.fixtures import mail_sink, pytest_configure  # noqa: E402, F401
