/*
 * Checks the conversion of mail body text from Shift_JIS to ISO-2022-JP, in which half-width
 * katakana become full-width ones. ConvertBodyLine writes a whole line into the caller's area,
 * while EncodeIso2022Jp appends to a buffer object. The katakana table and the pair arithmetic are
 * also tested directly, the latter against iconv as an independent reference. The last two tests
 * cover the size of the output area and what is left behind when an allocation fails.
 */
#include "mailtext/BodyEncoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "StorageBalance.h"

namespace {

class BodyEncodingTest : public StorageBalanceTest {};

const std::string kIn = "\x1B$B";   // ESC $ B
// Body text returns to single bytes with ESC ( J, not with the ESC ( B that the jtext converters
// write.
const std::string kOut = "\x1B(J";  // ESC ( J

// Converts line through an output area of exactly 5n + 4 bytes.
std::string ConvertLine(const std::string& line) {
    // Filled with a non-zero byte, so the end of the returned string has to come from the
    // converter. An empty line still gets four bytes.
    std::vector<char> area(5 * line.size() + 4, '\x7F');
    ConvertBodyLine(line.c_str(), area.data());
    return std::string(area.data());
}

TEST_F(BodyEncodingTest, ConvertsLinesByteForByte) {
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Some literals are split because a hex escape swallows all hex digits behind it: "\x82"
    // followed directly by a would be one escape. Trail bytes are not checked: 82 61 gives 0x61 -
    // 0x1F = 0x42 in row 0x23, and 81 1F gives 0x2100, whose zero low byte is left out of the
    // output.
    const Row rows[] = {
        {"plain word", "join", "join"},
        {"empty", "", ""},
        {"kanji, ascii, half-width katakana",
         "\x93\xFA\x96\x7B\x8C\xEA"
         " abc "
         "\xB6\xC5",
         kIn + "\x46\x7C\x4B\x5C\x38\x6C" + kOut + " abc " + kIn + "\x25\x2B\x25\x4A" + kOut},
        {"single half-width katakana", "\xB1", kIn + "\x25\x22" + kOut},
        {"sound mark stays apart", "\xB6\xDE", kIn + "\x25\x2B\x21\x2B" + kOut},
        {"semi-voiced mark", "\xCA\xDF", kIn + "\x25\x4F\x21\x2C" + kOut},
        {"0xA0 is the ideographic space", "\xA0", kIn + "\x21\x21" + kOut},
        {"tab between kanji", "\x93\xFA\t\x96\x7B",
         kIn + "\x46\x7C" + kOut + "\t" + kIn + "\x4B\x5C" + kOut},
        {"lone lead byte after ascii", "a\x82", "a"},
        {"lone lead byte after kanji", "\x93\xFA\x82", kIn + "\x46\x7C" + kOut},
        {"only a lone lead byte", "\x82", ""},
        {"control bytes pass through",
         "a\tb\x1B\x01"
         "c\x7F",
         "a\tb\x1B\x01"
         "c\x7F"},
        {"hiragana", "\x82\xA0\x82\xA2", kIn + "\x24\x22\x24\x24" + kOut},
        {"lead byte takes any trail byte",
         "\x82"
         "a",
         kIn + "\x23\x42" + kOut},
        {"trail byte 0x1F gives no second byte", "\x81\x1F", kIn + "\x21" + kOut},
        {"full-width and half-width run together", "\x83\x65\xB2", kIn + "\x25\x46\x25\x24" + kOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConvertLine(row.input), row.expected);
    }
}

TEST_F(BodyEncodingTest, AppendsBehindTheOutputsText) {
    struct Row {
        const char* name;
        const char* existing;
        const char* input;
        std::string expected;
    };
    // The encoder does not look at what the output already holds. It assumes single-byte mode, so
    // text ending in ESC $ B gets a second ESC $ B.
    const Row rows[] = {
        {"ascii", "ab", "x", "abx"},
        {"kanji starts again in single-byte mode", "ab", "\x93\xFA",
         "ab" + kIn + "\x46\x7C" + kOut},
        {"output already ends in the two-byte set", "\x1B$B", "\x93\xFA",
         kIn + kIn + "\x46\x7C" + kOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZTextBuffer output(row.existing);
        const ZTextBuffer input(row.input);
        EncodeIso2022Jp(output, input);
        EXPECT_EQ(std::string(output.text), row.expected);
        // The buffer's length counts the terminating zero: "abx" has length 4.
        EXPECT_EQ(output.length, static_cast<std::int32_t>(row.expected.size() + 1));
    }
}

TEST_F(BodyEncodingTest, HalfKanaTableHoldsTheListedCodes) {
    struct Row {
        unsigned char byte;
        std::uint16_t sjis;
    };
    // The codes do not rise with the bytes (0xA6 gives 0x8392, 0xAF gives 0x8362), so a table is
    // needed and not an offset. Its index is the byte less 0xA0: 0xB1 reads entry 0x11, 0x8341,
    // which is 25 22 in JIS.
    const Row rows[] = {{0xA0, 0x8140}, {0xA1, 0x8142}, {0xA5, 0x8145}, {0xA6, 0x8392},
                        {0xAF, 0x8362}, {0xB0, 0x815B}, {0xB1, 0x8341}, {0xC2, 0x8363},
                        {0xCB, 0x8371}, {0xD3, 0x8382}, {0xDC, 0x838F}, {0xDD, 0x8393},
                        {0xDE, 0x814A}, {0xDF, 0x814B}};
    for (const Row& row : rows) {
        SCOPED_TRACE("byte " + std::to_string(row.byte));
        EXPECT_EQ(HalfKanaToSjisTable[row.byte - 0xA0], row.sjis);
    }
}

TEST_F(BodyEncodingTest, PairArithmeticMatchesTheWorkedCodes) {
    struct Row {
        unsigned char lead;
        unsigned char trail;
        std::int32_t code;
    };
    // The code is computed as one number, not byte by byte, so a small trail byte borrows from the
    // row: 0x80 0x00 gives 0x1F00 - 0x1F = 0x1EE1.
    const Row rows[] = {
        {0x82, 0xA0, 0x2422},
        {0x93, 0xFA, 0x467C},
        {0x83, 0x65, 0x2546},
        {0x81, 0x40, 0x2121},
        {0x81, 0x9E, 0x217E},
        {0x81, 0x9F, 0x2221},
        {0x88, 0x9F, 0x3021},
        {0xEA, 0xA4, 0x7426},
        // Invalid pairs: the second byte borrows from the first.
        {0x81, 0x1F, 0x2100},
        {0x80, 0x00, 0x1EE1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.lead) + " " + std::to_string(row.trail));
        EXPECT_EQ(SjisPairToJisCode(row.lead, row.trail), row.code);
    }
}

// glibc's own Shift_JIS table, read through EUC-JP (whose two bytes are the
// JIS X 0208 bytes with the high bit set), is the reference for every pair.
TEST_F(BodyEncodingTest, PairArithmeticAgreesWithIconvOnEveryJisX0208Pair) {
    // iconv_open takes the target code first, then the source.
    iconv_t converter = iconv_open("EUC-JP", "SHIFT_JIS");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
    int compared = 0;
    for (int lead = 0x81; lead <= 0xEF; ++lead) {
        // These bytes are no lead bytes in Shift_JIS; 0xA1 to 0xDF are half-width katakana.
        if (lead >= 0xA0 && lead <= 0xDF) {
            continue;
        }
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) {
                continue;
            }
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            unsigned char out[8] = {};
            char* inPtr = in;
            char* outPtr = reinterpret_cast<char*>(out);
            std::size_t inLeft = 2;
            std::size_t outLeft = sizeof out;
            // A call with null pointers resets the converter, so a rejected pair cannot influence
            // the next.
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            // Only two bytes from 0xA1 up are a JIS X 0208 character in EUC-JP. Results that start
            // with the single shifts 8E or 8F fail the byte or the length test.
            if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) ==
                    static_cast<std::size_t>(-1) ||
                sizeof out - outLeft != 2 || out[0] < 0xA1 || out[1] < 0xA1) {
                continue;  // not a JIS X 0208 character
            }
            // Clearing the high bits turns EUC-JP A4 A2 into the JIS code 0x2422.
            const std::int32_t expected = ((out[0] & 0x7F) << 8) | (out[1] & 0x7F);
            SCOPED_TRACE(std::to_string(lead) + " " + std::to_string(trail));
            ASSERT_EQ(SjisPairToJisCode(static_cast<unsigned char>(lead),
                                        static_cast<unsigned char>(trail)),
                      expected);
            ++compared;
        }
    }
    iconv_close(converter);
    // Keeps the test from passing when iconv rejects the pairs and next to nothing is compared.
    EXPECT_GT(compared, 6000) << "iconv should know the whole JIS X 0208 set";
}

