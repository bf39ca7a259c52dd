"""A bounded load on porchlight.cgi under Apache httpd, mail to aiosmtpd.

run_load(requests, concurrency) starts a private Apache (event MPM,
mod_cgid, limits raised for the concurrency) and Debian's aiosmtpd on
loopback ports, sends the requests with wrk (one connection per thread,
each request a subscription with an address of its own), checks that
every response is the success page and that the sink received each
address exactly once, and returns the figures.
"""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import harness  # tests/harness, on PYTHONPATH from bench/load/run (or pytest)


LUA = Path(__file__).resolve().parent / "requests.lua"

# Upper bound on the whole wrk run; the run ends as soon as every thread
# has its answers.
RUN_LIMIT_S = 600


class LoadApache(harness.Apache):
    """The harness's Apache with worker and queue limits above the load."""

    def __init__(self, *args, concurrency=100, **kwargs):
        super().__init__(*args, **kwargs)
        self.concurrency = concurrency

    def write_config(self):
        conf = super().write_config()
        # The event MPM closes a child's idle keep-alive connections when all
        # of that child's workers are busy, and the accept lottery can give
        # one child most of the connections; wrk then sees a read error and
        # reconnects. A child with twice the connections in threads never
        # runs out of workers.
        threads = 2 * self.concurrency
        servers = 2
        extra = [
            "StartServers %d" % servers,
            "ServerLimit %d" % servers,
            "ThreadsPerChild %d" % threads,
            "ThreadLimit %d" % threads,
            "MaxRequestWorkers %d" % (servers * threads),
            "MinSpareThreads %d" % threads,
            "MaxSpareThreads %d" % (servers * threads),
            "ListenBackLog 1024",
            "MaxConnectionsPerChild 0",
            "KeepAlive On",
            "MaxKeepAliveRequests 0",
            "KeepAliveTimeout 60",
        ]
        with open(conf, "a") as f:
            f.write("\n".join(extra) + "\n")
        return conf


def _run_wrk(command, env, threads, limit_s):
    """Runs wrk until every thread reported done, then interrupts it.

    Returns (stdout, stderr, seconds from start to the last thread done,
    or None when wrk ended before that).
    """
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    out = []
    done = 0
    elapsed = None
    try:
        for line in process.stdout:
            out.append(line)
            if line.strip() == "porchlight-thread-done":
                done += 1
                if done == threads:
                    elapsed = time.monotonic() - start
                    process.send_signal(signal.SIGINT)
        process.wait(limit_s)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return "".join(out), process.stderr.read(), elapsed


def expected_addresses(requests, threads):
    out = set()
    for thread in range(1, threads + 1):
        share = requests // threads + (1 if thread <= requests % threads else 0)
        out.update("load-%d-%d@example.org" % (thread, n) for n in range(1, share + 1))
    return out


