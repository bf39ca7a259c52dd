"""Reads what the mail encoders write with Python's own email package and
iso2022_jp codec.

Usage: mail_oracle.py PROGRAM [ARGS...]
PROGRAM ARGS --mail-header and PROGRAM ARGS --mail-body must read Shift_JIS
lines on standard input and write one encoded line per input line.
"""

import email
import email.policy
import re
import subprocess
import sys
import unicodedata
import unittest

PROGRAM = []


def widen(text):
    """Half-width katakana as the full-width characters a mail reader shows.

    Each one is widened on its own: the sound marks become the spacing marks
    and are never merged with the katakana before them."""
    out = []
    for ch in text:
        if ch == "\uff9e":
            out.append("\u309b")
        elif ch == "\uff9f":
            out.append("\u309c")
        elif "\uff61" <= ch <= "\uff9f":
            out.append(unicodedata.normalize("NFKC", ch))
        else:
            out.append(ch)
    return "".join(out)


def without_controls(text):
    return "".join(ch for ch in text if ord(ch) >= 0x20)


HALF_WIDTH_ALL = bytes(range(0xA1, 0xE0)).decode("shift_jis")

# Text of each line; every one goes out as Shift_JIS.
TEXTS = [
    "日本語",
    "こんにちは世界",
    "カタカナとひらがなと漢字",
    "ｱｲｳｴｵ ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟ ｰ｡｢｣､･",
    HALF_WIDTH_ALL,
    "Re: [ml:00123] 会議のお知らせ (June)",
    "x日本y",
    "日本 abc ｶﾅ def",
    "【重要】★☆ 〜ー―‐",
    "a\tb 日本\tc",
    "Plain ASCII subject, no Japanese at all",
    "日本語のテキストを長く続けて書くと何度も折り返されます" * 4,
    "abc 漢字 ｶﾅ " * 15,
    "ｱa" * 40,
    "長" + "a" * 120 + "い",
    "全角スペース\u3000も入る",
    "日 本",
    "ｱ  ｲ",
    "山田 太郎 \t 様",
    "★ ☆ 〜 ー",
    # Short lines whose first word alone passes the fold limit: the spaces
    # after it must not make a line of their own.
    "日 a",
    "日  ab",
    "ｱ ab",
    "日 ",
    "ｱ 日 a ｲ",
    # Runs of single-byte text that pass the fold limit: a fold never falls
    # inside one, so an address or a word arrives whole.
    "日abcdefghijklmnopqrstuvwxyz",
    "日 " + "a" * 28,
    "ｱ\tab",
    "ｱ ab",
    "ｱabcdefｱ",
    "ｱabcdef gh",
    "ｱabc\tdef",
    "登録 visitor@example.org",
    "登録 a@example.org b@example.org",
    "登録のお願いです <visitor@example.org>",
    "登録 visitor@example.orgの登録",
]

# Lines given as bytes where Python's shift_jis codec cannot make them:
# 0xA0 stands for the ideographic space.
RAW_LINES = [
    (b"\xa0", "\u3000"),
    (b"a\xa0b", "a\u3000b"),
]


def cases():
    for text in TEXTS:
        yield text.encode("shift_jis"), widen(text)
    yield from RAW_LINES


def run(mode, lines, line_end):
    data = b"".join(line + line_end for line in lines)
    result = subprocess.run(PROGRAM + [mode], input=data, stdout=subprocess.PIPE, check=True)
    return result.stdout


