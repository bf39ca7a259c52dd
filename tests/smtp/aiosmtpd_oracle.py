"""Sends whole messages with the SMTP session to a real SMTP server
(Debian's python3-aiosmtpd on a loopback port) and reads back what it
received with Python's email package.

Run by pytest; the environment variable SMTP_SEND_MESSAGE names the
sending program (default build/tests/smtp_send_message).
"""

import datetime
import email
import email.policy
import email.utils
import os
import re
import socket
import subprocess
import unittest

import harness

SENDER = "visitor@example.org"
RECIPIENT = "list-ctl@example.net"
SEND_MESSAGE = os.environ.get("SMTP_SEND_MESSAGE", "build/tests/smtp_send_message")


class AiosmtpdOracle(unittest.TestCase):
    def setUp(self):
        # The sink names itself, so that aiosmtpd does not ask DNS for this
        # host's name.
        self.sink = harness.MailSink(server_hostname="oracle.test").start()

    def tearDown(self):
        self.sink.stop()

    def send(self, sender_name, subject, *lines):
        """Sends one message; returns the program's run and the Mail the
        sink received."""
        args = [SEND_MESSAGE, "127.0.0.1", str(self.sink.port), sender_name, SENDER,
                RECIPIENT, subject, *lines]
        done = subprocess.run(args, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(self.sink.mails), 1)
        return done, self.sink.mails[0]

    def check_envelope(self, received):
        self.assertEqual(received.mail_from, SENDER)
        self.assertEqual(received.rcpt_tos, [RECIPIENT])
        helo = received.helo
        host = socket.gethostname()
        if helo != "[127.0.0.1]":
            self.assertEqual(helo, host)
            self.assertIn(".", helo)

    def test_command_mail(self):
        done, received = self.send(b"Porchlight", b"[command]", b"join")
        self.assertEqual(done.stdout, b"begin:1 body:1 end:1 close:ok\n")
        self.check_envelope(received)

        message = email.message_from_bytes(received.raw, policy=email.policy.default)
        self.assertEqual(
            list(message.keys()),
            ["From", "To", "Subject", "Date", "Message-ID", "MIME-Version", "Content-Type",
             "X-Mailer"],
        )
        sender = message["From"].addresses[0]
        self.assertEqual((sender.display_name, sender.addr_spec), ("Porchlight", SENDER))
        self.assertEqual(message["To"].addresses[0].addr_spec, RECIPIENT)
        self.assertEqual(message["Subject"], "[command]")
        self.assertEqual(message["MIME-Version"], "1.0")
        self.assertEqual(message["X-Mailer"], "Tidewell Lib.")
        self.assertEqual(message.get_content_type(), "text/plain")
        self.assertEqual(message.get_content_charset(), "iso-2022-jp")
        self.assertEqual(message.get_content(), "join\r\n")

        # Date: an RFC 5322 date-time in local time with its numeric offset.
        date = email.utils.parsedate_to_datetime(message["Date"])
        self.assertIsNotNone(date.tzinfo)
        self.assertRegex(message["Date"], r" [+-]\d{4}$")
        local_offset = date.astimezone().utcoffset()
        self.assertEqual(date.utcoffset(), local_offset)
        now = datetime.datetime.now(datetime.timezone.utc)
        self.assertLess(abs((now - date).total_seconds()), 3600)

        # Message-ID: time, process id, random part, the HELO name.
        match = re.fullmatch(r"<(\d+)\.(\d+)\.([0-9a-f]{16})@(.+)>", message["Message-ID"])
        self.assertIsNotNone(match, message["Message-ID"])
        self.assertEqual(match.group(4), received.helo)
        self.assertLess(abs(int(match.group(1)) - now.timestamp()), 3600)

    def test_lines_beginning_with_a_period_arrive_whole(self):
        done, received = self.send(b"Porchlight", b"[command]", b"join", b".hidden", b"..", b"")
        self.assertEqual(done.stdout, b"begin:1 body:1 body:1 body:1 body:1 end:1 close:ok\n")
        message = email.message_from_bytes(received.raw, policy=email.policy.default)
        self.assertEqual(message.get_content(), "join\r\n.hidden\r\n..\r\n\r\n")

    def test_japanese_sender_name_and_subject_decode(self):
        name = "山田 太郎"
        subject = "[command] 登録"
        done, received = self.send(name.encode("shift_jis"), subject.encode("shift_jis"),
                                   "参加".encode("shift_jis"))
        self.check_envelope(received)
        message = email.message_from_bytes(received.raw, policy=email.policy.default)
        sender = message["From"].addresses[0]
        self.assertEqual((sender.display_name, sender.addr_spec), (name, SENDER))
        self.assertEqual(str(message["Subject"]), subject)
        self.assertEqual(message.get_content(), "参加\r\n")

    def test_no_display_name_and_japanese_subject(self):
        subject = "[command] 登録"
        done, received = self.send(b"", subject.encode("shift_jis"), b"join")
        self.assertEqual(done.stdout, b"begin:1 body:1 end:1 close:ok\n")
        self.check_envelope(received)
        self.assertTrue(received.raw.startswith(b"From: <" + SENDER.encode() + b">\r\n"))
        message = email.message_from_bytes(received.raw, policy=email.policy.default)
        sender = message["From"].addresses[0]
        self.assertEqual((sender.display_name, sender.addr_spec), ("", SENDER))
        self.assertEqual(email.utils.parseaddr(message["From"]), ("", SENDER))
        self.assertEqual(str(message["Subject"]), subject)
        self.assertTrue(all(b < 0x80 for b in received.raw))