TEST_F(BodyEncodingTest, WorstCaseFitsTheFivePlusFourArea) {
    // Half-width katakana alternating with single bytes: every katakana costs
    // eight bytes, so n bytes give (9n + 7) / 2 when n is odd.
    for (std::size_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE("n " + std::to_string(n));
        std::string line;
        for (std::size_t i = 0; i < n; ++i) {
            // An odd n starts and ends with a katakana: (n + 1) / 2 of them at eight bytes, plus
            // (n - 1) / 2 letters. For n = 1 that is 8 bytes and the terminator, which fills the
            // area of 9 exactly.
            line.push_back(i % 2 == 0 ? '\xB1' : 'a');
        }
        // Sixteen guard bytes behind the permitted area reveal a write past its end.
        std::vector<char> area(5 * n + 4 + 16, '\x55');
        ConvertBodyLine(line.c_str(), area.data());
        const std::size_t resultBytes = std::strlen(area.data());
        EXPECT_LE(resultBytes + 1, 5 * n + 4);
        if (n % 2 == 1) {
            EXPECT_EQ(resultBytes, (9 * n + 7) / 2);
        }
        for (std::size_t i = 5 * n + 4; i < area.size(); ++i) {
            ASSERT_EQ(area[i], '\x55') << "written past the area at " << i;
        }
    }
}