class HeaderOracle(unittest.TestCase):
    def encoded_lines(self, lines, line_end):
        out = run("--mail-header", lines, line_end)
        self.assertTrue(out.endswith(b"\n"))
        # A line ends at an LF that is not part of a CR LF TAB fold.
        encoded = re.split(rb"(?<!\r)\n", out[:-1])
        self.assertEqual(len(encoded), len(lines))
        return encoded

    def check(self, message_bytes, expected, sjis):
        message = email.message_from_bytes(message_bytes + b"\r\n\r\nbody\r\n",
                                           policy=email.policy.default)
        subject = str(message["Subject"])
        # RFC 5322 section 3.2.2: no folded line is made of white space only.
        for part in message_bytes.split(b"\r\n")[1:]:
            self.assertNotEqual(part.strip(b" \t"), b"", "a line of only white space")
        # Folding inserts tabs; unfolding keeps them. The text holds no tab
        # of its own (control bytes are dropped), so each tab is a fold's.
        self.assertEqual(subject.replace("\t", ""), without_controls(expected))
        # A fold never splits a run of single-byte text such as an address:
        # no fold's tab stands between two of its characters.
        for at, ch in enumerate(subject):
            if ch == "\t":
                around = subject[at - 1:at] + subject[at + 1:at + 2]
                self.assertFalse(len(around) == 2 and all("!" <= c <= "~" for c in around),
                                 "a fold inside %r" % subject[max(0, at - 12):at + 12])

    def test_encoded_text_after_the_field_name(self):
        lines = [sjis for sjis, _ in cases()]
        for line_end in (b"\n", b"\r\n"):
            encoded = self.encoded_lines(lines, line_end)
            for (sjis, expected), out in zip(cases(), encoded):
                with self.subTest(line=sjis, line_end=line_end):
                    self.check(b"Subject: " + out, expected, sjis)

    def test_whole_header_line(self):
        lines = [b"Subject: " + sjis for sjis, _ in cases()]
        encoded = self.encoded_lines(lines, b"\n")
        for (sjis, expected), out in zip(cases(), encoded):
            with self.subTest(line=sjis):
                self.check(out, expected, sjis)

    def test_wire_form(self):
        lines = [b"Subject: " + sjis for sjis, _ in cases()]
        for (sjis, _), out in zip(cases(), self.encoded_lines(lines, b"\n")):
            with self.subTest(line=sjis):
                self.assertTrue(all(0x20 <= b < 0x80 or b in b"\r\n\t" for b in out))
                physical = out.split(b"\r\n")
                for part in physical[1:]:
                    self.assertTrue(part.startswith(b"\t"))
                    self.assertNotEqual(part.strip(), b"", "a line of only whitespace")
                if b"\x81" not in sjis and max(sjis) < 0x80:
                    self.assertEqual(out, b"Subject: " + without_controls(
                        sjis.decode("ascii")).encode("ascii"))

    def test_long_lines_fold_several_times(self):
        long_lines = [sjis for sjis, text in cases()
                      if sum(1 for ch in text if ord(ch) >= 0x80) >= 20]
        self.assertTrue(long_lines)
        for out in self.encoded_lines(long_lines, b"\n"):
            self.assertGreaterEqual(out.count(b"\r\n\t"), 3)


class BodyOracle(unittest.TestCase):
    def test_body_lines_decode_to_the_text(self):
        lines = [sjis for sjis, _ in cases()]
        for line_end in (b"\n", b"\r\n"):
            out = run("--mail-body", lines, line_end)
            self.assertTrue(out.endswith(b"\n"))
            converted = out[:-1].split(b"\n")
            self.assertEqual(len(converted), len(lines))
            for (sjis, expected), body in zip(cases(), converted):
                with self.subTest(line=sjis, line_end=line_end):
                    self.assertTrue(all(b < 0x80 for b in body))
                    self.assertEqual(body.decode("iso2022_jp"), expected)
                    # Every line ends back in the single-byte set.
                    if b"\x1b" in body:
                        self.assertEqual(body.rfind(b"\x1b"), body.rfind(b"\x1b(J"))


if __name__ == "__main__":
    PROGRAM = sys.argv[1:]
    if not PROGRAM:
        sys.exit("usage: mail_oracle.py PROGRAM [ARGS...]")
    unittest.main(argv=sys.argv[:1], verbosity=2)
