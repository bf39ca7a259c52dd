"""The program and porchlight-check against a provider's kind of mail
server: a private Postfix (tests/harness/postfix.py, SubmissionPostfix)
with a submission port that takes mail only after STARTTLS and AUTH
(Cyrus sasldb), an implicit-TLS port, a port whose certificate names
another host, a plain port without STARTTLS, a plain port on [::1], and an
accepting relay behind which a misspelt command address bounces. The test's
own CA signs the certificates; the lists name it in smtpcafile.

Postfix's master must start as root, so these tests are skipped for
anyone else.
"""

import grp
import os
import re
import subprocess

import pytest

import harness
from harness import requestlog
from harness.flow import helo_names
from harness.postfix import OPENSSL, POSTFIX, SASLPASSWD, SubmissionPostfix

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0,
    reason="the private Postfix instance needs root (its master starts as root); "
           "run as root to include this test")

USER = "sender"
PASSWORD = "s3cret pass/+="  # a space and base64 signs go through AUTH unharmed
COMMAND_ADDRESS = "members-join@lists.example.jp"
MISSPELT_ADDRESS = "membres-join@lists.example.jp"
BOUNCE_ADDRESS = "list-bounces@site.porchlight.test"
VISITOR = "taro@example.org"
DOMAINS = ["lists.example.jp", "site.porchlight.test", "example.org"]
RUN_LIMIT = 60


@pytest.fixture(scope="module")
def postfix():
    for tool in (POSTFIX, OPENSSL, SASLPASSWD):
        if not os.access(tool, os.X_OK):
            harness.missing("%s is missing: run scripts/install-deps" % tool)
    instance = SubmissionPostfix(DOMAINS, USER, PASSWORD, unknown=[MISSPELT_ADDRESS])
    try:
        instance.start()
        yield instance
    finally:
        instance.stop()
        still_running = instance.master_alive()
        instance.remove()
    assert not still_running, "the private Postfix master %d is still running" % (
        instance.master_pid)


def list_values(site, postfix, service, **overrides):
    """A list sending through service ("plain" or a SubmissionPostfix
    service), with the test CA; overrides replace or add values (None
    removes one)."""
    port = postfix.port if service == "plain" else postfix.ports[service]
    values = harness.list_settings(port, site.write_pages(),
                                   smtp_host="::1" if service == "ipv6" else "127.0.0.1",
                                   list_address=COMMAND_ADDRESS)
    values.update(smtptimeout=20, logsuccess=1)
    values.update(overrides)
    return {name: value for name, value in values.items() if value is not None}


AUTHENTICATED = dict(smtpuser=USER, smtppassword=PASSWORD.encode(),
                     smtptlsname="mx.porchlight.test")


def submit(servers, visitor=VISITOR):
    response = servers("direct").submit(
        {"number": "1", "mailaddress": visitor, "regordel": "reg"})
    record = requestlog.check_stderr(response.stderr)
    return response, record


def session_lines(postfix, log_start):
    """The disconnect lines Postfix logged since log_start: one per client
    session, with the count of each command it took."""
    log = postfix.read_log()[log_start:]
    return re.findall(r"disconnect from \S+ (.*)", log)


# Rows: (id, service, values, delivered, stage, detail pattern).
ROWS = [
    ("plain as today", "plain", {}, True, "accepted", r"250 2\.0\.0 Ok: queued as \w+"),
    ("starttls and AUTH", "submission", dict(AUTHENTICATED, smtptls="starttls"), True,
     "accepted", r"250 2\.0\.0 Ok: queued as \w+"),
    ("implicit TLS", "smtps", dict(AUTHENTICATED, smtptls="tls"), True, "accepted",
     r"250 2\.0\.0 Ok: queued as \w+"),
    ("IPv6 loopback", "ipv6", {}, True, "accepted", r"250 2\.0\.0 Ok: queued as \w+"),
    ("wrong password", "submission",
     dict(AUTHENTICATED, smtptls="starttls", smtppassword="not the password"), False, "AUTH",
     r"AUTH refused: 535 5\.7\.8 Error: authentication failed: .*"),
    ("certificate for another name", "wrong_name", dict(AUTHENTICATED, smtptls="starttls"),
     False, "TLS",
     r"the server's certificate does not verify: [Hh]ostname mismatch"),
    ("server without STARTTLS", "plain", dict(AUTHENTICATED, smtptls="starttls"), False, "TLS",
     r"the server does not offer STARTTLS; nothing was sent in clear text"),
    ("AUTH in clear text to loopback without the offer", "plain", dict(AUTHENTICATED), False,
     "AUTH", r"the server offers no AUTH"),
]


