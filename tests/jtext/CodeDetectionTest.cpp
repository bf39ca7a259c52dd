/*
 * Checks text code detection in layers, with byte strings written in the notation of Bytes().
 * ScanCode and TestEucKanaPair are tested alone against tables, then DetectCode, which has to turn
 * an undecided scan into a definite answer. ResolveUndecided and LastDecidedCode share a decision
 * remembered across calls in the process, so a test either avoids depending on it, reads it at the
 * moment of comparison, or first sets it to a known value.
 */
#include "jtext/CodeDetection.h"

#include <gtest/gtest.h>

#include <string>

#include "ByteNotation.h"

namespace {

// One text and the kind expected for it. Where the table feeds a parameterised suite, name also
// becomes the test name through RowTestName, so names must still differ once RowName has dropped
// spaces and punctuation.
struct KindCase {
    const char* name;
    const char* text;
    ZCodeKind expected;
};

// CodeUndecided is not final while bytes remain: B1 B2 alone stays undecided, but B1 B2 82 A0
// gives CodeSjis. The run after an 0xE0 second byte treats its end specially. In B0 E0 20 1B 24 42
// the space ends it and the ESC is then read as kanji-in, while in A1 E0 1B 24 42 the ESC itself
// ends it and is passed over, leaving only two ASCII bytes. Two further tests loop over this
// table, so a new row must hold for them too.
const KindCase kScanCases[] = {
    {"empty text", "", CodeAscii},
    {"plain ASCII", "'abc xyz 123'", CodeAscii},
    {"ESC $ B at the start", "1B 24 42 'whatever' 82 A0", CodeJis},
    {"ESC $ @ after ASCII", "'ab' 1B 24 40 24 22", CodeJis},
    {"ESC ( B alone", "'ab' 1B 28 42 'cd'", CodeAscii},
    {"ESC $ A is not kanji-in", "1B 24 41 'ab'", CodeAscii},
    {"ESC K alone", "1B 4B 24 22 1B 48", CodeAscii},
    {"ESC at the end", "'a' 1B", CodeAscii},
    {"ESC dollar at the end", "'a' 1B 24", CodeAscii},
    {"ESC $ x consumed, then ESC $ B", "1B 24 41 1B 24 42", CodeJis},
    {"ESC consumes the byte after it", "1B 82 A0", CodeAscii},
    {"ESC dollar consumes its third byte", "1B 24 82 A0", CodeAscii},
    {"Shift_JIS-only first byte 0x82", "82 A0", CodeSjis},
    {"Shift_JIS-only first byte 0x8F", "8F A1", CodeSjis},
    {"Shift_JIS-only first byte 0x9F", "'x' 9F FC", CodeSjis},
    {"kana byte then 0xF0", "A4 F0", CodeEuc},
    {"kana byte then 0xFE", "DF FE", CodeEuc},
    {"kana byte then 0x40", "A4 40", CodeSjis},
    {"kana byte then 0x9F", "A4 9F", CodeSjis},
    {"kana byte then ASCII", "A5 'x' A4", CodeSjis},
    {"two kana bytes undecided", "B1 B2", CodeUndecided},
    {"kana pair row undecided by the scan", "A4 A2 A4 A4", CodeUndecided},
    {"0x8E then kana byte", "8E A1", CodeUndecided},
    {"0x8E then 0x40", "8E 40", CodeSjis},
    {"0x8E then 0xA0", "8E A0", CodeSjis},
    {"0x8E then 0x80", "8E 80", CodeSjis},
    {"0x8E then 0xE0", "8E E0", CodeSjis},
    {"0x8E then 0xFD decides nothing", "8E FD", CodeAscii},
    {"0x8E then 0x7F decides nothing", "8E 7F", CodeAscii},
    {"lone 0x8E at the end", "'a' 8E", CodeAscii},
    {"lone 0xA4 at the end", "'a' A4", CodeAscii},
    {"run after 0xE0 finds 0x81", "B0 E0 40 81", CodeSjis},
    {"run after 0xE0 finds 0xFD", "B0 E0 40 FD", CodeEuc},
    {"run after 0xE0 passes 0x8E", "B0 E0 8E 'a'", CodeUndecided},
    {"run after 0xE0 reaches the end", "B0 E0 40", CodeUndecided},
    {"space ends the run, ESC after it is seen", "B0 E0 20 1B 24 42", CodeJis},
    {"ESC ends the run and is passed over", "A1 E0 1B 24 42", CodeUndecided},
    {"scan goes on after the run", "A1 E0 'a' 82 A0", CodeSjis},
    {"kana byte then 0xA0 decides nothing", "A4 A0 'x'", CodeAscii},
    {"kana byte then 0xA0, later 0x82", "A4 A0 82 A0", CodeSjis},
    {"kana byte then 0xFF, later 0xF0 pair", "A4 FF A4 F0", CodeEuc},
    {"undecided then Shift_JIS byte", "B1 B2 82 A0", CodeSjis},
    {"undecided then EUC-JP pair", "B1 B2 A4 F0", CodeEuc},
    {"undecided then kanji-in", "B1 B2 1B 24 42", CodeJis},
    {"first deciding byte wins", "82 A0 A4 F0 1B 24 42", CodeSjis},
    {"Shift_JIS 0xE0 0x40 alone", "E0 40", CodeAscii},
    {"bytes deciding nothing", "01 1A 1C 7F 80 A0 E0 EF F0 FF", CodeAscii},
};

class ScanCodeTest : public testing::TestWithParam<KindCase> {};

TEST_P(ScanCodeTest, DecidesByTheFirstDecidingByte) {
    const std::string text = Bytes(GetParam().text);
    EXPECT_EQ(ScanCode(text.c_str()), GetParam().expected) << Show(text);
}

// The prefix registers this suite as Table/ScanCodeTest, so the plain TEST below can use the bare
// name without clashing with the fixture.
INSTANTIATE_TEST_SUITE_P(Table, ScanCodeTest, testing::ValuesIn(kScanCases), RowTestName<KindCase>);

// The table holds both CodeSjis and CodeEuc rows, so a scan that stored its result would show up
// whatever decision was remembered at the start.
TEST(ScanCodeTest, LeavesTheRememberedDecisionAlone) {
    const ZCodeKind before = LastDecidedCode();
    for (const KindCase& row : kScanCases) {
        SCOPED_TRACE(row.name);
        const std::string text = Bytes(row.text);
        ScanCode(text.c_str());
        EXPECT_EQ(LastDecidedCode(), before);
    }
}

// A match needs A4 or A5 at one position and again two places on; otherwise the search moves three
// bytes. In A4 A4 B1 A4 B1, index 0 fails against B1 and index 3 against the terminator. Indexes 1
// and 3 would match, but index 1 is skipped.
const KindCase kKanaPairCases[] = {
    {"hiragana pair", "A4 A2 A4 A4", CodeEuc},
    {"katakana then hiragana", "A5 A2 A4 A2", CodeEuc},
    {"pair after ASCII", "'x' A4 A2 A5 A1", CodeEuc},
    {"byte two places on is not a kana row", "A4 A4 A2", CodeUndecided},
    {"second byte is the end", "A4", CodeUndecided},
    {"third byte is the end", "A4 A2", CodeUndecided},
    {"goes on three bytes after a kana row byte", "A4 A2 B1 A4 A2 A5", CodeEuc},
    {"skipped bytes are not tested", "A4 A4 B1 A4 B1", CodeUndecided},
    {"no kana row byte", "B1 B2 B3 B4", CodeUndecided},
    {"empty text", "", CodeUndecided},
};

class TestEucKanaPairTest : public testing::TestWithParam<KindCase> {};

TEST_P(TestEucKanaPairTest, FindsTwoKanaInARow) {
    const std::string text = Bytes(GetParam().text);
    EXPECT_EQ(TestEucKanaPair(text.c_str()), GetParam().expected) << Show(text);
}

INSTANTIATE_TEST_SUITE_P(Table, TestEucKanaPairTest, testing::ValuesIn(kKanaPairCases),
                         RowTestName<KindCase>);

// These texts decide by their own bytes, so the result does not depend on
// what was detected before in this process.
const KindCase kDetectCases[] = {
    {"empty text", "", CodeAscii},
    {"JIS", "1B 24 42 24 22 1B 28 42", CodeJis},
    {"Shift_JIS", "82 A0", CodeSjis},
    {"EUC-JP by the scan", "A4 F0", CodeEuc},
    {"EUC-JP by the kana pair", "A4 A2 A4 A4", CodeEuc},
    {"EUC-JP katakana then hiragana", "A5 A2 A4 A2", CodeEuc},
    {"ESC K only", "1B 4B 24 22 1B 48", CodeAscii},
};

// The row A4 A2 A4 A4 is undecided for ScanCode alone and becomes CodeEuc here, which shows that
// the kana pair test is consulted after the scan.
TEST(DetectCodeTest, DecidesTextsThatCarryTheirOwnAnswer) {
    for (const KindCase& row : kDetectCases) {
        SCOPED_TRACE(row.name);
        const std::string text = Bytes(row.text);
        EXPECT_EQ(DetectCode(text.c_str()), row.expected);
    }
}

TEST(DetectCodeTest, NeverReturnsUndecided) {
    for (const KindCase& row : kScanCases) {
        SCOPED_TRACE(row.name);
        const std::string text = Bytes(row.text);
        const ZCodeKind kind = DetectCode(text.c_str());
        EXPECT_NE(kind, CodeUndecided);
        // A firm scan result, CodeAscii included, must come through DetectCode unchanged.
        if (row.expected != CodeUndecided) {
            EXPECT_EQ(kind, row.expected);
        } else {
            // The table cannot name this kind, because it may come from the kana pair or from an
            // earlier text. Either way it must equal the remembered decision, read after the call
            // since the call may update it.
            EXPECT_EQ(kind, LastDecidedCode());
        }
    }
}

// The order of steps matters: the first call stores CodeEuc, which makes the rest independent of
// earlier tests.
TEST(ResolveUndecidedTest, KeepsTheLastFirmDecision) {
    EXPECT_EQ(ResolveUndecided(CodeEuc), CodeEuc);
    EXPECT_EQ(LastDecidedCode(), CodeEuc);
    EXPECT_EQ(ResolveUndecided(CodeUndecided), CodeEuc);
    EXPECT_EQ(ResolveUndecided(CodeAscii), CodeAscii);
    EXPECT_EQ(ResolveUndecided(CodeJis), CodeJis);
    EXPECT_EQ(ResolveUndecided(static_cast<ZCodeKind>(5)), static_cast<ZCodeKind>(5));
    // CodeAscii, CodeJis and the value 5 were returned as given, yet none of them replaced
    // CodeEuc.
    EXPECT_EQ(LastDecidedCode(), CodeEuc);
    EXPECT_EQ(ResolveUndecided(CodeSjis), CodeSjis);
    EXPECT_EQ(ResolveUndecided(CodeUndecided), CodeSjis);
    EXPECT_EQ(LastDecidedCode(), CodeSjis);
}

}  // namespace
