"""porchlight-jconv from outside: options and exit statuses, the input limit,
the remembered code decision across --lines, the form decoder's flags,
--to against glibc's iconv command and Python's codecs on Japanese prose, and
standard input given as a regular file (mapped, not read) against the same
bytes given through a pipe.

The program's path comes from the environment variable JCONV.
"""

import email.header
import os
import subprocess

import pytest

JCONV = os.environ.get("JCONV", "build/porchlight-jconv")

ESC = b"\x1b"
KANJI_IN = ESC + b"$B"
KANJI_OUT = ESC + b"(B"
LIMIT = 64 * 1024 * 1024


def run(args, data=b""):
    return subprocess.run([JCONV, *args], input=data, capture_output=True, timeout=120)


# ---------------------------------------------------------------- options

def test_help_goes_to_stdout_with_status_0():
    result = run(["--help"])
    assert result.returncode == 0
    assert result.stdout.startswith(b"usage: porchlight-jconv")
    for option in [b"--guess", b"--to", b"--lines", b"--form", b"--newline", b"--raw",
                   b"--size", b"--mail-body", b"--mail-header"]:
        assert option in result.stdout
    assert result.stderr == b""


USAGE_ERRORS = [
    ("no mode", []),
    ("unknown option", ["--bogus"]),
    ("file operand", ["input.txt"]),
    ("--to without argument", ["--to"]),
    ("--to unknown code", ["--to", "utf8"]),
    ("--to upper case", ["--to", "SJIS"]),
    ("--newline without argument", ["--form", "--newline"]),
    ("--newline unknown style", ["--form", "--newline", "crcr"]),
    ("--size without argument", ["--form", "--size"]),
    ("--size not a number", ["--form", "--size", "12x"]),
    ("--size negative", ["--form", "--size", "-1"]),
    ("--size over 32 bits", ["--form", "--size", "4294967296"]),
    ("--guess with --to", ["--guess", "--to", "euc"]),
    ("two modes", ["--guess", "--form"]),
    ("--lines alone", ["--lines"]),
    ("--lines with --form", ["--form", "--lines"]),
    ("--raw without --form", ["--to", "euc", "--raw"]),
    ("--newline without --form", ["--guess", "--newline", "lf"]),
    ("--size without --form", ["--to", "sjis", "--size", "10"]),
    ("mail mode with --to", ["--mail-body", "--to", "jis"]),
    ("mail mode with --lines", ["--mail-header", "--lines"]),
    ("option with equals sign", ["--to=euc"]),
]


@pytest.mark.parametrize("args", [row[1] for row in USAGE_ERRORS],
                         ids=[row[0] for row in USAGE_ERRORS])
def test_usage_error_prints_usage_to_stderr_and_exits_2(args):
    result = run(args, b"abc")
    assert result.returncode == 2
    assert result.stdout == b""
    assert b"usage: porchlight-jconv" in result.stderr


def test_help_after_an_option_still_helps():
    result = run(["--form", "--help"])
    assert result.returncode == 0
    assert result.stdout.startswith(b"usage:")


# ---------------------------------------------------------------- input limit

@pytest.mark.parametrize("args", [["--guess"], ["--to", "jis"], ["--guess", "--lines"],
                                  ["--form"], ["--mail-body"], ["--mail-header"]],
                         ids=lambda a: " ".join(a))
