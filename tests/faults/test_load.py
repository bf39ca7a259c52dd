"""A bounded load under Apache: every response is the success page and
every subscription's mail arrives exactly once (bench/load runs the full
size and reports the figures)."""

import importlib.util
import os
from pathlib import Path

SOURCE = Path(os.environ.get("PORCHLIGHT_SOURCE", Path(__file__).resolve().parents[2]))


def _load_module():
    module_spec = importlib.util.spec_from_file_location("porchlight_load",
                                                  SOURCE / "bench" / "load" / "load.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def test_500_subscriptions_at_concurrency_50(cgi_binary):
    load = _load_module()
    figures, problems = load.run_load(500, 50, cgi_binary, limit_s=300)
    assert problems == [], figures
    assert figures["mails"] == figures["distinct_senders"] == 500
