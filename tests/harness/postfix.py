"""A private Postfix instance for the tests.

It runs from a folder of its own under /tmp: configuration (main.cf,
master.cf), queue, data, log and the mailbox it delivers to. Its one
smtpd listens on 127.0.0.1 at a free port; mail for the test domains is
delivered by virtual(8) into one mbox file. Nothing of the machine's own
Postfix (/etc/postfix, /var/spool/postfix) is read or changed: the
instance is started with `postfix -c DIR start` and stopped with
`postfix -c DIR stop`, then by the master's process id if it is still
there.

The server is set strict, as a careful site runs it: bare LF anywhere in
the dialogue is refused (no exclusions, not even for loopback), envelope
paths must be RFC 5321 paths in angle brackets, HELO is required and must
be a valid host name or address literal, and a client that talks before
its turn is cut off.

Only root can run it: Postfix's master must start as root.
"""

import grp
import mailbox
import os
import pwd
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

from .paths import make_runtime_dir
from .ports import free_port, wait_for_port

POSTFIX = "/usr/sbin/postfix"

# Who the delivery agent writes the mailbox as.
MAILBOX_ACCOUNT = "nobody"

# Bound on a wait for the server to start or stop, or for a mail to be
# delivered; only reached when that does not happen at all.
WAIT_LIMIT = 60.0

