/*
 * Checks the byte classes, ASCII lower-casing and comparison without case against tables of cases,
 * then lowers double-byte characters with iconv as an independent judge. Each table is walked by
 * one test, which puts the row's name or the byte into SCOPED_TRACE so that a failure tells which
 * case broke. The tests share no state that changes, so they can run in any order. Convert serves
 * the last test, which builds its texts from lead and trail bytes instead of a table.
 */
#include "textbytes/TextBytes.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The byte classes over every byte value, range by range: {first, last,
// lead of valid text, trail of valid text, half-width katakana, lead by the
// mail encoders' rule}.
struct ByteClassRow {
    int first;
    int last;
    bool lead;
    bool trail;
    bool kana;
    bool encoderLead;
};

// The rows must ascend without gap or overlap, since the test follows them with a running next
// byte. 0x80 has a row of its own: it may be a trail byte and leads by the encoders' rule, but
// does not lead valid text.
const ByteClassRow kByteClasses[] = {
    {0x00, 0x3F, false, false, false, false}, {0x40, 0x7E, false, true, false, false},
    {0x7F, 0x7F, false, false, false, false}, {0x80, 0x80, false, true, false, true},
    {0x81, 0x9F, true, true, false, true},    {0xA0, 0xDF, false, true, true, false},
    {0xE0, 0xEF, true, true, false, true},    {0xF0, 0xFC, true, true, false, true},
    {0xFD, 0xFF, false, false, false, true},
};

TEST(ByteClassTest, EveryByteFallsInTheRangesOfItsRow) {
    int next = 0x00;
    for (const ByteClassRow& row : kByteClasses) {
        ASSERT_EQ(row.first, next) << "the rows cover every byte in order";
        // b is an int so that the row ending at 0xFF can finish; an unsigned char would wrap to 0
        // and loop forever.
        for (int b = row.first; b <= row.last; ++b) {
            SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
            const auto byte = static_cast<unsigned char>(b);
            EXPECT_EQ(IsSjisLeadByte(byte), row.lead);
            EXPECT_EQ(IsSjisTrailByte(byte), row.trail);
            EXPECT_EQ(IsHalfWidthKana(byte), row.kana);
            EXPECT_EQ(IsEncoderLeadByte(byte), row.encoderLead);
        }
        next = row.last + 1;
    }
    // Sees a missing last row, which the check at the top of the loop cannot.
    EXPECT_EQ(next, 0x100);
}

TEST(LowerAsciiTest, ChangesOnlyTheCapitals) {
    for (int b = 0; b < 0x100; ++b) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        const char c = static_cast<char>(b);
        // The range is tested on the int b, so 0xC1 is 193 here whether char is signed or not.
        const char expected = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 0x20) : c;
        EXPECT_EQ(LowerAscii(c), expected);
    }
}

struct CompareCase {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
    bool starts;  // StartsWithNoCase(a, b)
};

// '@' and '`' are 0x20 apart, as 'A' and 'a' are, so a comparison that merely ignored that bit
// would fail the neighbours row. The NUL row gives its lengths, because a plain literal would end
// at the NUL.
const CompareCase kCompareCases[] = {
    {"same bytes", "token", "token", true, true},
    {"letters of other case", "NuLl", "null", true, true},
    {"longer text starts with the word", "DWORD:00000019", "dword:", false, true},
    {"shorter text", "hex", "hex(2)", false, false},
    {"neighbours of the letters are not letters", "@[`{", "`{@[", false, false},
    {"no case beyond ASCII", "\xC0", "\xE0", false, false},
    {"bytes one by one, not Shift_JIS characters", "\x83\x41", "\x83\x61", true, true},
    {"a NUL is a byte like any other", std::string("a\0b", 3), std::string("A\0B", 3), true, true},
    {"empty word", "x", "", false, true},
    {"both empty", "", "", true, true},
};

TEST(CompareNoCaseTest, ComparesAsciiLettersWithoutCase) {
    for (const CompareCase& c : kCompareCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal);
        // Equality must hold in both orders; a prefix need not, as "x" starts with "" but not the
        // reverse.
        EXPECT_EQ(EqualNoCase(c.b, c.a), c.equal);
        EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.starts);
    }
}

