/*
 * Checks the conversions from JIS and EUC-JP to Shift_JIS, in layers. Pair arithmetic and the
 * parsing of one escape sequence are tested alone first, then the two converters that know their
 * source code, and last the one that detects it. The tables also pin down malformed input: cut-off
 * pairs, broken pairs, truncated escapes and control bytes inside kanji mode.
 */
#include "jtext/SjisConversion.h"

#include <gtest/gtest.h>

#include <string>

#include "ByteNotation.h"
#include "ConversionCases.h"

namespace {

// JIS pair first, then the expected Shift_JIS pair. Even rows add 0x7E to the second byte and odd
// rows 0x1F, or 0x20 from 0x60 on, to step over 0x7F. First bytes jump from 0x9F to 0xE0 between
// rows 0x5E and 0x5F. Sums are cut to 8 bits: 0xFF + 0x7E = 0x17D gives 0x7D, and 0x82 + 0x7E =
// 0x100 gives a zero byte.
const PairCase kJisToSjisPairs[] = {
    {"hiragana a", 0x24, 0x22, 0x82, 0xA0},
    {"first cell", 0x21, 0x21, 0x81, 0x40},
    {"first kanji", 0x30, 0x21, 0x88, 0x9F},
    {"last JIS X 0208 row", 0x74, 0x26, 0xEA, 0xA4},
    {"odd row below 0x60", 0x21, 0x5F, 0x81, 0x7E},
    {"odd row above 0x5F skips 0x7F", 0x21, 0x60, 0x81, 0x80},
    {"even row", 0x22, 0x21, 0x81, 0x9F},
    {"first row of the upper lead range", 0x5F, 0x21, 0xE0, 0x40},
    {"row before it", 0x5E, 0x7E, 0x9F, 0xFC},
    {"last cell of the grid", 0x7E, 0x7E, 0xEF, 0xFC},
    {"CR as second byte", 0x24, 0x0D, 0x82, 0x8B},
    {"only the low 8 bits are kept", 0x7E, 0xFF, 0xEF, 0x7D},
    {"second byte wraps to zero", 0x24, 0x82, 0x82, 0x00},
};

TEST(MapJisToSjisTest, MapsRowAndCellArithmetic) {
    CheckPairs(MapJisToSjis, kJisToSjisPairs, std::size(kJisToSjisPairs));
}

struct EscapeCase {
    const char* name;
    const char* text;  // starts with ESC
    bool kanjiBefore;
    size_t consumed;  // bytes from the ESC to the returned position
    bool kanjiAfter;
};

// Each row starts in the mode opposite to the one it expects, so a parser that left the mode alone
// would fail them all. After ESC ( the third byte is consumed whatever it is, even another ESC.
// Truncated sequences consume just the bytes present, yet still switch the mode.
const EscapeCase kEscapes[] = {
    {"ESC $ B", "1B 24 42 'x'", false, 3, true},
    {"ESC $ @", "1B 24 40 'x'", false, 3, true},
    {"ESC $ A also counts as kanji-in", "1B 24 41 'x'", false, 3, true},
    {"ESC ( B", "1B 28 42 'x'", true, 3, false},
    {"ESC ( J", "1B 28 4A 'x'", true, 3, false},
    {"ESC ( final byte not examined", "1B 28 1B 'x'", true, 3, false},
    {"ESC K", "1B 4B 'x'", false, 2, true},
    {"ESC H", "1B 48 'x'", true, 2, false},
    {"ESC and any other byte", "1B 'xy'", true, 2, false},
    {"ESC at the end", "1B", true, 1, false},
    {"ESC dollar at the end", "1B 24", false, 2, true},
    {"ESC paren at the end", "1B 28", true, 2, false},
};

TEST(ParseEscapeTest, ReadsOneSequenceAndNeverPassesTheEnd) {
    for (const EscapeCase& row : kEscapes) {
        SCOPED_TRACE(row.name);
        const std::string text = Bytes(row.text);
        // Passed by reference: the parser returns the new position and changes the mode through
        // this variable.
        bool kanjiMode = row.kanjiBefore;
        const char* after = ParseEscape(text.c_str(), kanjiMode);
        EXPECT_EQ(static_cast<size_t>(after - text.c_str()), row.consumed);
        EXPECT_EQ(kanjiMode, row.kanjiAfter);
    }
}

// Conversions to Shift_JIS never grow: the source length plus one is all
// the room they get.

const ConversionCase kJisToSjis[] = {
    {"kanji in and out", "1B 24 42 24 22 1B 28 42", "82 A0"},
    {"ESC $ @ and ESC K in, ESC H out", "1B 24 40 1B 4B 24 22 1B 48 'ab'", "82 A0 'ab'"},
    {"ESC $ A counts as kanji-in", "1B 24 41 24 22", "82 A0"},
    {"lone last byte dropped", "1B 24 42 24 22 24", "82 A0"},
    {"CR ends kanji mode", "1B 24 42 24 22 0D 0A 24 22", "82 A0 0D 0A 24 22"},
    {"LF ends kanji mode", "1B 24 42 24 22 0A 'a'", "82 A0 0A 'a'"},
    {"CR taken as a second byte", "1B 24 42 24 0D", "82 8B"},
    {"ESC taken as a second byte", "1B 24 42 24 1B 0A 'x'", "82 99 0A 'x'"},
    {"ESC cut short at the end", "1B 24 42 24 22 1B", "82 A0"},
    {"ASCII mode copies every byte", "'a' B1 82 A0 'b'", "'a' B1 82 A0 'b'"},
    {"ASCII only", "'abc'", "'abc'"},
    {"ESC ( B only", "1B 28 42 'a'", "'a'"},
    {"pair mapping to a zero byte ends the text", "1B 24 42 24 82 24 22", "82"},
    {"empty text", "", ""},
};

// CR or LF ends kanji mode only where a first byte is due. As a second byte it is mapped: 24 0D
// gives 82 8B, and ESC in that place gives 99 and starts no sequence. In 24 82 the second byte
// becomes zero, which ends the output as a C string, so the converted pair behind it is not seen.
TEST(JisToSjisTest, ConvertsByTheTable) {
    CheckTable(JisToSjis, kJisToSjis, std::size(kJisToSjis), SameLengthRoom);
}

// 8E and 8F are copied as single bytes, and pairing starts afresh behind them: 8F B0 A1 keeps 8F
// and converts B0 A1 to 88 9F. At the end of the text FF is copied but A4 is dropped, so FF does
// not count as a first byte.
const ConversionCase kEucToSjis[] = {
    {"pair between ASCII", "'a' A4 A2 'b'", "'a' 82 A0 'b'"},
    {"first kanji", "B0 A1", "88 9F"},
    {"first cell", "A1 A1", "81 40"},
    {"last cell", "FE FE", "EF FC"},
    {"broken pair copied", "A4 'x'", "A4 'x'"},
    {"broken pair with CR", "A4 0D 0A", "A4 0D 0A"},
    {"half-width katakana not converted", "8E B1 'a'", "8E B1 'a'"},
    {"single shift 3 copied, pair after it converted", "8F B0 A1", "8F 88 9F"},
    {"lone first byte dropped", "A4", ""},
    {"cut-off first byte after a pair", "A4 A2 A4", "82 A0"},
    {"bytes below 0xA1 copied", "'a' 80 A0 FF", "'a' 80 A0 FF"},
    {"empty text", "", ""},
};

TEST(EucToSjisTest, ConvertsByTheTable) {
    CheckTable(EucToSjis, kEucToSjis, std::size(kEucToSjis), SameLengthRoom);
}

// Every text here decides its own code, so the remembered decision does not
// matter; texts that depend on it are run in fresh processes elsewhere.
const ConversionCase kConvertToSjis[] = {
    {"JIS", "1B 24 42 24 22 1B 28 42", "82 A0"},
    {"JIS with other escapes", "1B 24 40 1B 4B 24 22 1B 48 'ab'", "82 A0 'ab'"},
    {"ESC K only is ASCII, copied", "1B 4B 24 22 1B 48", "1B 4B 24 22 1B 48"},
    {"EUC-JP", "A4 A2 A4 F0", "82 A0 82 EE"},
    {"Shift_JIS copied", "82 A0 'x' B1", "82 A0 'x' B1"},
    {"Shift_JIS 0xE0 0x40 alone copied", "E0 40", "E0 40"},
    {"empty text", "", ""},
};

// Detection decides whether escapes are read at all. ESC K alone does not mark a text as JIS, so
// it is copied with its escapes; once ESC $ @ has marked the text, the same ESC K is obeyed and
// removed.
TEST(ConvertToSjisTest, DetectsThenConverts) {
    CheckTable([](const char* source, char* destination) { ConvertToSjis(source, destination); },
               kConvertToSjis, std::size(kConvertToSjis), SameLengthRoom);
}

TEST(ConvertToSjisTest, ReturnsTheDestination) {
    char destination[8];
    EXPECT_EQ(ConvertToSjis("abc", destination), destination);
    EXPECT_STREQ(destination, "abc");
}

}  // namespace