def run_load(requests, concurrency, cgi=None, log=None, cgi_env=None, limit_s=RUN_LIMIT_S,
             reconnects_allowed=False):
    """Runs the load; returns a dict of figures and a list of problems.

    cgi_env: further variables Apache gives the program (SetEnv), for
    experiments such as a preloaded library. limit_s bounds the wrk run.
    reconnects_allowed: a connection the server closed before it answered
    (wrk's connect, read and write errors; wrk reconnects and sends the
    same address again) is no problem as long as every answer is the
    success page and every address arrives exactly once. Status errors and
    timeouts always are.
    """
    log = log or (lambda text: None)
    cgi = Path(cgi) if cgi else harness.cgi_binary()
    if cgi is None:
        raise RuntimeError("porchlight.cgi is not built (%s)" % harness.build_dir())
    runtime = harness.RuntimeDir("porchlight-load-")
    sink = apache = None
    try:
        installed = runtime.install_cgi(cgi)
        site = harness.Site(runtime.root / "registry.reg", runtime.subdir("pages"))
        sink = harness.MailSink().start()
        pages = site.write_pages()
        site.write_store({"1": harness.list_settings(sink.port, pages)})
        apache = LoadApache(runtime, installed, site.store_path, cgi_module="cgid",
                            concurrency=concurrency, extra_env=cgi_env).start()
        env = dict(os.environ,
                   PORCHLIGHT_LOAD_REQUESTS=str(requests),
                   PORCHLIGHT_LOAD_THREADS=str(concurrency),
                   PORCHLIGHT_LOAD_EXPECTED=site.expected_body("regokfile").decode("ascii"))
        command = ["wrk", "-t%d" % concurrency, "-c%d" % concurrency,
                   "-d%ds" % limit_s, "--timeout", "120s", "-s", str(LUA),
                   apache.base_url + harness.web.CGI_PATH]
        log("$ " + " ".join(command))
        out, err, elapsed = _run_wrk(command, env, concurrency, limit_s)
        log(out.strip())
        figures = None
        for line in out.splitlines():
            if line.startswith("porchlight-load "):
                figures = json.loads(line[len("porchlight-load "):])
        problems = []
        if figures is None or elapsed is None:
            problems.append("wrk failed: %s" % err.strip())
            return figures or {}, problems
        mails = sink.wait_for(requests)
        senders = [m.mail_from for m in mails]
        figures["mails"] = len(mails)
        figures["distinct_senders"] = len(set(senders))
        figures["elapsed_s"] = elapsed
        figures["throughput_rps"] = requests / elapsed
        figures["cores"] = os.cpu_count()
        for name in ("answered", "good"):
            if figures[name] != requests:
                problems.append("%s: %d of %d" % (name, figures[name], requests))
        socket_errors = (figures["connect_errors"] + figures["read_errors"]
                         + figures["write_errors"])
        if socket_errors:
            log("%d connections closed before an answer (connect %d, read %d, write %d)"
                % (socket_errors, figures["connect_errors"], figures["read_errors"],
                   figures["write_errors"]))
        counted = figures["status_errors"] + figures["timeouts"]
        if not reconnects_allowed:
            counted += socket_errors
        if figures["bad"] or counted:
            problems.append("%d responses other than the success page; errors: connect %d, "
                            "read %d, write %d, status %d, timeout %d"
                            % (figures["bad"], figures["connect_errors"],
                               figures["read_errors"], figures["write_errors"],
                               figures["status_errors"], figures["timeouts"]))
        if len(mails) != requests:
            problems.append("the sink received %d mails for %d requests"
                            % (len(mails), requests))
        if set(senders) != expected_addresses(requests, concurrency) or \
                len(set(senders)) != len(senders):
            problems.append("the senders are not each address exactly once")
        bodies = {m.body_text() for m in mails}
        if bodies - {"join\r\n"}:
            problems.append("unexpected mail bodies %r" % sorted(bodies)[:5])
        return figures, problems
    finally:
        if apache is not None:
            if apache.read_error_log().count("error") and log:
                log(apache.read_error_log()[-2000:])
            apache.stop()
        if sink is not None:
            sink.stop()
        runtime.remove()


def main(argv):
    import argparse

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=5000)
    parser.add_argument("--concurrency", type=int, default=100)
    parser.add_argument("--cgi", help="porchlight.cgi to run (default: the build's)")
    parser.add_argument("--cgi-env", action="append", default=[], metavar="NAME=VALUE",
                        help="a further variable for the program (repeatable)")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args(argv)
    cgi_env = dict(item.split("=", 1) for item in args.cgi_env)
    figures, problems = run_load(args.requests, args.concurrency, args.cgi, log=print,
                                 cgi_env=cgi_env)
    print("requests %d, concurrency %d, %d cores" % (args.requests, args.concurrency,
                                                    os.cpu_count()))
    if figures.get("duration_us"):
        print("latency p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms" % (
            figures["p50_us"] / 1e3, figures["p90_us"] / 1e3, figures["p99_us"] / 1e3,
            figures["max_us"] / 1e3))
        print("throughput %.0f requests/s over %.2f s; mails %d, distinct senders %d" % (
            figures["throughput_rps"], figures["elapsed_s"], figures.get("mails", 0),
            figures.get("distinct_senders", 0)))
    if args.json:
        Path(args.json).write_text(json.dumps(figures, indent=1) + "\n")
    for problem in problems:
        print("PROBLEM: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