@pytest.mark.parametrize("service,overrides,delivered,stage,detail",
                         [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_command_mail_through_each_kind_of_server(postfix, site, servers, service, overrides,
                                                  delivered, stage, detail):
    values = list_values(site, postfix, service, smtpcafile=str(postfix.ca_path), **overrides)
    site.write_store({"1": values})
    visitor = "row%d.%s" % (len(postfix.messages()), VISITOR)
    log_start = len(postfix.read_log())

    response, record = submit(servers, visitor)
    page = "regokfile" if delivered else "regngfile"
    assert response.body == site.expected_body(page), (record, postfix.read_log()[-2000:])
    assert record["stage"] == stage and re.fullmatch(detail, record["detail"]), record
    # The password never reaches the log, in any form.
    assert PASSWORD.encode() not in response.stderr
    assert b"not the password" not in response.stderr

    messages = postfix.delivered_from(visitor, limit=20 if delivered else 2)
    assert len(messages) == (1 if delivered else 0), postfix.read_log()[-3000:]
    sessions = session_lines(postfix, log_start)
    if delivered:
        message = messages[0]
        assert message["Delivered-To"] == COMMAND_ADDRESS
        received = message["Received"]
        helo = re.match(r"from (\S+) \(\S+ \[(\S+)\]\)", received)
        if service == "ipv6":
            # The client's HELO names its IPv6 end as an address literal.
            assert helo and helo.group(2) == "IPv6:::1", received
            assert helo.group(1) in helo_names() | {"[IPv6:::1]"}, received
        # ESMTPSA: EHLO, TLS and AUTH, as Postfix records them (RFC 3848).
        protocol = "ESMTPSA" if service in ("submission", "smtps") else "SMTP"
        assert re.search(r"\bwith %s id " % protocol, received), received
    else:
        # Nothing of the mail went out: no MAIL, no RCPT, no DATA, and no AUTH
        # at all after TLS was asked for and failed.
        assert sessions, postfix.read_log()[log_start:]
        for line in sessions:
            assert not re.search(r"\b(mail|rcpt|data)=", line), line
            if stage == "TLS":
                assert "auth=" not in line, line


def test_a_literal_address_with_tls_needs_a_certificate_name(postfix, site, servers):
    values = list_values(site, postfix, "submission", smtptls="starttls", smtpuser=USER,
                         smtppassword=PASSWORD.encode())
    site.write_store({"1": values})
    log_start = len(postfix.read_log())
    response, record = submit(servers)
    assert response.body == site.expected_body("regngfile")
    assert record["stage"] == "settings" and "smtptlsname" in record["detail"], record
    assert "connect from" not in postfix.read_log()[log_start:]


def test_bounces_of_a_misspelt_address_reach_the_envelope_sender(postfix, site, servers):
    # Through an accepting relay the misspelt address is taken, and the
    # bounce comes later, to MAIL FROM: with envelopesender, the site's own
    # address, never the visitor.
    visitor = "bounce-test.%s" % VISITOR
    values = list_values(site, postfix, "relay", maillinglistaddress=MISSPELT_ADDRESS,
                         envelopesender=BOUNCE_ADDRESS)
    site.write_store({"1": values})
    response, record = submit(servers, visitor)
    assert response.body == site.expected_body("regokfile"), record

    bounces = postfix.delivered_to(BOUNCE_ADDRESS)
    assert len(bounces) == 1, postfix.read_log()[-3000:]
    bounce = bounces[0]
    assert bounce["Return-Path"] == "<>"
    assert "Undelivered Mail" in bounce["Subject"]
    assert MISSPELT_ADDRESS in bounce.as_string()
    # The command mail itself still reads as the visitor's: From is theirs.
    assert re.search(r"^From: .*<%s>$" % re.escape(visitor), bounce.as_string(), re.M)
    assert postfix.delivered_to(visitor, limit=2) == []


def run_check(site, *args):
    env = {"PATH": "/usr/bin:/bin", "LANG": "C", "PORCHLIGHT_REGISTRY": str(site.store_path)}
    done = subprocess.run([str(harness.build_program("porchlight-check"))] + list(args),
                          env=env, capture_output=True, text=True, errors="replace",
                          timeout=RUN_LIMIT, stdin=subprocess.DEVNULL)
    return done


def test_the_probe_finds_the_misspelt_command_address(postfix, site):
    values = list_values(site, postfix, "submission", regaddress=MISSPELT_ADDRESS,
                         envelopesender=BOUNCE_ADDRESS, smtptls="starttls",
                         smtpcafile=str(postfix.ca_path), **AUTHENTICATED)
    site.write_store({"1": values})
    os.chmod(site.store_path, 0o600)
    log_start = len(postfix.read_log())
    done = run_check(site, "--probe", "1")
    assert done.returncode == 1, done.stdout
    assert re.search(r"^FAULT list 1 probe: .*refuses mail for <%s>.*RCPT \"550 5\.1\.1 " % (
        re.escape(MISSPELT_ADDRESS)), done.stdout, re.M), done.stdout
    assert re.search(r"^ok    list 1 probe: .*takes mail for <%s>: MAIL \"250 2\.1\.0 Ok\", "
                     r"RCPT \"250 2\.1\.5 Ok\"" % re.escape(COMMAND_ADDRESS),
                     done.stdout, re.M), done.stdout
    assert done.stdout.count("FAULT") == 1, done.stdout
    # The probe sends no message: MAIL and RCPT for each address, RSET, QUIT.
    sessions = session_lines(postfix, log_start)
    assert any(re.search(r"starttls=1 auth=1 mail=2 rcpt=1/2 rset=2 quit=1", line)
               for line in sessions), sessions


def test_send_test_prints_the_dialogue_without_the_credentials(postfix, site):
    values = list_values(site, postfix, "submission", smtptls="starttls",
                         smtpcafile=str(postfix.ca_path), **AUTHENTICATED)
    site.write_store({"1": values})
    os.chmod(site.store_path, 0o600)
    visitor = "send-test.%s" % VISITOR
    done = run_check(site, "--send-test", "1", visitor)
    assert done.returncode == 0, done.stdout
    out = done.stdout
    for line in ("> STARTTLS", "< 220 2.0.0 Ready to start TLS", "> AUTH PLAIN (credentials not shown)",
                 "< 235 2.7.0 Authentication successful", "> MAIL FROM:<%s>" % visitor,
                 "> RCPT TO:<%s>" % COMMAND_ADDRESS, "> join", "> QUIT"):
        assert "\n" + line + "\n" in out, (line, out)
    assert "send-test: the server accepted the command mail" in out
    assert PASSWORD not in out and "AUTH PLAIN " + "A" not in out
    assert len(postfix.delivered_from(visitor)) == 1


@pytest.mark.parametrize("mode,group,fault", [
    (0o600, None, False),
    (0o640, "www-data", False),
    (0o644, None, True),
    (0o640, "postfix", True),
])
def test_a_store_holding_a_password_may_be_read_only_by_root_and_the_web_group(
        postfix, site, mode, group, fault):
    values = list_values(site, postfix, "submission", smtptls="starttls",
                         smtpcafile=str(postfix.ca_path), **AUTHENTICATED)
    site.write_store({"1": values})
    os.chown(site.store_path, 0, 0 if group is None else grp.getgrnam(group).gr_gid)
    os.chmod(site.store_path, mode)
    done = run_check(site, "--no-connect", "1")
    faults = [line for line in done.stdout.splitlines()
              if line.startswith("FAULT store") and "smtppassword" in line]
    assert bool(faults) == fault, done.stdout
    assert PASSWORD not in done.stdout


def test_the_program_does_not_need_the_tls_library_to_start(cgi_binary):
    # libssl is opened when a list first asks for TLS, never at start.
    done = subprocess.run(["readelf", "-d", str(cgi_binary)], capture_output=True, text=True,
                          check=True)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", done.stdout)
    assert needed and not [name for name in needed if "libssl" in name or "libcrypto" in name], (
        needed)


@pytest.mark.parametrize("host", ["::1", "[::1]"])
def test_the_check_reaches_an_ipv6_server(postfix, site, host):
    values = list_values(site, postfix, "ipv6", smtpaddress=host)
    site.write_store({"1": values})
    done = run_check(site, "1")
    assert done.returncode == 0, done.stdout
    assert 'ok    list 1 smtpaddress: SMTP server [::1]:%d greets: "220 mx.porchlight.test ' \
        'ESMTP"' % postfix.ports["ipv6"] in done.stdout, done.stdout
