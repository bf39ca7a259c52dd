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
import unicodedata
import unittest

import harness

SENDER = "visitor@example.org"
RECIPIENT = "list-ctl@example.net"
SEND_MESSAGE = os.environ.get("SMTP_SEND_MESSAGE", "build/tests/smtp_send_message")

# Display names with Japanese. They go out unquoted, since a reader takes an
# encoded word inside a quoted string as it stands: as they are when their
# ASCII can stand as atoms between the encoded words, else all in encoded
# words. Each must read back exactly.
JAPANESE_NAMES = [
    "会員係",
    "山田 太郎",
    "山田  太郎",
    "Porchlight 会員係",
    "会員係 desk",
    "会員係 Members-Desk! #1",
    "登録のお願いです",
    "全角スペース\u3000も入る",
    "ｶｲｲﾝ ｶﾞｶﾘ",
    "会" * 63,
    # Each of these would not read back as it stands; all in encoded words.
    "会員係 (desk)",
    "会員係 <desk>",
    "Co., Ltd. 会員係",
    '会員係 "desk"',
    "会員係: desk; @x [y]",
    "会員係desk",
    "desk会員係",
    "会員係  desk",
    " 会員係",
    "会員係 ",
    "=?x?= 会員係",
    "会員係 =?ISO-2022-JP?B?GyRCRnwbKEo=?=",
    "会員\\係~",
    "会員係 \\ ~",
    "ｱ.ｲ",
]


def widen(text):
    """Half-width katakana as the encoder writes them: full width, the
    sound marks as spacing marks of their own."""
    marks = {"\uff9e": "\u309b", "\uff9f": "\u309c"}
    return "".join(marks.get(ch) or (unicodedata.normalize("NFKC", ch)
                                     if "\uff61" <= ch <= "\uff9f" else ch) for ch in text)


def fold_tolerant(text):
    """Text as a reader of the unfolded Subject takes it: a fold's tab
    beside a space or a Japanese character is white space, never part of a
    word."""
    return text.replace("\t", ""), text.split()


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
        before = len(self.sink.mails)
        done = subprocess.run(args, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(self.sink.mails), before + 1)
        return done, self.sink.mails[-1]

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
        self.assertEqual(received.sender(), (name, SENDER))
        self.assertEqual(message["From"].defects, ())
        self.assertEqual(str(message["Subject"]), subject)
        self.assertEqual(message.get_content(), "参加\r\n")

    def test_japanese_display_names_read_back_exactly(self):
        subject = "登録 " + SENDER
        for name in JAPANESE_NAMES:
            with self.subTest(name=name):
                _, received = self.send(name.encode("shift_jis"), subject.encode("shift_jis"),
                                        b"join")
                head = received.raw.split(b"\r\n\r\n", 1)[0]
                from_field = re.search(rb"^From: [^\r\n]*(?:\r\n\t[^\r\n]*)*", head, re.M).group(0)
                # Never a quoted string around encoded words; the address whole.
                self.assertNotIn(b'"', from_field)
                self.assertRegex(from_field.replace(b"\r\n", b""),
                                 rb"[ \t]<" + re.escape(SENDER.encode()) + rb">$")
                self.assertTrue(all(0x20 <= b < 0x80 or b in b"\r\n\t" for b in from_field))
                self.assertEqual(received.sender(), (widen(name), SENDER))
                # Python's own parser finds nothing wrong; its display_name
                # keeps the space between two encoded words (see
                # harness.smtp.read_phrase), so only the rest is compared.
                message = email.message_from_bytes(received.raw, policy=email.policy.default)
                self.assertEqual(message["From"].defects, ())
                parsed = message["From"].addresses[0]
                self.assertEqual(parsed.addr_spec, SENDER)
                self.assertEqual(parsed.display_name.replace(" ", ""),
                                 widen(name).replace(" ", ""))
                self.assertEqual(fold_tolerant(str(message["Subject"])), fold_tolerant(subject))

    def test_ascii_display_names_stay_quoted(self):
        for name in ["Members desk", "PorchlightCGI", "a (b)"]:
            with self.subTest(name=name):
                _, received = self.send(name.encode(), b"[command]", b"join")
                self.assertTrue(received.raw.startswith(
                    b'From: "' + name.encode() + b'" <' + SENDER.encode() + b">\r\n"))
                self.assertEqual(received.sender(), (name, SENDER))

    def test_quotes_and_backslashes_in_a_name_are_quoted_pairs(self):
        for name in ['The "A" desk', "back\\slash", '"', "\\"]:
            with self.subTest(name=name):
                _, received = self.send(name.encode(), b"[command]", b"join")
                message = email.message_from_bytes(received.raw, policy=email.policy.default)
                self.assertEqual(message["From"].defects, ())
                parsed = message["From"].addresses[0]
                self.assertEqual((parsed.display_name, parsed.addr_spec), (name, SENDER))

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