struct LowerCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Some literals are split because a hex escape takes in every hex digit that follows: "\x41A"
// would be one escape, not 0x41 and 'A'.
const LowerCase kLowerCases[] = {
    {"ascii letters", "ReG", "reg"},
    {"all upper letters", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
    {"neighbours of the letters stay", "@[`{", "@[`{"},
    {"digits and signs stay", "a1-B2_C3", "a1-b2_c3"},
    {"trail byte 0x41 after lead 0x83", "\x83\x41", "\x83\x41"},
    {"trail byte 0x5A after lead 0x9F", "\x9F\x5A", "\x9F\x5A"},
    {"trail byte 0x41 after lead 0xE0", "\xE0\x41", "\xE0\x41"},
    {"trail byte 0x4D after lead 0xFC", "\xFC\x4D", "\xFC\x4D"},
    {"letter after a pair is lowered",
     "\x83\x41"
     "A",
     "\x83\x41"
     "a"},
    {"pair between letters", "A\x88\x41Z", "a\x88\x41z"},
    {"0x80 is no lead byte",
     "\x80"
     "A",
     "\x80"
     "a"},
    {"0xA0 is no lead byte",
     "\xA0"
     "A",
     "\xA0"
     "a"},
    {"half-width katakana is single",
     "\xB1"
     "A",
     "\xB1"
     "a"},
    {"0xFD is no lead byte",
     "\xFD"
     "A",
     "\xFD"
     "a"},
    {"lead byte before the end", "A\x83", "a\x83"},
    {"lead byte as trail of a lead byte",
     "\x81\x81"
     "A",
     "\x81\x81"
     "a"},
    {"empty", "", ""},
};

TEST(LowerTextTest, LowersAsciiLettersOnly) {
    for (const LowerCase& c : kLowerCases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(c.input.begin(), c.input.end());
        buffer.push_back('\0');
        LowerText(buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        // The counted form gives the same bytes, and a NUL is one more byte.
        std::string counted = c.input;
        LowerSjisBytes(counted.data(), counted.size());
        EXPECT_EQ(counted, c.expected);
        // In the row "A\x83" the lead byte takes the NUL as its trail byte, and the Q after it is
        // still lowered.
        std::string withNul = c.input + std::string(1, '\0') + "Q";
        LowerSjisBytes(withNul.data(), withNul.size());
        EXPECT_EQ(withNul, c.expected + std::string(1, '\0') + "q");
    }
}

// Converts between codes with glibc's iconv; false when the text does not
// convert whole.
bool Convert(const char* to, const char* from, const std::string& input, std::string* output) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string in = input;
    // Four bytes for each input byte are room enough for UTF-32; if the room ran out, iconv would
    // fail and so would Convert.
    std::string out(input.size() * 4 + 16, '\0');
    char* inAt = in.data();
    size_t inLeft = in.size();
    char* outAt = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
    iconv_close(cd);
    // Other results of iconv count characters converted irreversibly, and those are accepted.
    if (done == static_cast<size_t>(-1) || inLeft != 0) {
        return false;
    }
    out.resize(out.size() - outLeft);
    *output = out;
    return true;
}

// Every double-byte character windows-31j knows, between two capitals.
// glibc's iconv confirms the two bytes form one character (the text is three
// characters long); LowerText must then lower the capitals and leave the
// character as it is, whatever its trail byte.
TEST(LowerTextTest, AgreesWithIconvOnEveryDoubleByteCharacter) {
    int checked = 0;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) {
            continue;  // single-byte katakana
        }
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            std::string character;
            character += static_cast<char>(lead);
            character += static_cast<char>(trail);
            const std::string text = "Q" + character + "Z";
            std::string wide;
            // Three characters of 4 bytes make 12; naming the byte order keeps a byte-order mark
            // out of the count. Two bytes read as two characters would give 16.
            if (!Convert("UTF-32LE", "CP932", text, &wide) || wide.size() != 12) {
                continue;  // not one double-byte character of the code
            }
            std::vector<char> buffer(text.begin(), text.end());
            buffer.push_back('\0');
            LowerText(buffer.data());
            SCOPED_TRACE(testing::Message() << "lead " << lead << " trail " << trail);
            ASSERT_EQ(std::string(buffer.data()), "q" + character + "z");
            ++checked;
        }
    }
    // If iconv did not know CP932, every pair would be skipped and the loop would pass without
    // checking anything; this count makes that fail.
    EXPECT_GT(checked, 7000);  // JIS X 0208 and the vendor rows were seen
}

}  // namespace