def test_input_over_64_mib_is_refused_before_any_output(args):
    result = run(args, b"\x82\xa0\n" * (LIMIT // 3) + b"ab")
    assert len(b"\x82\xa0\n" * (LIMIT // 3) + b"ab") == LIMIT + 1
    assert result.returncode == 2
    assert result.stdout == b""
    assert b"64 MiB" in result.stderr


def test_input_of_exactly_64_mib_is_accepted():
    result = run(["--to", "euc"], b"\x82\xa0" * (LIMIT // 2))
    assert result.returncode == 0
    assert result.stdout == b"\xa4\xa2" * (LIMIT // 2)


# ---------------------------------------------------------------- whole texts

GUESSES = [
    ("empty", b"", b"ascii"),
    ("ascii", b"join the list\r\n", b"ascii"),
    ("jis kanji-in", KANJI_IN + b'$"' + KANJI_OUT, b"jis"),
    ("jis old kanji-in", ESC + b"$@" + b'$"', b"jis"),
    ("euc decided by 0xF0-0xFE", b"\xa4\xf0", b"euc"),
    ("euc by kana pair", b"\xa4\xa2\xa4\xa4", b"euc"),
    ("sjis lead byte", b"\x82\xa0", b"sjis"),
    ("ambiguous takes Shift_JIS in a fresh process", b"\xb1\xb2", b"sjis"),
    ("the text ends at its first NUL", b"abc\x00\x82\xa0", b"ascii"),
    # Well-formed UTF-8 beyond ASCII, which the program reads as Shift_JIS;
    # even where its bytes make valid Shift_JIS as well.
    ("utf-8 full-width address", "ｈａｎａｋｏ＠ｅｘａｍｐｌｅ．ｊｐ".encode(), b"utf-8"),
    ("utf-8 that is valid Shift_JIS too", "[コマンド]".encode(), b"utf-8"),
    ("utf-8 accented Latin", "café".encode(), b"utf-8"),
    ("not well-formed utf-8 stays sjis", "参加".encode()[:-1], b"sjis"),
]


@pytest.mark.parametrize("data,word", [(r[1], r[2]) for r in GUESSES],
                         ids=[r[0] for r in GUESSES])
def test_guess_prints_one_word(data, word):
    result = run(["--guess"], data)
    assert result.returncode == 0
    assert result.stdout == word + b"\n"


CONVERSIONS = [
    ("sjis to euc", "euc", b"a\x82\xa0b", b"a\xa4\xa2b"),
    ("sjis to jis", "jis", b"a\x82\xa0b", b"a" + KANJI_IN + b'$"' + KANJI_OUT + b"b"),
    ("euc to sjis", "sjis", b"\xa4\xa2\xa4\xa4", b"\x82\xa0\x82\xa2"),
    ("jis to sjis", "sjis", KANJI_IN + b'$"' + KANJI_OUT, b"\x82\xa0"),
    ("jis to euc", "euc", KANJI_IN + b'$"$$' + KANJI_OUT, b"\xa4\xa2\xa4\xa4"),
    ("jis stays jis as it came", "jis", ESC + b"$@" + b'$"' + ESC + b"(J", ESC + b"$@" + b'$"' + ESC + b"(J"),
    ("ascii unchanged", "jis", b"plain\r\ntext", b"plain\r\ntext"),
    ("only the text before NUL", "euc", b"a\x82\xa0\x00\x82\xa0", b"a\xa4\xa2"),
    ("worst growth to jis", "jis", b"a\x82\xa0" * 3,
     (b"a" + KANJI_IN + b'$"' + KANJI_OUT) * 3),
]


def test_conversion_output_ends_at_produced_nul():
    # In kanji mode 0x20 0x82 maps to 0x80 0x00 with the low 8 bits kept; what
    # is written of the result stops at that NUL. No JIS character starts
    # with 0x20, so the warning names it.
    result = run(["--to", "sjis"], KANJI_IN + b"\x20\x82xy")
    assert result.returncode == 1
    assert result.stdout == b"\x80"
    assert result.stderr == warning(b"line 1, byte 3: byte 0x20 does not start a valid JIS character")


@pytest.mark.parametrize("target,data,expected", [(r[1], r[2], r[3]) for r in CONVERSIONS],
                         ids=[r[0] for r in CONVERSIONS])
def test_to_converts_the_whole_input(target, data, expected):
    result = run(["--to", target], data)
    assert result.returncode == 0
    assert result.stdout == expected


# ---------------------------------------------------------------- what --to does not carry

def warning(text):
    return b"porchlight-jconv: " + text + b"; output may differ from the input\n"


def kana(line, byte, target):
    return warning(b"line %d, byte %d: half-width katakana is not carried into %s"
                   % (line, byte, target))


# name, arguments, input, stdout (exactly what the rules give), warning (None
# for none), exit status.
UNCARRIED = [
    ("sjis half-width katakana to euc", ["--to", "euc"], b"a\x82\xa0\xb1\xb2",
     b"a\xa4\xa2\xb1\xb2", kana(1, 3, b"EUC-JP"), 1),
    ("sjis half-width katakana to jis stays 8-bit", ["--to", "jis"], b"\x82\xa0\xb1",
     KANJI_IN + b'$"' + KANJI_OUT + b"\xb1", kana(1, 2, b"JIS"), 1),
    ("ambiguous half-width katakana taken as sjis", ["--to", "jis"], b"\xb1\xb2",
     b"\xb1\xb2", kana(1, 0, b"JIS"), 1),
    # ｱです in EUC-JP: 0x8E is copied and 0xB1 pairs with the next byte.
    ("euc half-width katakana becomes a kanji", ["--to", "sjis"], b"\x8e\xb1\xa4\xc7\xa4\xb9",
     b"\x8e\x89\x43\x94\x43", kana(1, 0, b"Shift_JIS"), 1),
    ("euc half-width katakana to jis", ["--to", "jis"], b"\xa4\xf2\x8e\xb1",
     KANJI_IN + b"$r" + KANJI_OUT + b"\x8e", kana(1, 2, b"JIS"), 1),
    ("euc JIS X 0212 to sjis", ["--to", "sjis"], b"\xa4\xf2\x8f\xb0\xa1",
     b"\x82\xf0\x8f\x88\x9f",
     warning(b"line 1, byte 2: JIS X 0212 is not carried into Shift_JIS"), 1),
    ("jis half-width katakana to sjis", ["--to", "sjis"], KANJI_IN + b'$"' + ESC + b"(I12" + KANJI_OUT,
     b"\x82\xa012", kana(1, 5, b"Shift_JIS"), 1),
    ("jis JIS X 0212 to euc", ["--to", "euc"], KANJI_IN + b'$"' + ESC + b"$(D0!",
     b"\xa4\xa2\xc4\xb0\xa1",
     warning(b"line 1, byte 5: JIS X 0212 is not carried into EUC-JP"), 1),
    ("jis other escape sequence", ["--to", "sjis"], KANJI_IN + b'$"' + ESC + b"$Axy",
     b"\x82\xa0\xec\xf7",
     warning(b"line 1, byte 5: escape sequence ESC $ A is not carried into Shift_JIS"), 1),
    ("jis escape sequence cut off by the end", ["--to", "euc"], KANJI_IN + b'$"' + ESC + b"(",
     b"\xa4\xa2",
     warning(b"line 1, byte 5: escape sequence ESC ( is not carried into EUC-JP"), 1),
    ("jis 8-bit byte", ["--to", "euc"], KANJI_IN + b'$"' + KANJI_OUT + b"\xb1",
     b"\xa4\xa2\xb1",
     warning(b"line 1, byte 8: byte 0xB1 does not start a valid JIS character"), 1),
    ("jis line end where a second byte belongs", ["--to", "euc"], KANJI_IN + b"$\r",
     b"\xa4\x8d",
     warning(b"line 1, byte 3: byte 0x24 does not start a valid JIS character"), 1),
    ("sjis second byte 0x7F maps like 0x80", ["--to", "euc"], b"\x82\xa0\x81\x7f",
     b"\xa4\xa2\xa1\xe0",
     warning(b"line 1, byte 2: byte 0x81 does not start a valid Shift_JIS character"), 1),
    ("sjis first byte cut off by the end", ["--to", "euc"], b"\x82\xa0\x82", b"\xa4\xa2",
     warning(b"line 1, byte 2: byte 0x82 does not start a valid Shift_JIS character"), 1),
    ("sjis 0xA0", ["--to", "jis"], b"\x82\xa0\xa0", KANJI_IN + b'$"' + KANJI_OUT + b"\xa0",
     warning(b"line 1, byte 2: byte 0xA0 does not start a valid Shift_JIS character"), 1),
    ("euc broken pair", ["--to", "sjis"], b"\xa4\xf2\xa4x", b"\x82\xf0\xa4x",
     warning(b"line 1, byte 2: byte 0xA4 does not start a valid EUC-JP character"), 1),
    ("text of no recognised code", ["--to", "euc"], b"a\xe0\x40", b"a\xe0\x40",
     warning(b"line 1, byte 1: byte 0xE0 is not ASCII and the text's code was not recognised"), 1),
    ("lone half-width katakana is of no recognised code", ["--to", "sjis"], b"\xb1", b"\xb1",
     warning(b"line 1, byte 0: byte 0xB1 is not ASCII and the text's code was not recognised"), 1),
    ("line and byte from the line's start", ["--to", "euc"],
     b"abc\r\n\x82\xa0\r\n\r\nxy\x82\xa0\xb1",
     b"abc\r\n\xa4\xa2\r\n\r\nxy\xa4\xa2\xb1", kana(4, 4, b"EUC-JP"), 1),
    ("CR alone and LF CR end lines", ["--to", "euc"], b"\x82\xa0\rb\n\r\xb1\xb2",
     b"\xa4\xa2\rb\n\r\xb1\xb2", kana(4, 0, b"EUC-JP"), 1),
    ("only the first place is named", ["--to", "euc"], b"\x82\xa0\x80\n\xb1\x8f",
     b"\xa4\xa2\x80\n\xb1",
     warning(b"line 1, byte 2: byte 0x80 does not start a valid Shift_JIS character"), 1),
    # Line 3 is ambiguous and taken as EUC-JP after line 2: carried; line 4 is
    # Shift_JIS with a half-width katakana.
    ("--lines names the line", ["--to", "jis", "--lines"],
     b"\x82\xa0\n\xa4\xa2\xa4\xa4\n\xb1\xb2\n\x82\xa0\xb1",
     KANJI_IN + b'$"' + KANJI_OUT + b"\n" + KANJI_IN + b'$"$$' + KANJI_OUT + b"\n" +
     KANJI_IN + b"12" + KANJI_OUT + b"\n" + KANJI_IN + b'$"' + KANJI_OUT + b"\xb1\n",
     kana(4, 2, b"JIS"), 1),
    ("--lines in a file of CR LF lines", ["--to", "sjis", "--lines"],
     b"abc\r\n\xa4\xf2\x8e\xb1\r\n",
     b"abc\n\x82\xf0\x8e\n", kana(2, 2, b"Shift_JIS"), 1),
    # UTF-8 is converted by the rules, which read it as another code, and
    # named: the byte is that of the first non-ASCII byte of the line.
    ("utf-8 into the code it is read as", ["--to", "sjis"],
     "ab\nｈａｎａｋｏ＠".encode(), "ab\nｈａｎａｋｏ＠".encode(),
     warning(b"line 2, byte 0: text in UTF-8 is not carried into Shift_JIS"), 1),
    ("utf-8 into another code", ["--to", "euc"], "x参加".encode(),
     "x参加".encode().decode("shift_jis").encode("euc_jp"),
     warning(b"line 1, byte 1: text in UTF-8 is not carried into EUC-JP"), 1),
    ("--lines names the utf-8 line", ["--to", "sjis", "--lines"],
     b"\x82\xa0\n" + "a é".encode() + b"\n", b"\x82\xa0\n" + "a é".encode() + b"\n",
     warning(b"line 2, byte 2: text in UTF-8 is not carried into Shift_JIS"), 1),
    # Everything here is carried.
    ("control bytes, ESC and 0x7F are carried", ["--to", "jis"], b"a\x1b\t\x82\xa0\x7f",
     b"a\x1b\t" + KANJI_IN + b'$"' + KANJI_OUT + b"\x7f", None, 0),
    ("a copy into the same code carries all", ["--to", "sjis"], b"\x82\xa0\xb1\x80",
     b"\x82\xa0\xb1\x80", None, 0),
    ("jis into jis is copied with ESC ( I", ["--to", "jis"], KANJI_IN + b'$"' + ESC + b"(I1",
     KANJI_IN + b'$"' + ESC + b"(I1", None, 0),
    ("ESC K, ESC H and ESC ( J are read", ["--to", "sjis"],
     KANJI_IN + b'$"' + ESC + b'K$"' + ESC + b"H" + ESC + b"(Ja",
     b"\x82\xa0\x82\xa0a", None, 0),
    ("a line end ends kanji mode", ["--to", "sjis"], KANJI_IN + b'$"\n$"', b'\x82\xa0\n$"', None, 0),
    # Row 9 and row 94 of JIS X 0208 hold no character; the rules carry the
    # positions (iconv refuses them).
    ("unassigned JIS X 0208 positions", ["--to", "euc"], b"\x85\x40\xef\xfc",
     b"\xa9\xa1\xfe\xfe", None, 0),
    ("--form is not checked", ["--form", "--to", "euc"], b"%82%A0%B1", b"\xa4\xa2\xb1", None, 0),
]


@pytest.mark.parametrize("args,data,expected,warned,status", [r[1:] for r in UNCARRIED],
                         ids=[r[0] for r in UNCARRIED])
def test_to_warns_once_about_what_it_does_not_carry(args, data, expected, warned, status):
    result = run(args, data)
    assert result.stdout == expected
    assert result.stderr == (warned or b"")
    assert result.returncode == status


# Inputs glibc's iconv refuses as invalid in the source code: --to says so too.
ICONV_REFUSED = [
    ("sjis second byte 0x7F", "sjis", "euc", b"\x82\xa0\x81\x7f"),
    ("sjis 0x80", "sjis", "euc", b"\x82\xa0\x80"),
    ("sjis 0xFD", "sjis", "jis", b"\x82\xa0\xfd"),
    ("sjis first byte at the end", "sjis", "euc", b"\x82\xa0\x82"),
    ("euc broken pair", "euc", "sjis", b"\xa4\xf2\xa4x"),
    ("euc 0xFF", "euc", "sjis", b"\xa4\xf2\xff"),
    ("euc first byte at the end", "euc", "jis", b"\xa4\xf2\xa4"),
    ("jis 8-bit byte", "jis", "euc", KANJI_IN + b'$"' + KANJI_OUT + b"\xb1"),
    ("jis escape cut off", "jis", "sjis", KANJI_IN + b'$"' + ESC),
]


@pytest.mark.parametrize("source,target,data", [r[1:] for r in ICONV_REFUSED],
                         ids=[r[0] for r in ICONV_REFUSED])
def test_to_warns_where_iconv_refuses_the_input(source, target, data, tmp_path):
    path = tmp_path / "input"
    path.write_bytes(data)
    iconv = subprocess.run(["iconv", "-f", ICONV_NAMES[source], "-t", ICONV_NAMES[target],
                            str(path)], capture_output=True)
    assert iconv.returncode != 0, iconv.stdout
    assert run(["--guess"], data).stdout == source.encode() + b"\n"
    result = run(["--to", target], data)
    assert result.returncode == 1
    assert result.stderr.startswith(b"porchlight-jconv: line 1, byte ")


def test_the_check_covers_long_texts_to_their_end():
    # Far past the first blocks, at every position near the end.
    body = PROSE.encode("shift_jis") * 40
    for tail in range(0, 70, 7):
        data = body + b"x" * tail + b"\xb1"
        result = run(["--to", "euc"], data)
        lines = body.count(b"\n")
        assert result.returncode == 1, tail
        assert result.stderr == kana(lines + 1, tail, b"EUC-JP"), tail
        assert result.stdout == (PROSE * 40).encode("euc_jp") + b"x" * tail + b"\xb1"


# ---------------------------------------------------------------- --lines

# One process, one line per text: the firm decision of an earlier line
# decides the ambiguous lines after it (0xB1 0xB2 is EUC-JP 0x89 0x51 in
# Shift_JIS, or two half-width katakana in Shift_JIS itself).
LINE_SEQUENCE = [
    (b"\xb1\xb2", b"sjis"),             # fresh process: Shift_JIS
    (b"\xa4\xa2\xa4\xa4", b"euc"),      # firm EUC-JP (kana pair)
    (b"\xb1\xb2", b"euc"),              # ambiguous: follows it
    (b"abc", b"ascii"),                 # decides nothing
    (KANJI_IN + b'$"' + KANJI_OUT, b"jis"),  # decides nothing between the two
    (b"\xb1\xb2", b"euc"),              # still EUC-JP
    (b"\x82\xa0", b"sjis"),             # firm Shift_JIS
    (b"\xb1\xb2", b"sjis"),             # back to Shift_JIS
    (b"\xa4\xf0", b"euc"),              # firm EUC-JP by the scan
    (b"\xa4\xa4\xa2", b"euc"),          # undecided by both stages
]


@pytest.mark.parametrize("line_end", [b"\n", b"\r\n", b"\r"], ids=["LF", "CRLF", "CR"])
def test_guess_lines_carries_the_remembered_decision(line_end):
    data = line_end.join(line for line, _ in LINE_SEQUENCE) + line_end
    result = run(["--guess", "--lines"], data)
    assert result.returncode == 0
    assert result.stdout.split(b"\n") == [word for _, word in LINE_SEQUENCE] + [b""]


def test_to_lines_converts_an_ambiguous_line_as_the_last_firm_code():
    data = b"\xb1\xb2\n\xa4\xa2\xa4\xa4\n\xb1\xb2\n\x82\xa0\n\xb1\xb2"
    result = run(["--to", "sjis", "--lines"], data)
    assert result.returncode == 0
    # Shift_JIS copied; EUC-JP converted; ambiguous as EUC-JP; Shift_JIS; as Shift_JIS.
    assert result.stdout == b"\xb1\xb2\n\x82\xa0\x82\xa2\n\x89\x51\n\x82\xa0\n\xb1\xb2\n"


def test_whole_input_is_one_decision():
    # Without --lines the same bytes are one text, decided Shift_JIS by 0x82.
    data = b"\xb1\xb2\n\xa4\xa2\xa4\xa4\n\xb1\xb2\n\x82\xa0\n\xb1\xb2"
    assert run(["--guess"], data).stdout == b"sjis\n"
    assert run(["--to", "sjis"], data).stdout == data


LINE_SPLITS = [
    ("trailing line end adds no line", b"a\nb\n", [b"a", b"b"]),
    ("no trailing line end", b"a\nb", [b"a", b"b"]),
    ("empty lines are texts", b"a\n\nb", [b"a", b"", b"b"]),
    ("CR LF is one line end", b"a\r\nb", [b"a", b"b"]),
    ("LF CR is two", b"a\n\rb", [b"a", b"", b"b"]),
    ("CR CR is two", b"a\r\rb", [b"a", b"", b"b"]),
    ("empty input has no line", b"", []),
    ("a lone line end is one empty line", b"\r\n", [b""]),
    ("the input ends at its first NUL", b"a\nb\x00c\nd", [b"a", b"b"]),
]


@pytest.mark.parametrize("data,lines", [(r[1], r[2]) for r in LINE_SPLITS],
                         ids=[r[0] for r in LINE_SPLITS])
def test_lines_split(data, lines):
    result = run(["--to", "euc", "--lines"], data)
    assert result.returncode == 0
    assert result.stdout == b"".join(line + b"\n" for line in lines)
    guess = run(["--guess", "--lines"], data)
    assert guess.stdout == b"ascii\n" * len(lines)


def test_to_jis_lines_leaves_kanji_mode_on_each_line():
    result = run(["--to", "jis", "--lines"], b"\x82\xa0\r\n\x82\xa0a\x82\xa0")
    assert result.stdout == (KANJI_IN + b'$"' + KANJI_OUT + b"\n" +
                             KANJI_IN + b'$"' + KANJI_OUT + b"a" + KANJI_IN + b'$"' + KANJI_OUT +
                             b"\n")


# ---------------------------------------------------------------- --form

FORMS = [
    ("defaults: url decoding, crlf", [], b"a+b%41%4a\rc", b"a bAJ\r\nc", 0),
    ("--raw keeps escapes", ["--raw"], b"a+b%41\nc", b"a+b%41\r\nc", 0),
    ("--newline lf", ["--newline", "lf"], b"a\r\nb\rc", b"a\nb\nc", 0),
    ("--newline cr", ["--newline", "cr"], b"a\nb", b"a\rb", 0),
    ("--newline crlf", ["--newline", "crlf"], b"a\n\rb", b"a\r\nb", 0),
    ("encoded line end kept", ["--newline", "lf"], b"x%0D%0Ay", b"x\r\ny", 0),
    ("default target sjis", [], b"%A4%A2%A4%A4", b"\x82\xa0\x82\xa2", 0),
    ("--to sjis", ["--to", "sjis"], b"%82%A0", b"\x82\xa0", 0),
    ("--to euc", ["--to", "euc"], b"%82%A0", b"\xa4\xa2", 0),
    ("--to jis", ["--to", "jis"], b"%82%A0", KANJI_IN + b'$"' + KANJI_OUT, 0),
    ("--to before --form", ["--to", "euc", "--form"], b"%82%A0", b"\xa4\xa2", 0),
    ("0x1A ends the text", [], b"ab\x1acd", b"ab", 0),
    ("decoded NUL ends its line", [], b"ab%00cd\ne", b"ab\r\ne", 0),
    ("--size fits", ["--size", "10"], b"abc", b"abc", 0),
    ("--size cut reserves the line end", ["--size", "4"], b"abc", b"abc", 1),
    ("--size cut mid line", ["--size", "7"], b"abc\r\ndefgh", b"abc\r\nde", 1),
    ("--size 0", ["--size", "0"], b"abc", b"", 1),
    ("--size cut in kanji mode", ["--to", "jis", "--size", "5"], b"%82%A0%82%A0",
     KANJI_IN + b'$"', 1),
    ("all flags", ["--raw", "--to", "euc", "--newline", "lf", "--size", "100"],
     b"\x82\xa0+\r\n\x82\xa2", b"\xa4\xa2+\n\xa4\xa4", 0),
    ("empty input", [], b"", b"", 0),
]


@pytest.mark.parametrize("args,data,expected,status", [r[1:] for r in FORMS],
                         ids=[r[0] for r in FORMS])
def test_form(args, data, expected, status):
    result = run(["--form", *args], data)
    assert result.stdout == expected
    assert result.returncode == status


def test_form_default_size_is_three_times_the_input_plus_four():
    # Raw Shift_JIS lines of one character each, to JIS: 8 bytes a line plus
    # CR LF. For two lines (n = 5) the fit test of the second line asks for
    # 10 + 8 + 2 = 20 bytes, one more than 3 n + 4: the whole text arrives
    # and the cut is still reported.
    data = b"\x82\xa0\r\x82\xa0"
    default = run(["--form", "--raw", "--to", "jis"], data)
    explicit = run(["--form", "--raw", "--to", "jis", "--size", "19"], data)
    assert default.returncode == 1
    assert (default.stdout, default.returncode) == (explicit.stdout, explicit.returncode)
    whole = (KANJI_IN + b'$"' + KANJI_OUT) + b"\r\n" + (KANJI_IN + b'$"' + KANJI_OUT)
    assert default.stdout == whole
    larger = run(["--form", "--raw", "--to", "jis", "--size", "20"], data)
    assert larger.returncode == 0
    assert larger.stdout == whole


def test_form_lines_share_the_remembered_decision():
    result = run(["--form"], b"%B1%B2&\r\n%A4%A2%A4%A4\r\n%B1%B2")
    assert result.returncode == 0
    assert result.stdout == b"\xb1\xb2&\r\n\x82\xa0\x82\xa2\r\n\x89\x51"


# ---------------------------------------------------------------- oracles

# Japanese prose in JIS X 0208 only, with ASCII words, digits and
# punctuation; no backslash or tilde (glibc's SHIFT_JIS reads 0x5C and 0x7E
# as yen sign and overline) and no half-width katakana (the system copies
# them as single bytes, EUC-JP writes them with a single shift).
PROSE = """\
メーリングリストへの参加と退会について

このページでは、当サーバーが運営しているメーリングリストへの参加（join）と
退会（bye）を受け付けています。下のフォームにメールアドレスを入力し、
「参加する」か「退会する」を選んで送信ボタンを押してください。

送信すると、リストサーバーのコマンド用アドレスに一通のメールが届きます。
件名は [command] で、本文は join または bye の一行だけです。
処理には通常１分から５分ほどかかります。確認のメールが届かない場合は、
アドレスの綴りを確かめてから、もう一度お試しください。

注意：携帯電話のアドレスでは、迷惑メール対策の設定によって
確認メールを受け取れないことがあります。ドメイン指定受信を
お使いの方は example.jp からのメールを許可してください。

問い合わせ先：管理者 (webmaster@example.jp)、平日１０時から１７時。
第２版　２００４年４月１日改訂　版番号 v2.1-r3
"""

CODECS = {"sjis": "shift_jis", "euc": "euc_jp", "jis": "iso2022_jp"}
ICONV_NAMES = {"sjis": "SHIFT_JIS", "euc": "EUC-JP", "jis": "ISO-2022-JP"}
PAIRS = [(s, t) for s in CODECS for t in CODECS]


def test_prose_avoids_the_bytes_glibc_reads_differently():
    sjis = PROSE.encode("shift_jis")
    assert b"\\" not in sjis and b"~" not in sjis
    assert all(ord(ch) < 0x80 or len(ch.encode("shift_jis")) == 2 for ch in PROSE)


@pytest.mark.parametrize("source,target", PAIRS, ids=[f"{s}-to-{t}" for s, t in PAIRS])
def test_to_matches_python_codecs_and_iconv(source, target, tmp_path):
    data = PROSE.encode(CODECS[source])
    path = tmp_path / f"prose.{source}"
    path.write_bytes(data)
    expected = PROSE.encode(CODECS[target])
    iconv = subprocess.run(["iconv", "-f", ICONV_NAMES[source], "-t", ICONV_NAMES[target],
                            str(path)], capture_output=True, check=True)
    assert iconv.stdout == expected
    result = run(["--to", target], data)
    assert result.returncode == 0
    assert result.stdout == expected


@pytest.mark.parametrize("source,target", PAIRS, ids=[f"{s}-to-{t}" for s, t in PAIRS])
def test_to_lines_matches_python_codecs_per_line(source, target):
    data = PROSE.encode(CODECS[source])
    result = run(["--to", target, "--lines"], data)
    assert result.returncode == 0
    assert result.stdout == b"".join(line.encode(CODECS[target]) + b"\n"
                                     for line in PROSE.splitlines())


@pytest.mark.parametrize("source", list(CODECS))
def test_guess_of_the_prose(source):
    assert run(["--guess"], PROSE.encode(CODECS[source])).stdout == source.encode() + b"\n"


def test_guess_names_utf8_as_python_decodes_it():
    # Each line of the prose in each code, and in UTF-8 cut at every byte:
    # utf-8 exactly where Python's codec reads well-formed UTF-8 beyond ASCII.
    lines = [line.encode(CODECS[code]) for code in CODECS for line in PROSE.splitlines()]
    utf8 = PROSE.splitlines()[0].encode("utf-8")
    lines += [utf8[:end] for end in range(1, min(len(utf8), 40))]
    data = b"\n".join(lines) + b"\n"
    words = run(["--guess", "--lines"], data).stdout.split(b"\n")[:-1]
    assert len(words) == len(lines)
    for line, word in zip(lines, words):
        try:
            line.decode("utf-8")
            expected = not line.isascii()
        except UnicodeDecodeError:
            expected = False
        assert (word == b"utf-8") == expected, line


def test_form_decodes_a_browser_encoded_field_like_python():
    from urllib.parse import quote_plus
    lines = PROSE.splitlines()
    field = "\r\n".join(quote_plus(line.encode("shift_jis")) for line in lines)
    for target in CODECS:
        with_target = run(["--form", "--to", target], field.encode("ascii"))
        assert with_target.returncode == 0, target
        assert with_target.stdout == b"\r\n".join(line.encode(CODECS[target]) for line in lines), target


# ---------------------------------------------------------------- mail modes

def test_mail_body_writes_iso_2022_jp_lines():
    lines = ["join", "参加します。", "bye 退会"]
    data = "\r\n".join(lines).encode("shift_jis") + b"\r\n"
    result = run(["--mail-body"], data)
    assert result.returncode == 0
    # ISO-2022-JP may return to ASCII or to JIS X 0201 Roman after kanji; the
    # codec reads both.
    assert result.stdout.decode("iso2022_jp").split("\n") == lines + [""]


def test_mail_header_writes_encoded_words_that_decode_to_the_line():
    line = "Subject: メーリングリスト参加"
    result = run(["--mail-header"], line.encode("shift_jis") + b"\n")
    assert result.returncode == 0
    assert result.stdout.endswith(b"\n")
    assert b"=?ISO-2022-JP?B?" in result.stdout.upper()
    decoded = email.header.make_header(
        email.header.decode_header(result.stdout.decode("ascii").rstrip("\n").replace("\n", "")))
    assert str(decoded) == line


# ---------------------------------------------------------------- input from a file

def run_file(args, path, offset=0):
    """Runs with standard input opened on path, moved to offset first; returns
    the result and the position standard input was left at."""
    with open(path, "rb") as f:
        f.seek(offset)
        result = subprocess.run([JCONV, *args], stdin=f, capture_output=True, timeout=120)
        return result, os.lseek(f.fileno(), 0, os.SEEK_CUR)


PAGE = 4096
SJIS_PROSE = PROSE.encode("shift_jis")

# Sizes around page boundaries: a text that fills its last page exactly has
# its terminator outside the file's pages.
FILE_INPUTS = [
    ("empty", b""),
    ("one byte", b"a"),
    ("prose sjis", SJIS_PROSE),
    ("prose euc", PROSE.encode("euc_jp")),
    ("prose jis", PROSE.encode("iso2022_jp")),
    ("one page of euc", b"\xa4\xa2" * (PAGE // 2)),
    ("one page less one byte", b"x" + b"\xa4\xa2" * (PAGE // 2 - 1)),
    ("one page and one byte", b"\xa4\xa2" * (PAGE // 2) + b"z"),
    ("three pages of jis", (KANJI_IN + b'$"$$' + KANJI_OUT + b"abcde\n") * (3 * PAGE // 16)),
    ("text ends at a NUL", b"a\x82\xa0\x00\x82\xa0" + b"q" * PAGE),
    ("CR LF lines", b"\xa4\xa2\r\n\xb1\xb2\r\n\xa4\xf0\r\n\xb1\xb2\r\n"),
]
FILE_MODES = [["--guess"], ["--to", "sjis"], ["--to", "euc"], ["--to", "jis"],
              ["--guess", "--lines"], ["--to", "sjis", "--lines"], ["--to", "jis", "--lines"],
              ["--form"], ["--form", "--raw", "--to", "euc", "--size", "100"],
              ["--mail-body"], ["--mail-header"]]


def test_three_pages_of_jis_fill_them_exactly():
    assert len(dict(FILE_INPUTS)["three pages of jis"]) == 3 * PAGE


@pytest.mark.parametrize("args", FILE_MODES, ids=lambda a: " ".join(a))
def test_a_file_gives_what_a_pipe_gives(args, tmp_path):
    path = tmp_path / "input"
    for name, data in FILE_INPUTS:
        path.write_bytes(data)
        from_pipe = run(args, data)
        from_file, position = run_file(args, path)
        assert (name, from_file.returncode, from_file.stdout, from_file.stderr) == \
               (name, from_pipe.returncode, from_pipe.stdout, from_pipe.stderr)
        assert (name, position) == (name, len(data))


@pytest.mark.parametrize("pages", [1, 2, 5])
def test_a_file_of_whole_pages_converts_to_its_last_byte(pages, tmp_path):
    # The whole file is the text: nothing of it is lost or added at the end.
    chars = "あいうえおかきくけこ" * (pages * PAGE // 20 + 1)
    data = chars.encode("euc_jp")[:pages * PAGE]
    assert len(data) == pages * PAGE
    path = tmp_path / "pages.euc"
    path.write_bytes(data)
    result, _ = run_file(["--to", "sjis"], path)
    assert result.returncode == 0
    assert result.stdout == data.decode("euc_jp").encode("shift_jis")


def test_an_empty_file(tmp_path):
    path = tmp_path / "empty"
    path.write_bytes(b"")
    guess, _ = run_file(["--guess"], path)
    assert (guess.returncode, guess.stdout) == (0, b"ascii\n")
    for target in CODECS:
        result, _ = run_file(["--to", target], path)
        assert (target, result.returncode, result.stdout) == (target, 0, b"")


@pytest.mark.parametrize("args", [["--guess"], ["--to", "sjis"], ["--to", "jis", "--lines"],
                                  ["--form"], ["--mail-body"]],
                         ids=lambda a: " ".join(a))
def test_a_file_over_64_mib_is_refused_before_any_output(args, tmp_path):
    path = tmp_path / "big"
    with open(path, "wb") as f:
        f.write(b"\x82\xa0\n" * 1000)
        f.truncate(LIMIT + 1)
    result, _ = run_file(args, path)
    assert result.returncode == 2
    assert result.stdout == b""
    assert b"64 MiB" in result.stderr


def test_a_file_of_exactly_64_mib_is_accepted(tmp_path):
    path = tmp_path / "limit"
    path.write_bytes(b"\x82\xa0" * (LIMIT // 2))
    result, _ = run_file(["--to", "euc"], path)
    assert result.returncode == 0
    assert result.stdout == b"\xa4\xa2" * (LIMIT // 2)


def test_the_limit_counts_from_the_position_of_standard_input(tmp_path):
    path = tmp_path / "over"
    with open(path, "wb") as f:
        f.write(b"ab")
        f.truncate(LIMIT + 2)
    refused, _ = run_file(["--guess"], path, offset=1)
    accepted, position = run_file(["--guess"], path, offset=2)
    assert (refused.returncode, refused.stdout) == (2, b"")
    assert (accepted.returncode, accepted.stdout, position) == (0, b"ascii\n", LIMIT + 2)


@pytest.mark.parametrize("offset", [1, PAGE - 1, PAGE, PAGE + 7, 3 * PAGE + 100])
def test_a_file_is_read_from_the_position_of_standard_input(offset, tmp_path):
    # What earlier readers of the same open file took is not read again.
    data = (b"\xa4\xa2\xa4\xa4 euc line\n" * 1000)
    path = tmp_path / "shared.euc"
    path.write_bytes(data)
    rest = data[offset:]
    result, position = run_file(["--to", "sjis"], path, offset=offset)
    assert result.returncode == 0
    assert result.stdout == run(["--to", "sjis"], rest).stdout
    assert position == len(data)


def test_a_file_at_its_end_is_an_empty_input(tmp_path):
    path = tmp_path / "done"
    path.write_bytes(SJIS_PROSE)
    result, position = run_file(["--to", "euc"], path, offset=len(SJIS_PROSE))
    assert (result.returncode, result.stdout, position) == (0, b"", len(SJIS_PROSE))


def test_lines_leave_the_file_as_it_was(tmp_path):
    # --lines ends each line in place in the input area; the file is not it.
    data = PROSE.encode("euc_jp") * 20
    path = tmp_path / "lines.euc"
    path.write_bytes(data)
    result, _ = run_file(["--to", "sjis", "--lines"], path)
    assert result.returncode == 0
    assert result.stdout == b"".join(line.encode("shift_jis") + b"\n"
                                     for line in (PROSE * 20).splitlines())
    assert path.read_bytes() == data


def test_output_to_a_file_is_whole(tmp_path):
    data = PROSE.encode("iso2022_jp") * 2000
    source = tmp_path / "prose.jis"
    source.write_bytes(data)
    target = tmp_path / "prose.sjis"
    with open(source, "rb") as f, open(target, "wb") as out:
        result = subprocess.run([JCONV, "--to", "sjis"], stdin=f, stdout=out, timeout=120)
    assert result.returncode == 0
    assert target.read_bytes() == (PROSE * 2000).encode("shift_jis")


def test_a_write_failure_exits_2_with_a_message(tmp_path):
    path = tmp_path / "prose.euc"
    path.write_bytes(PROSE.encode("euc_jp"))
    with open(path, "rb") as f, open("/dev/full", "wb") as full:
        result = subprocess.run([JCONV, "--to", "sjis"], stdin=f, stdout=full,
                                stderr=subprocess.PIPE, timeout=120)
    assert result.returncode == 2
    assert b"cannot write standard output" in result.stderr


def test_version_is_printed_with_status_0():
    result = run(["--version"])
    assert result.returncode == 0
    assert result.stdout.startswith(b"porchlight-jconv ")
    assert result.stderr == b""
