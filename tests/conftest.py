"""Every pytest tree below tests/ shares the harness's fixtures and hooks
(tests/harness/fixtures.py): the web runners, the page folder and store,
the SMTP servers, and a SIGTERM that unwinds them all."""

pytest_plugins = ["harness.fixtures"]
