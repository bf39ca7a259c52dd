"""A bounded load under Apache: every response is the success page and
every subscription's mail arrives exactly once (bench/load runs the full
size and reports the figures)."""

import os
import runpy
from pathlib import Path

SOURCE = Path(os.environ.get("PORCHLIGHT_SOURCE", Path(__file__).resolve().parents[2]))


def test_500_subscriptions_at_concurrency_50(cgi_binary):
    run_load = runpy.run_path(str(SOURCE / "bench" / "load" / "load.py"))["run_load"]
    # A keep-alive connection the server closed before it answered is the
    # web server's business; the exactly-once checks below still catch a
    # retried request that had already sent its mail.
    figures, problems = run_load(500, 50, cgi_binary, log=print, limit_s=300,
                                 reconnects_allowed=True)
    assert problems == [], figures
    assert figures["mails"] == figures["distinct_senders"] == 500
