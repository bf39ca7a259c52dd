/*
 * Checks the converters that write JIS or EUC-JP, from single byte pairs and escape sequences up
 * to whole texts. Most tests run a table through a shared checker: a row gives a case name, the
 * source and the expected output in byte notation, with hex for bytes and quotes for ASCII. The
 * detecting converters get rows that settle their own code, since a decision can carry over
 * between calls in one process. The growth test at the end checks the length of JIS output instead
 * of its bytes.
 */
#include "jtext/JisEucConversion.h"

#include <gtest/gtest.h>

#include <string>

#include "ByteNotation.h"
#include "ConversionCases.h"

namespace {

// Source pair first, then the expected JIS pair. One first byte covers two JIS rows: second bytes
// up to 0x9E belong to the odd row, those from 0x9F to the even one. For 0x88 0x9F the odd row is
// (0x88 - 0x81) * 2 + 0x21 = 0x2F, so the even row is 0x30, and the cell is 0x9F - 0x7E = 0x21. In
// odd rows the offset grows from 0x1F to 0x20 after 0x7F, so 0x7F and 0x80 both give 0x60.
const PairCase kSjisToJisPairs[] = {
    {"hiragana a", 0x82, 0xA0, 0x24, 0x22},
    {"first cell", 0x81, 0x40, 0x21, 0x21},
    {"first kanji", 0x88, 0x9F, 0x30, 0x21},
    {"upper lead range", 0xE0, 0x40, 0x5F, 0x21},
    {"last cell", 0xEF, 0xFC, 0x7E, 0x7E},
    {"0x7F maps like 0x80", 0x81, 0x7F, 0x21, 0x60},
    {"0x80", 0x81, 0x80, 0x21, 0x60},
    {"last cell of an odd row", 0x81, 0x9E, 0x21, 0x7E},
    {"first cell of an even row", 0x81, 0x9F, 0x22, 0x21},
    {"last row below 0xA0", 0x9F, 0xFC, 0x5E, 0x7E},
    {"JIS X 0208 row 84", 0xEA, 0xA4, 0x74, 0x26},
};

TEST(MapSjisToJisTest, MapsRowAndCellArithmetic) {
    CheckPairs(MapSjisToJis, kSjisToJisPairs, std::size(kSjisToJisPairs));
}

TEST(WriteKanjiTest, WritesTheTwoSequences) {
    // Zeroed and one byte longer than the two three-byte sequences, so Show finds an end whether
    // or not the writers add one.
    char area[7] = {};
    char* after = WriteKanjiIn(area);
    EXPECT_EQ(after, area + 3);
    after = WriteKanjiOut(after);
    EXPECT_EQ(after, area + 6);
    EXPECT_EQ(Show(area), Show(Bytes("1B 24 42 1B 28 42")));
}

// Adjacent pairs share one kanji run, so 82 A0 82 A2 costs two escapes and not four. A line end or
// a half-width katakana byte closes the run first. A broken pair does not: after 82 A0 the bytes
// 82 20 are copied before ESC ( B. A first byte at the end of the text is dropped, and the run is
// still closed.
const ConversionCase kSjisToJis[] = {
    {"pair between ASCII", "'a' 82 A0 'b'", "'a' 1B 24 42 24 22 1B 28 42 'b'"},
    {"two pairs in one kanji run", "82 A0 82 A2", "1B 24 42 24 22 24 24 1B 28 42"},
    {"pair alone", "82 A0", "1B 24 42 24 22 1B 28 42"},
    {"cut-off first byte", "'a' 82 A0 82", "'a' 1B 24 42 24 22 1B 28 42"},
    {"lone first byte", "82", ""},
    {"line ends leave kanji mode", "82 A0 0D 0A 82 A0",
     "1B 24 42 24 22 1B 28 42 0D 0A 1B 24 42 24 22 1B 28 42"},
    {"half-width katakana as 8-bit bytes", "B1 82 A0 B1", "B1 1B 24 42 24 22 1B 28 42 B1"},
    {"broken pair in ASCII mode", "82 ' ' 'x'", "82 ' x'"},
    {"broken pair in kanji mode", "82 A0 82 ' '", "1B 24 42 24 22 82 ' ' 1B 28 42"},
    {"0xF0 is not a first byte", "F0 40", "F0 40"},
    {"second byte 0x7F", "81 7F", "1B 24 42 21 60 1B 28 42"},
    {"upper lead range", "E0 40 EF FC", "1B 24 42 5F 21 7E 7E 1B 28 42"},
    {"other single bytes", "'a' 80 A0 FF", "'a' 80 A0 FF"},
    {"empty text", "", ""},
};

TEST(SjisToJisTest, ConvertsByTheTable) {
    CheckTable(SjisToJis, kSjisToJis, std::size(kSjisToJis), JisRoom);
}

// Unlike the Shift_JIS table, a broken pair here closes the kanji run before its bytes are copied.
// The single shift 8E is copied alone and does not claim the byte after it: in A4 A2 8E B1 A4 A2
// the bytes B1 A4 become the pair 31 24, and the last A2, now without a partner, is dropped.
const ConversionCase kEucToJis[] = {
    {"pair between ASCII", "'a' A4 A2 'b'", "'a' 1B 24 42 24 22 1B 28 42 'b'"},
    {"pair alone", "A4 A2", "1B 24 42 24 22 1B 28 42"},
    {"cut-off first byte", "A4 A2 A4", "1B 24 42 24 22 1B 28 42"},
    {"broken pair", "A4 'x'", "A4 'x'"},
    {"broken pair leaves kanji mode", "A4 A2 A4 'x'", "1B 24 42 24 22 1B 28 42 A4 'x'"},
    {"line end leaves kanji mode", "A4 A2 0D 0A 'z'", "1B 24 42 24 22 1B 28 42 0D 0A 'z'"},
    {"two pairs in one kanji run", "A4 A2 A4 A4", "1B 24 42 24 22 24 24 1B 28 42"},
    {"single shift copied, kana byte cut off", "8E B1", "8E"},
    {"single shift with a broken pair", "8E B1 'a'", "8E B1 'a'"},
    {"single shift leaves kanji mode, next bytes pair up", "A4 A2 8E B1 A4 A2",
     "1B 24 42 24 22 1B 28 42 8E 1B 24 42 31 24 1B 28 42"},
    {"empty text", "", ""},
};

TEST(EucToJisTest, ConvertsByTheTable) {
    CheckTable(EucToJis, kEucToJis, std::size(kEucToJis), JisRoom);
}

// A pair goes through its JIS code and gets the high bit set on both bytes: 82 A0 is 24 22 in JIS
// and A4 A2 in EUC-JP. No row grows, so the room of the source's own length is enough.
const ConversionCase kSjisToEuc[] = {
    {"pair between ASCII", "'a' 82 A0 'b'", "'a' A4 A2 'b'"},
    {"last cell", "EF FC", "FE FE"},
    {"first cell", "81 40", "A1 A1"},
    {"upper lead range", "E0 40", "DF A1"},
    {"half-width katakana stays", "B1", "B1"},
    {"lone first byte", "82", ""},
    {"cut-off first byte", "82 A0 82", "A4 A2"},
    {"broken pair", "82 ' '", "82 ' '"},
    {"0xF0 is not a first byte", "F0 40", "F0 40"},
    {"empty text", "", ""},
};

TEST(SjisToEucTest, ConvertsByTheTable) {
    CheckTable(SjisToEuc, kSjisToEuc, std::size(kSjisToEuc), SameLengthRoom);
}

// The second byte of a pair is taken unexamined, so CR after 24 gives 0D + 80 = 8D instead of
// ending the line. Bytes that already have the high bit overflow and lose it: A4 + 80 = 124, kept
// as 24. A lone last byte is written here, whereas JisToSjis drops it.
const ConversionCase kJisToEuc[] = {
    {"kanji in and out", "1B 24 42 24 22 1B 28 42", "A4 A2"},
    {"lone last byte written", "1B 24 42 24 22 24", "A4 A2 A4"},
    {"ESC K and ESC H", "1B 4B 24 22 1B 48 'ab'", "A4 A2 'ab'"},
    {"CR taken as a second byte", "1B 24 42 24 0D", "A4 8D"},
    {"LF ends kanji mode", "1B 24 42 24 22 0A 'a'", "A4 A2 0A 'a'"},
    {"8-bit bytes in kanji mode keep the low 8 bits", "1B 24 42 A4 A2", "24 22"},
    {"ASCII only", "'abc'", "'abc'"},
    {"empty text", "", ""},
};

TEST(JisToEucTest, ConvertsByTheTable) {
    CheckTable(JisToEuc, kJisToEuc, std::size(kJisToEuc), SameLengthRoom);
}

// Texts that decide their own code (see the fresh-process tests for the rest).
const ConversionCase kConvertToJis[] = {
    {"JIS with ESC $ @ copied as it came", "1B 24 40 24 22 1B 28 4A 'a'",
     "1B 24 40 24 22 1B 28 4A 'a'"},
    {"Shift_JIS", "82 A0", "1B 24 42 24 22 1B 28 42"},
    {"EUC-JP", "A4 F0", "1B 24 42 24 70 1B 28 42"},
    {"ASCII copied", "'abc'", "'abc'"},
    {"ESC K only is ASCII, copied", "1B 4B 24 22", "1B 4B 24 22"},
};

TEST(ConvertToJisTest, DetectsThenConverts) {
    // The lambda drops the returned pointer, which has a test of its own below.
    CheckTable([](const char* source, char* destination) { ConvertToJis(source, destination); },
               kConvertToJis, std::size(kConvertToJis), JisRoom);
}

const ConversionCase kConvertToEuc[] = {
    {"EUC-JP copied", "A4 F0 'a'", "A4 F0 'a'"},
    {"JIS", "1B 24 42 24 22 1B 28 42", "A4 A2"},
    {"Shift_JIS", "82 A0", "A4 A2"},
    {"ASCII copied", "'abc'", "'abc'"},
};

TEST(ConvertToEucTest, DetectsThenConverts) {
    CheckTable([](const char* source, char* destination) { ConvertToEuc(source, destination); },
               kConvertToEuc, std::size(kConvertToEuc), SameLengthRoom);
}

TEST(ConvertToJisTest, ReturnsTheDestination) {
    char destination[16];
    EXPECT_EQ(ConvertToJis("abc", destination), destination);
    EXPECT_EQ(ConvertToEuc("abc", destination), destination);
}

// One-byte and two-byte characters alternating is the worst case for JIS:
// every pair costs an escape sequence on each side. The output stays within
// three times the source plus the growth bound, in exactly that much room.
TEST(JisGrowthTest, AlternatingTextFitsTheBound) {
    // The first two patterns are Shift_JIS, the last two EUC-JP, and both converters get all four.
    // In the first, three source bytes become 1 + 3 + 2 + 3 = 9, exactly three times as many.
    const std::string patterns[][2] = {
        {"a", "\x82\xA0"}, {"\x82\xA0", "a"}, {"\xA4\xA2", "\x8E"}, {"\xA4\xA2", "\xA4x"}};
    for (const auto& pattern : patterns) {
        // Starts at zero groups, so empty text is checked against the bare growth bound, and goes
        // up to 370.
        for (size_t groups = 0; groups < 400; groups += 37) {
            std::string source;
            for (size_t i = 0; i < groups; ++i) {
                source += pattern[0] + pattern[1];
            }
            for (const auto convert : {SjisToJis, EucToJis}) {
                SCOPED_TRACE(Show(source.substr(0, 6)) + " x " + std::to_string(groups));
                const std::string out = RunConverter(convert, source, JisRoom(source));
                EXPECT_LE(out.size(), 3 * source.size() + kJisGrowthBound);
            }
        }
    }
}

}  // namespace