MASTER_CF = """\
# service type  private unpriv  chroot  wakeup  maxproc command
{listen} inet n - n - - smtpd
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


class PostfixInstance:
    """One private Postfix; domains are delivered to self.mailbox_path."""

    def __init__(self, domains, hostname="mx.porchlight.test"):
        self.domains = list(domains)
        self.hostname = hostname
        self.root = None
        self.port = None
        self.master_pid = None

    # -- layout --------------------------------------------------------------

    @property
    def config_dir(self):
        return self.root / "etc"

    @property
    def queue_dir(self):
        return self.root / "spool"

    @property
    def log_path(self):
        return self.root / "log" / "postfix.log"

    @property
    def mailbox_path(self):
        return self.root / "mail" / "mailbox"

    def main_cf(self):
        account = pwd.getpwnam(MAILBOX_ACCOUNT)
        settings = [
            ("compatibility_level", "3.6"),
            ("config_directory", self.config_dir),
            ("queue_directory", self.queue_dir),
            ("data_directory", self.root / "data"),
            ("maillog_file", self.log_path),
            ("maillog_file_prefixes", self.root),
            ("command_directory", "/usr/sbin"),
            ("daemon_directory", "/usr/lib/postfix/sbin"),
            ("meta_directory", "/etc/postfix"),
            ("shlib_directory", "/usr/lib/postfix"),
            ("mail_owner", "postfix"),
            ("setgid_group", "postdrop"),
            ("myhostname", self.hostname),
            ("mydomain", "porchlight.test"),
            ("myorigin", "$myhostname"),
            ("mydestination", ""),
            ("relayhost", ""),
            ("inet_interfaces", "127.0.0.1"),
            ("inet_protocols", "ipv4"),
            ("mynetworks", "127.0.0.0/8"),
            ("alias_maps", ""),
            ("alias_database", ""),
            ("biff", "no"),
            ("smtpd_banner", "$myhostname ESMTP"),
            # Delivery: every address of the test domains into one mbox.
            ("virtual_mailbox_domains", " ".join(self.domains)),
            ("virtual_mailbox_base", self.root / "mail"),
            ("virtual_mailbox_maps", "static:mailbox"),
            ("virtual_uid_maps", "static:%d" % account.pw_uid),
            ("virtual_gid_maps", "static:%d" % account.pw_gid),
            ("virtual_minimum_uid", "1"),
            # No mail leaves this instance.
            ("default_transport", "error:this test instance delivers nothing outside"),
            ("relay_transport", "error:this test instance relays nothing"),
            # Strict, from loopback too.
            ("smtpd_forbid_bare_newline", "reject"),
            ("smtpd_forbid_bare_newline_exclusions", ""),
            ("strict_rfc821_envelopes", "yes"),
            ("smtpd_forbid_unauth_pipelining", "yes"),
            ("smtpd_helo_required", "yes"),
            ("smtpd_helo_restrictions", "reject_invalid_helo_hostname"),
            ("smtpd_sender_restrictions", "reject_non_fqdn_sender"),
            ("smtpd_relay_restrictions", "reject_non_fqdn_recipient, permit_mynetworks, "
                                         "reject_unauth_destination"),
        ]
        return "".join("%s = %s\n" % (name, value) for name, value in settings)

    def write_config(self):
        self.config_dir.mkdir(mode=0o755, exist_ok=True)
        (self.config_dir / "main.cf").write_text(self.main_cf())
        (self.config_dir / "master.cf").write_text(
            MASTER_CF.format(listen="127.0.0.1:%d" % self.port))

    def make_folders(self):
        """The instance's folders: the postfix account must search them all,
        and every folder above them (make_runtime_dir makes /tmp/x 0755)."""
        self.root = make_runtime_dir("porchlight-postfix-")
        postfix = pwd.getpwnam("postfix")
        nobody = pwd.getpwnam(MAILBOX_ACCOUNT)
        self.queue_dir.mkdir(mode=0o755)
        for name, owner in (("data", postfix), ("log", None), ("mail", nobody)):
            path = self.root / name
            path.mkdir(mode=0o755)
            path.chmod(0o755)
            if owner is not None:
                os.chown(path, owner.pw_uid, owner.pw_gid)
        grp.getgrnam("postdrop")  # the install made it; fail early when not

    # -- running -------------------------------------------------------------

    def postfix(self, *args, check=True):
        done = subprocess.run([POSTFIX, "-c", str(self.config_dir)] + list(args),
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if check and done.returncode != 0:
            raise RuntimeError("postfix %s failed (%d):\n%s%s\n%s" % (
                " ".join(args), done.returncode, done.stdout, done.stderr, self.read_log()))
        return done

    def start(self):
        self.make_folders()
        last = ""
        for _ in range(5):
            self.port = free_port()
            self.write_config()
            log_start = len(self.read_log())
            # postfix-script makes the queue's missing folders with the
            # owners and modes of Debian's postfix-files, then starts the
            # master, which forks into the background.
            done = self.postfix("start", check=False)
            if done.returncode == 0:
                self.master_pid = self.read_master_pid()
                if wait_for_port(self.port, alive=self.master_alive, limit=WAIT_LIMIT):
                    return self
            last = done.stdout + done.stderr + self.read_log()[log_start:]
            self.stop()
            if "in use" not in last:
                break  # not a port taken meanwhile: trying again will not help
        raise RuntimeError("postfix did not start:\n" + last)

    def read_master_pid(self):
        path = self.queue_dir / "pid" / "master.pid"
        end = time.monotonic() + WAIT_LIMIT
        while time.monotonic() < end:
            try:
                text = path.read_text().strip()
                if text:
                    return int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        return None

    def master_alive(self):
        if self.master_pid is None:
            return False
        try:
            os.kill(self.master_pid, 0)
        except ProcessLookupError:
            return False
        # A pid of a process that is already gone may be reused: only a
        # Postfix master counts.
        try:
            comm = Path("/proc/%d/comm" % self.master_pid).read_text().strip()
        except OSError:
            return False
        return comm == "master"

    def stop(self):
        """Stops the instance: `postfix stop`, then by the master's pid."""
        if self.root is None:
            return
        if self.master_alive():
            self.postfix("stop", check=False)
            end = time.monotonic() + WAIT_LIMIT
            while self.master_alive() and time.monotonic() < end:
                time.sleep(0.05)
        if self.master_alive():
            os.kill(self.master_pid, signal.SIGKILL)
            end = time.monotonic() + WAIT_LIMIT
            while self.master_alive() and time.monotonic() < end:
                time.sleep(0.05)

    def remove(self):
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- results -------------------------------------------------------------

    def read_log(self):
        try:
            return self.log_path.read_text("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def delivered_from(self, sender, limit=WAIT_LIMIT):
        """Waits until a message whose envelope sender is sender is in the
        mailbox; returns every such message (none when the wait ran out)."""
        end = time.monotonic() + limit
        while True:
            found = [m for m in self.messages() if m["Return-Path"] == "<%s>" % sender]
            if found or time.monotonic() >= end:
                return found
            time.sleep(0.1)

    def messages(self):
        if not self.mailbox_path.exists():
            return []
        box = mailbox.mbox(str(self.mailbox_path), create=False)
        try:
            return list(box)
        finally:
            box.close()


# -- a submission server: TLS, SASL, IPv6 and an accepting relay -----------

OPENSSL = "/usr/bin/openssl"
SASLPASSWD = "/usr/sbin/saslpasswd2"


def make_certificates(folder, names):
    """A test CA and, for each name of names, a key and a certificate for
    that name (its DNS entry, and 127.0.0.1 and ::1 as IP entries), made
    with openssl. Returns {"ca": ca.pem, name: (cert.pem, key.pem)}."""
    folder.mkdir(mode=0o755, exist_ok=True)

    def run(*args):
        subprocess.run([OPENSSL] + [str(a) for a in args], check=True, capture_output=True)

    ca_key, ca = folder / "ca.key", folder / "ca.pem"
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
        "/CN=Porchlight test CA", "-keyout", ca_key, "-out", ca)
    made = {"ca": ca}
    for name in names:
        key, request, cert = (folder / (name + suffix) for suffix in (".key", ".csr", ".pem"))
        extensions = folder / (name + ".ext")
        extensions.write_text("subjectAltName = DNS:%s, IP:127.0.0.1, IP:::1\n"
                              "extendedKeyUsage = serverAuth\n" % name)
        run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name,
            "-keyout", key, "-out", request)
        run("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
            "-days", "2", "-extfile", extensions, "-out", cert)
        key.chmod(0o644)  # a test key; smtpd reads it as postfix after start
        made[name] = (cert, key)
    return made


