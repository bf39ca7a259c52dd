"""A small SMTP server that hands each accepted mail to a list server.

Real sites put a mail server in front of a list server: Postfix speaks
LMTP to Mailman's LMTP runner, and pipes mail to mlmmj-receive. Relay
stands in for that mail server: Debian's aiosmtpd takes the program's
SMTP dialogue, and a deliver(mail_from, rcpt_tos, raw) callable passes
the message on. What deliver raises becomes a 451 reply, so a list
server that refuses a mail fails the request instead of hiding it.
"""

import email.message
import email.policy
import email.utils
import re
import smtplib
import threading

from .ports import LOOPBACK
from .smtp import start_aiosmtpd

RELAY_HOSTNAME = "relay.porchlight.test"


class Relay:
    """aiosmtpd on a loopback port, delivering through deliver()."""

    def __init__(self, deliver):
        self.deliver = deliver
        self.port = None
        self.delivered = []
        self.failures = []
        self._controller = None
        self._lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        try:
            self.deliver(envelope.mail_from, list(envelope.rcpt_tos),
                         envelope.original_content)
        except Exception as error:  # reported to the client and kept for the test
            with self._lock:
                self.failures.append(repr(error))
            return "451 4.3.0 list server refused the mail: %s" % str(error)[:200]
        with self._lock:
            self.delivered.append((envelope.mail_from, list(envelope.rcpt_tos)))
        return "250 2.0.0 Ok: delivered"

    def start(self):
        self._controller, self.port = start_aiosmtpd(self, RELAY_HOSTNAME)
        return self

    def stop(self):
        if self._controller is not None:
            self._controller.stop()
            self._controller = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def lmtp_delivery(port, host=LOOPBACK):
    """deliver() for a list server that takes mail over LMTP."""

    def deliver(mail_from, rcpt_tos, raw):
        with smtplib.LMTP(host, port, local_hostname=RELAY_HOSTNAME, timeout=60) as lmtp:
            refused = lmtp.sendmail(mail_from, rcpt_tos, raw)
        if refused:
            raise RuntimeError("LMTP refused %r" % refused)

    return deliver


def reply_to(mail, sender, text="Yes, please."):
    """The reply a person's mail program writes to mail: to its Reply-To
    (else From), "Re: " and the subject, the original quoted below a line
    of the person's own. Returns an email.message.EmailMessage."""
    original = mail.message
    target = original.get("Reply-To") or original.get("From")
    # A folded header is unfolded (RFC 5322, section 2.2.3).
    subject = re.sub(r"\r?\n(?=[ \t])", "", mail.header("Subject") or "")
    reply = email.message.EmailMessage(policy=email.policy.SMTP)
    reply["From"] = sender
    reply["To"] = target
    reply["Subject"] = subject if subject.lower().startswith("re:") else "Re: " + subject
    reply["Date"] = email.utils.formatdate(localtime=True)
    reply["Message-ID"] = email.utils.make_msgid(domain="example.org")
    if original.get("Message-ID"):
        reply["In-Reply-To"] = original["Message-ID"]
        reply["References"] = original["Message-ID"]
    quoted = "\n".join("> " + line for line in mail.body_text().splitlines())
    reply.set_content("%s\n\n%s\n" % (text, quoted))
    return reply


def send_mail(port, message, mail_from, rcpt_to):
    """Sends message through the SMTP server on a loopback port."""
    with smtplib.SMTP(LOOPBACK, port, local_hostname="mua.example.org",
                      timeout=60) as smtp:
        smtp.send_message(message, from_addr=mail_from, to_addrs=[rcpt_to])
