/*
 * Checks hex digit reading, URL decoding in place and the whole form text decoder, with tables for
 * short inputs and generated text for lines around the length limit. Table rows spell raw bytes in
 * a readable notation, quoted text for itself and bare pairs as hex; Bytes turns a row into bytes,
 * and Show turns results back so that a mismatch can be read. The decoder tests go through Decode,
 * which supplies heap areas of exact size and checks that the output ends inside its area before a
 * test compares text and result.
 */
#include "jtext/FormText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ByteNotation.h"
#include "jtext/JisEucConversion.h"
#include "jtext/SjisConversion.h"

namespace {

TEST(HexDigitValueTest, AgreesWithStrtolForEveryByte) {
    // The counter is an int because a uint8_t would wrap at 255 and the loop would not end.
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const char digit[2] = {static_cast<char>(c), 0};
        // strtol returns 0 for a non-digit as well as for '0', so isxdigit picks the 0xFF rows
        // first. It gets the int c, since a plain char may be negative from 0x80 up.
        const uint8_t expected =
            std::isxdigit(c) != 0 ? static_cast<uint8_t>(std::strtol(digit, nullptr, 16)) : 0xFF;
        EXPECT_EQ(HexDigitValue(static_cast<uint8_t>(c)), expected);
    }
}

struct UrlCase {
    const char* name;
    const char* input;
    const char* expected;
};

// Decoding is a single pass over the source. In "%%41" the first '%' is not followed by two hex
// digits and stays, then "%41" gives 'A'. In "%25%34%31" the three escapes give "%41", which is
// not decoded again.
const UrlCase kUrlCases[] = {
    {"plus, upper and lower case escapes", "'a+b%41%4a'", "'a bAJ'"},
    {"lower-case escape of a high byte", "'%a4'", "A4"},
    {"upper-case escape of a high byte", "'%A4'", "A4"},
    {"Shift_JIS pair", "'%82%a0'", "82 A0"},
    {"not hex digits stay", "'%zz'", "'%zz'"},
    {"second not a hex digit", "'%4g'", "'%4g'"},
    {"first not a hex digit", "'%g4'", "'%g4'"},
    {"percent before an escape", "'%%41'", "'%A'"},
    {"percent one before the end", "'ab%'", "'ab%'"},
    {"percent two before the end", "'ab%4'", "'ab%4'"},
    {"percent alone", "'%'", "'%'"},
    {"escaped plus stays a plus", "'%2B'", "'+'"},
    {"decoded once only", "'%25%34%31'", "'%41'"},
    {"spaces", "'+++'", "'   '"},
    {"escaped NUL ends the text", "'ab%00cd'", "'ab'"},
    {"escaped line end", "'x%0D%0Ay'", "'x' 0D 0A 'y'"},
    {"other bytes unchanged", "'a' 82 A0 1B", "'a' 82 A0 1B"},
    {"empty text", "", ""},
};