class SubmissionPostfix(PostfixInstance):
    """A private Postfix with the services of a provider's server beside the
    plain port (self.port, no STARTTLS offered):

    - submission: STARTTLS required (smtpd_tls_security_level=encrypt),
      AUTH through Cyrus SASL (sasldb) only after it, and no mail without
      AUTH;
    - wrong_name: the same with a certificate for another host name;
    - smtps: TLS from the first byte (smtpd_tls_wrappermode) and AUTH;
    - ipv6: a plain port on [::1];
    - relay: a plain port that accepts any recipient of its domains, as a
      smarthost does, so that a misspelt address bounces after the fact.

    The other ports refuse an unknown recipient of the domains at RCPT:
    self.unknown lists the addresses that have no mailbox.
    """

    SERVICES = ("submission", "wrong_name", "smtps", "ipv6", "relay")

    def __init__(self, domains, user, password, unknown=(), hostname="mx.porchlight.test"):
        super().__init__(domains, hostname=hostname)
        self.user = user
        self.password = password
        self.unknown = list(unknown)
        self.ports = {}
        self.certificates = None

    @property
    def ca_path(self):
        return self.root / "tls" / "ca.pem"

    def main_cf(self):
        cert, key = self.certificates[self.hostname]
        text = super().main_cf()
        text = text.replace("inet_protocols = ipv4\n", "inet_protocols = all\n")
        text = text.replace("inet_interfaces = 127.0.0.1\n", "inet_interfaces = 127.0.0.1, [::1]\n")
        text = text.replace("mynetworks = 127.0.0.0/8\n", "mynetworks = 127.0.0.0/8 [::1]/128\n")
        if self.unknown:
            text = text.replace("virtual_mailbox_maps = static:mailbox\n",
                                "virtual_mailbox_maps = regexp:%s\n" % (
                                    self.config_dir / "mailboxes"))
        extra = [
            ("smtpd_tls_cert_file", cert),
            ("smtpd_tls_key_file", key),
            ("smtpd_tls_security_level", "none"),
            ("smtpd_sasl_type", "cyrus"),
            ("smtpd_sasl_path", "smtpd"),
            # Debian's smtpd reads $config_directory/sasl/smtpd.conf.
            ("cyrus_sasl_config_path", self.config_dir / "sasl"),
            ("smtpd_sasl_local_domain", self.hostname),
        ]
        return text + "".join("%s = %s\n" % pair for pair in extra)

    def write_config(self):
        for name in self.SERVICES:
            self.ports[name] = free_port()
        super().write_config()
        if self.unknown:
            pattern = "|".join(re.escape(address) for address in self.unknown)
            (self.config_dir / "mailboxes").write_text("!/^(%s)$/ mailbox\n" % pattern)
        other_cert, other_key = self.certificates["other.porchlight.test"]
        authenticated = ("-o smtpd_sasl_auth_enable=yes "
                         "-o smtpd_recipient_restrictions=permit_sasl_authenticated,reject ")
        lines = [
            "127.0.0.1:%d inet n - n - - smtpd -o smtpd_tls_security_level=encrypt "
            "-o smtpd_tls_auth_only=yes %s" % (self.ports["submission"], authenticated),
            "127.0.0.1:%d inet n - n - - smtpd -o smtpd_tls_security_level=encrypt "
            "-o smtpd_tls_auth_only=yes -o smtpd_tls_cert_file=%s -o smtpd_tls_key_file=%s %s" % (
                self.ports["wrong_name"], other_cert, other_key, authenticated),
            "127.0.0.1:%d inet n - n - - smtpd -o smtpd_tls_wrappermode=yes "
            "-o smtpd_tls_security_level=encrypt %s" % (self.ports["smtps"], authenticated),
            "[::1]:%d inet n - n - - smtpd" % self.ports["ipv6"],
            "127.0.0.1:%d inet n - n - - smtpd -o smtpd_reject_unlisted_recipient=no" % (
                self.ports["relay"]),
            "tlsmgr    unix  -       -       n       1000?   1       tlsmgr",
        ]
        with open(self.config_dir / "master.cf", "a") as master:
            master.write("\n".join(lines) + "\n")

    def make_folders(self):
        super().make_folders()
        self.certificates = make_certificates(self.root / "tls",
                                              [self.hostname, "other.porchlight.test"])
        self.config_dir.mkdir(mode=0o755, exist_ok=True)
        sasl = self.config_dir / "sasl"
        sasl.mkdir(mode=0o755)
        database = sasl / "sasldb2"
        (sasl / "smtpd.conf").write_text(
            "pwcheck_method: auxprop\nauxprop_plugin: sasldb\nmech_list: PLAIN LOGIN\n"
            "sasldb_path: %s\n" % database)
        subprocess.run([SASLPASSWD, "-p", "-c", "-f", str(database), "-u", self.hostname,
                        self.user], input=self.password.encode(), check=True,
                       capture_output=True)
        postfix = pwd.getpwnam("postfix")
        os.chown(database, postfix.pw_uid, postfix.pw_gid)
        database.chmod(0o600)

    def delivered_to(self, recipient, limit=WAIT_LIMIT):
        """Waits until a message for recipient (its Delivered-To) is in the
        mailbox; returns every such message (none when the wait ran out)."""
        end = time.monotonic() + limit
        while True:
            found = [m for m in self.messages() if m["Delivered-To"] == recipient]
            if found or time.monotonic() >= end:
                return found
            time.sleep(0.1)
