"""mlmmj, from Debian's mlmmj package, with a list folder of the test's own.

A mail server hands mlmmj each mail by running mlmmj-receive -L LISTDIR
with the message on standard input (Postfix's pipe transport, which adds
Delivered-To with the envelope recipient; mlmmj reads the command from
that header, else from To). The test's relay does the same with -F, so
that mlmmj-receive does not go into the background and each delivery is
over when the SMTP reply is given. mlmmj sends its own mail through
control/relayhost and control/smtpport: the test's sink.

mlmmj-make-ml only works by asking questions on a terminal, so the list
folder is made here the way it makes one: the same subfolders, the
English texts from /usr/share/mlmmj/text.skel, control/listaddress and
control/owner.
"""

import shutil
import subprocess
from pathlib import Path

BIN = Path("/usr/bin")
TEXTS = Path("/usr/share/mlmmj/text.skel/en")
SUBFOLDERS = ("incoming", "queue", "queue/discarded", "archive", "text", "subconf",
              "unsubconf", "bounce", "control", "moderation", "subscribers.d",
              "digesters.d", "requeue", "nomailsubs.d")

# Bound on one delivery (mlmmj-receive, mlmmj-process and what they run).
DELIVERY_LIMIT = 60


class MlmmjList:
    """One list folder below root, sending through 127.0.0.1:smtp_port."""

    def __init__(self, root, address, smtp_port, owner="owner@example.com"):
        self.address = address
        self.dir = Path(root) / address.partition("@")[0]
        self.smtp_port = smtp_port
        self.owner = owner

    def make(self):
        for sub in SUBFOLDERS:
            (self.dir / sub).mkdir(parents=True, exist_ok=True)
        (self.dir / "index").touch()
        for text in TEXTS.iterdir():
            shutil.copy(text, self.dir / "text" / text.name)
        control = self.dir / "control"
        (control / "listaddress").write_text(self.address + "\n")
        (control / "owner").write_text(self.owner + "\n")
        (control / "relayhost").write_text("127.0.0.1\n")
        (control / "smtpport").write_text("%d\n" % self.smtp_port)
        return self

    def deliver(self, mail_from, rcpt_tos, raw):
        """Hands one mail to mlmmj-receive per recipient, as Postfix's pipe
        transport with flags DR would."""
        for rcpt in rcpt_tos:
            data = (b"Return-Path: <" + mail_from.encode() + b">\n" +
                    b"Delivered-To: " + rcpt.encode() + b"\n" +
                    raw.replace(b"\r\n", b"\n"))
            done = subprocess.run([str(BIN / "mlmmj-receive"), "-F", "-L", str(self.dir)],
                                  input=data, capture_output=True, timeout=DELIVERY_LIMIT)
            if done.returncode != 0:
                raise RuntimeError("mlmmj-receive ended with %d: %r"
                                   % (done.returncode, done.stderr[-500:]))

    def subscribers(self):
        """The addresses mlmmj-list prints for the list."""
        done = subprocess.run([str(BIN / "mlmmj-list"), "-L", str(self.dir)], check=True,
                              capture_output=True, text=True, timeout=DELIVERY_LIMIT)
        return [line.strip() for line in done.stdout.splitlines() if line.strip()]

    def waiting_confirmations(self):
        return sorted(p.name for p in (self.dir / "subconf").iterdir()) + sorted(
            p.name for p in (self.dir / "unsubconf").iterdir())
