"""A host name in smtpaddress that resolves to more than one address: the
program tries them in the resolver's order within its one time limit, so an
address where nothing listens is passed over for the next one. The name
comes from a private /etc/hosts (a mount namespace of the program's own, so
the machine's file is never touched); the order is asked of the same
resolver, from Python, and the mail server listens on the second address
only, the first refusing at that port."""

import os
import shutil
import socket
import subprocess

import pytest

import harness
from harness.flow import VISITOR, check_page, setup_list
from harness.requestlog import parse
from harness.web import DirectCgi

RUNNERS = ("direct",)

NAME = "two-addresses.porchlight.test"
ADDRESSES = ("127.0.0.1", "127.0.0.3")


def resolver_order(hosts):
    """The addresses of NAME in the order getaddrinfo gives them under the
    hosts file hosts (in a mount namespace, as the program will run)."""
    script = ("import socket; print(' '.join(a[4][0] for a in socket.getaddrinfo("
              "%r, 25, socket.AF_INET, socket.SOCK_STREAM)))" % NAME)
    done = subprocess.run(["unshare", "-m", "sh", "-c",
                           'mount --bind "$0" /etc/hosts && exec /usr/bin/python3 -c "$1"',
                           str(hosts), script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def in_namespace(web, hosts, folder):
    """The direct runner with the program started under the hosts file hosts."""
    wrapper = folder / "porchlight-in-namespace"
    wrapper.write_text('#!/bin/sh\nexec unshare -m sh -c \'mount --bind "%s" /etc/hosts '
                       '&& exec "%s"\'\n' % (hosts, web.cgi))
    wrapper.chmod(0o755)
    return DirectCgi(wrapper, web.store_path)


@pytest.fixture
def private_hosts(tmp_path):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.skip("a private /etc/hosts needs root and unshare")
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("this machine gives no mount namespace")
    hosts = tmp_path / "hosts"
    hosts.write_text("".join("%s %s\n" % (address, NAME) for address in ADDRESSES))
    return hosts


def test_an_address_that_refuses_is_passed_over_for_the_next(web, site, tmp_path,
                                                               private_hosts):
    first, second = resolver_order(private_hosts)
    sink = harness.MailSink(host=second).start()
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        # Nothing listens on the first address at the sink's port: it is
        # bound and never listened on, so every connect there is refused.
        held.bind((first, sink.port))
        setup_list(site, sink.port, smtp_host=NAME, logsuccess=1)
        runner = in_namespace(web, private_hosts, tmp_path)
        response = runner.submit({"number": "1", "mailaddress": VISITOR, "regordel": "reg"})
        check_page(runner, site, response, "regokfile")
        mails = sink.wait_for(1)
        assert [m.mail_from for m in mails] == [VISITOR]
        records = parse(response.stderr)
        assert [(r["result"], r["stage"]) for r in records] == [("sent", "accepted")]
    finally:
        held.close()
        sink.stop()


def test_every_address_refusing_names_each_in_the_log(web, site, tmp_path, private_hosts):
    first, second = resolver_order(private_hosts)
    held = []
    port = harness.closed_port()
    try:
        other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        held.append(other)
        other.bind(("127.0.0.3", port))
        setup_list(site, port, smtp_host=NAME)
        runner = in_namespace(web, private_hosts, tmp_path)
        response = runner.submit({"number": "1", "mailaddress": VISITOR, "regordel": "reg"})
        check_page(runner, site, response, "regngfile")
        records = parse(response.stderr)
        assert [(r["result"], r["stage"]) for r in records] == [("failed", "connect")]
        assert records[0]["detail"] == (
            "cannot connect to %s:%d (%s:%d: connection refused; %s:%d: connection refused)"
            % (NAME, port, first, port, second, port))
    finally:
        for s in held:
            s.close()