TEST_F(BodyEncodingTest, AllocationFailureReleasesBothBuffersAndLeavesTheAreaUnwritten) {
    // Long enough that the result buffer has to grow as well.
    std::string line;
    for (int i = 0; i < 700; ++i) {
        line +=
            "\x93\xFA"
            "a";
    }
    int failures = 0;
    // Allows one more allocation each round, so each point of failure is reached in turn. The loop
    // has no upper bound and ends with the first round that succeeds.
    for (int allowed = 0;; ++allowed) {
        SCOPED_TRACE("allocations allowed " + std::to_string(allowed));
        std::vector<char> area(5 * line.size() + 4, '\x55');
        ZTextBuffer::FailAllocationsAfter(allowed);
        const char* thrown = nullptr;
        try {
            ConvertBodyLine(line.c_str(), area.data());
        } catch (const char* text) {
            thrown = text;
        }
        // Must come before the checks: ConvertLine below allocates buffers too and would fail
        // under the limit.
        ZTextBuffer::FailAllocationsAfter(-1);
        EXPECT_EQ(ZTextBuffer::LiveStorageCount(), liveAtStart);
        if (thrown == nullptr) {
            EXPECT_EQ(std::string(area.data()), ConvertLine(line));
            break;
        }
        // Compares the pointers, not the characters: the thrown value has to be kOutOfMemory
        // itself.
        EXPECT_EQ(thrown, kOutOfMemory);
        // Holds only if the result is copied to the area after the whole conversion has succeeded.
        EXPECT_EQ(area[0], '\x55') << "the output area must stay unwritten";
        ++failures;
    }
    EXPECT_GE(failures, 3) << "input, result and the result's growth each allocate";
}

}  // namespace