class UrlDecodeTest : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlDecodeTest, DecodesInPlace) {
    const std::string input = Bytes(GetParam().input);
    // An exact-size heap copy: reading past its terminator would be seen by
    // the sanitizer build.
    std::unique_ptr<char[]> text(new char[input.size() + 1]);
    // The extra byte is the terminator that c_str() supplies; UrlDecode gets no length and finds
    // the end by it.
    std::memcpy(text.get(), input.c_str(), input.size() + 1);
    UrlDecode(text.get());
    // The result is read as a C string, so "ab%00cd" compares as "ab" whatever stands after the
    // decoded NUL.
    EXPECT_EQ(Show(text.get()), Show(Bytes(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(Table, UrlDecodeTest, testing::ValuesIn(kUrlCases), RowTestName<UrlCase>);

// TEST uses the suite name only as a label, so this runs without the parameter fixture; the table
// rows run under the prefix Table/.
TEST(UrlDecodeTest, NeverUsesBytesAfterTheTerminator) {
    // Hex digits stand right after the NUL; a decoder that read on would
    // build an escape out of them.
    char shortEscape[] = {'a', '%', '4', '\0', '1', '\0'};
    UrlDecode(shortEscape);
    EXPECT_STREQ(shortEscape, "a%4");
    char bareEscape[] = {'%', '\0', '4', '1', '\0'};
    UrlDecode(bareEscape);
    EXPECT_STREQ(bareEscape, "%");
}

struct FormCase {
    const char* name;
    const char* source;
    // Text bytes without the terminator; Decode allocates one byte more. A true result needs two
    // spare bytes beyond the text, enough for a CR LF: "abc" passes with 5 but not with 4.
    uint32_t size;
    int32_t target;
    int32_t style;
    // A number and not a bool, so that a row can pass 2 and show that only 1 turns decoding on.
    uint8_t urlDecode;
    const char* expected;
    // False does not imply lost text: "abc" with size 4 comes out whole and still gives false.
    bool result;
};

constexpr int32_t kSjis = CodeSjis;
constexpr int32_t kCrLf = NewlineCrLf;

// Lines are split before escapes are decoded, so an encoded CR LF keeps its bytes under style LF,
// and an encoded NUL ends only its own line. A cut counts output bytes: with size 8, "abc" and CR
// LF take 5, leaving 3 for "def". With size 5 in JIS, the kanji-in sequence takes 3 and one
// character 2, so the closing sequence is lost.
const FormCase kFormCases[] = {
    {"fits with room", "'abc'", 10, kSjis, kCrLf, 1, "'abc'", true},
    {"fits with exactly two to spare", "'abc'", 5, kSjis, kCrLf, 1, "'abc'", true},
    {"one to spare is not enough", "'abc'", 4, kSjis, kCrLf, 1, "'abc'", false},
    {"no room for a line end", "'abc'", 3, kSjis, kCrLf, 1, "'abc'", false},
    {"cut at the size", "'abc'", 2, kSjis, kCrLf, 1, "'ab'", false},
    {"empty source", "", 2, kSjis, kCrLf, 1, "", true},
    {"empty source size 1", "", 1, kSjis, kCrLf, 1, "", false},
    {"empty source size 0", "", 0, kSjis, kCrLf, 1, "", false},
    {"CR LF is one line end", "'a' 0D 0A 'b'", 20, kSjis, kCrLf, 1, "'a' 0D 0A 'b'", true},
    {"LF CR is one line end", "'a' 0A 0D 'b'", 20, kSjis, kCrLf, 1, "'a' 0D 0A 'b'", true},
    {"CR CR is two", "'a' 0D 0D 'b'", 20, kSjis, kCrLf, 1, "'a' 0D 0A 0D 0A 'b'", true},
    {"LF LF is two", "'a' 0A 0A 'b'", 20, kSjis, kCrLf, 1, "'a' 0D 0A 0D 0A 'b'", true},
    {"style CR", "'a' 0D 'b'", 20, kSjis, NewlineCr, 1, "'a' 0D 'b'", true},
    {"style LF", "'a' 0D 'b'", 20, kSjis, NewlineLf, 1, "'a' 0A 'b'", true},
    {"other style writes CR LF", "'a' 0D 'b'", 20, kSjis, 7, 1, "'a' 0D 0A 'b'", true},
    {"negative style writes CR LF", "'a' 0A 'b'", 20, kSjis, -1, 1, "'a' 0D 0A 'b'", true},
    {"line end at the end", "'a' 0D 0A", 10, kSjis, kCrLf, 1, "'a' 0D 0A", true},
    {"line end at the end, size 4", "'a' 0D 0A", 4, kSjis, kCrLf, 1, "'a' 0D 0A", false},
    {"line end at the end, size 3", "'a' 0D 0A", 3, kSjis, kCrLf, 1, "'a' 0D 0A", false},
    {"0x1A ends the text", "'ab' 1A 'cd'", 10, kSjis, kCrLf, 1, "'ab'", true},
    {"URL decoding, either hex case", "'a+b%41%4a'", 20, kSjis, kCrLf, 1, "'a bAJ'", true},
    {"URL decoding off", "'a+b%41'", 20, kSjis, kCrLf, 0, "'a+b%41'", true},
    {"URL decoding only when exactly 1", "'a+b%41'", 20, kSjis, kCrLf, 2, "'a+b%41'", true},
    {"encoded line end passes as it is", "'x%0D%0Ay'", 20, kSjis, NewlineLf, 1, "'x' 0D 0A 'y'",
     true},
    {"encoded NUL ends its line", "'ab%00cd'", 20, kSjis, kCrLf, 1, "'ab'", true},
    {"encoded NUL, next line kept", "'ab%00cd' 0A 'ef'", 20, kSjis, kCrLf, 1, "'ab' 0D 0A 'ef'",
     true},
    {"second line cut at 7", "'abc' 0D 0A 'defgh'", 7, kSjis, kCrLf, 1, "'abc' 0D 0A 'de'", false},
    {"second line cut at 8", "'abc' 0D 0A 'defgh'", 8, kSjis, kCrLf, 1, "'abc' 0D 0A 'def'", false},
    {"second line cut at 9", "'abc' 0D 0A 'defgh'", 9, kSjis, kCrLf, 1, "'abc' 0D 0A 'defg'",
     false},
    {"to Shift_JIS", "'%82%A0'", 20, kSjis, kCrLf, 1, "82 A0", true},
    {"to EUC-JP", "'%82%A0'", 20, CodeEuc, kCrLf, 1, "A4 A2", true},
    {"to JIS", "'%82%A0'", 20, CodeJis, kCrLf, 1, "1B 24 42 24 22 1B 28 42", true},
    {"target ASCII means JIS", "'%82%A0'", 20, CodeAscii, kCrLf, 1, "1B 24 42 24 22 1B 28 42",
     true},
    {"unassigned target means JIS", "'%82%A0'", 20, 9, kCrLf, 1, "1B 24 42 24 22 1B 28 42", true},
    {"JIS cut in kanji mode", "'%82%A0%82%A0'", 5, CodeJis, kCrLf, 1, "1B 24 42 24 22", false},
    {"each line converted by itself", "'%82%A0' 0A 'x%82%A0'", 40, CodeJis, kCrLf, 1,
     "1B 24 42 24 22 1B 28 42 0D 0A 'x' 1B 24 42 24 22 1B 28 42", true},
    {"bad escape kept", "'%zz'", 20, kSjis, kCrLf, 1, "'%zz'", true},
    {"percent before an escape", "'%%41'", 20, kSjis, kCrLf, 1, "'%A'", true},
    {"percent at a line end does not read the next line", "'ab%' 0A '41'", 20, kSjis, kCrLf, 1,
     "'ab%' 0D 0A '41'", true},
    {"percent and one digit at a line end", "'%4' 0D 0A 'x'", 20, kSjis, kCrLf, 1, "'%4' 0D 0A 'x'",
     true},
};

struct FormResult {
    std::string text;
    bool result;
};

// Runs the decoder on an exact-size heap area of size + 1 bytes and checks
// what every caller relies on; an output cut at the size is padded with NULs.
FormResult Decode(const std::string& source, uint32_t size, int32_t target, int32_t style,
                  uint8_t urlDecode, bool cutAtSize = false) {
    std::unique_ptr<char[]> input(new char[source.size() + 1]);
    std::memcpy(input.get(), source.c_str(), source.size() + 1);
    std::unique_ptr<char[]> area(new char[size + 1]);
    // The non-zero fill makes a missing terminator or missing padding show; in a zeroed area the
    // checks below would pass by themselves.
    std::memset(area.get(), 0x55, size + 1);
    const bool result = DecodeFormText(input.get(), area.get(), size, target, style, urlDecode);
    // The text ends within the size; a cut text is padded with NULs up to
    // and including index size.
    const size_t length = strnlen(area.get(), size + 1);
    // strnlen gives size + 1 when the area holds no NUL, which fails here.
    EXPECT_LE(length, size);
    if (cutAtSize) {
        EXPECT_FALSE(result);
        // Starts at the terminator itself. "ab" cut at size 2 checks index 2 alone; "abc" with
        // size 4 checks 3 and 4.
        for (size_t i = length; i <= size; ++i) {
            EXPECT_EQ(area[i], '\0') << "at " << i;
        }
    }
    return {std::string(area.get()), result};
}

class DecodeFormTextTest : public testing::TestWithParam<FormCase> {};

TEST_P(DecodeFormTextTest, DecodesConvertsAndFits) {
    const FormCase& row = GetParam();
    // In this table a false result comes from the size, so it also asks for the padding check. The
    // long-line tests get false from the line limit and leave that check off.
    const FormResult out =
        Decode(Bytes(row.source), row.size, row.target, row.style, row.urlDecode, !row.result);
    EXPECT_EQ(Show(out.text), Show(Bytes(row.expected)));
    EXPECT_EQ(out.result, row.result);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeFormTextTest, testing::ValuesIn(kFormCases),
                         RowTestName<FormCase>);

// Larger than any output of the long-line tests, so a false result there comes from the line limit
// and not from the size.
constexpr uint32_t kRoomy = 20000;

TEST(DecodeFormTextLongLineTest, LineOfExactlyTheLimitIsWhole) {
    const std::string line(kFormLineLimit, 'a');
    // The limit counts neither the line end nor a terminator: a full line followed by CR LF is
    // still whole.
    const FormResult out = Decode(line + "\r\nb", kRoomy, CodeSjis, NewlineCrLf, 1);
    EXPECT_EQ(out.text, line + "\r\nb");
    EXPECT_TRUE(out.result);
}

TEST(DecodeFormTextLongLineTest, LongerLineIsCutAndTheNextLinesStayIntact) {
    const std::string cut(kFormLineLimit, 'a');
    // One byte over is the smallest cut; 4000 is more than three further limits, so the excess
    // must be skipped up to the real line end and not return as new lines.
    for (const size_t extra : {size_t{1}, size_t{2}, size_t{4000}}) {
        SCOPED_TRACE(extra);
        const std::string source = cut + std::string(extra, 'z') + "\nx\ry\r\n%41";
        const FormResult out = Decode(source, kRoomy, CodeSjis, NewlineLf, 1);
        EXPECT_EQ(out.text, cut + "\nx\ny\nA");
        EXPECT_FALSE(out.result);
    }
}

TEST(DecodeFormTextLongLineTest, CutFallsOnSourceBytesBeforeDecoding) {
    // The escape split by the cut keeps its '%'; the bytes after the cut
    // never reach the next line.
    const std::string head(kFormLineLimit - 1, 'a');
    // With 1022 bytes in head, '%' is byte 1023 and the last one kept. Decoding before the cut
    // would give head and 'A' instead.
    const FormResult out = Decode(head + "%41%42\n%43", kRoomy, CodeSjis, NewlineCrLf, 1);
    EXPECT_EQ(out.text, head + "%\r\nC");
    EXPECT_FALSE(out.result);
}

TEST(DecodeFormTextLongLineTest, LongLastLineAtTheEndOfTheSource) {
    const std::string source(3000, 'q');
    const FormResult out = Decode(source, kRoomy, CodeSjis, NewlineCrLf, 0);
    EXPECT_EQ(out.text, std::string(kFormLineLimit, 'q'));
    EXPECT_FALSE(out.result);
}

TEST(DecodeFormTextLongLineTest, CutTwoByteCharacterIsHandledLikeAnyBrokenOne) {
    // 1023 bytes of Shift_JIS pairs end in a lone first byte, which the
    // conversion to JIS drops.
    std::string pairs;
    // Stops at 1034 bytes, past the limit, so the cut at 1023 leaves 511 whole pairs and one first
    // byte.
    while (pairs.size() < kFormLineLimit + 10) {
        pairs += "\x82\xA0";
    }
    const FormResult out = Decode(pairs + "\n\x82\xA2", kRoomy, CodeJis, NewlineLf, 0);
    const std::string kanji = Bytes("24 22");
    std::string expected = Bytes("1B 24 42");
    // Integer division gives the 511 whole pairs; the lone first byte adds nothing.
    for (size_t i = 0; i < kFormLineLimit / 2; ++i) {
        expected += kanji;
    }
    expected += Bytes("1B 28 42 0A 1B 24 42 24 24 1B 28 42");
    EXPECT_EQ(Show(out.text), Show(expected));
    EXPECT_FALSE(out.result);
}

TEST(DecodeFormTextLongLineTest, WorstCaseJisGrowthOfAFullLineFits) {
    // One-byte and two-byte characters alternating over the whole line area:
    // the JIS form is three times as long. Converted by itself, then through
    // the decoder, with a short line after it.
    for (const char* unitNotation : {"'a' 82 A0", "82 A0 'a'", "'a' A4 F0", "A4 F0 'a'"}) {
        const std::string unit = Bytes(unitNotation);
        std::string line;
        while (line.size() + 3 <= kFormLineLimit) {
            line += unit;
        }
        SCOPED_TRACE(Show(line.substr(0, 3)));
        // Holds only while the limit is a multiple of 3, here 341 units; otherwise the line would
        // fall short of the full length this test needs.
        ASSERT_EQ(line.size(), kFormLineLimit);
        std::string expected = RunConverter(ConvertToJis, line, JisRoom(line));
        // Each 3-byte unit becomes 9 bytes: 1 for the letter, 3 for kanji-in, 2 for the character
        // and 3 for kanji-out. That makes 3069 for the line.
        EXPECT_EQ(expected.size(), 3 * kFormLineLimit);
        expected += Bytes("0D 0A 'end'");
        const FormResult out = Decode(line + "\r\nend", kRoomy, CodeJis, NewlineCrLf, 0);
        EXPECT_EQ(out.text, expected);
        EXPECT_TRUE(out.result);
    }
}

}  // namespace
