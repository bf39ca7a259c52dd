#include "mailtext/HeaderEncoding.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "StorageBalance.h"

namespace {

class HeaderEncodingTest : public StorageBalanceTest {};

const std::string kFold = "\r\n\t";
// Encoded words of single characters.
const std::string kNichi = "=?ISO-2022-JP?B?GyRCRnwbKEo=?=";  // 0x93 0xFA
const std::string kHon = "=?ISO-2022-JP?B?GyRCS1wbKEo=?=";    // 0x96 0x7B
const std::string kGo = "=?ISO-2022-JP?B?GyRCOGwbKEo=?=";     // 0x8C 0xEA
const std::string kA = "=?ISO-2022-JP?B?GyRCJSIbKEo=?=";      // 0xB1

// Encodes line through an output area of exactly 33n bytes (1 when empty).
std::string EncodeLine(const std::string& line) {
    std::vector<char> area(line.empty() ? 1 : 33 * line.size(), '\x7F');
    EncodeHeaderLine(line.c_str(), area.data());
    return std::string(area.data());
}

/// A header line and what it is encoded to.
struct LineRow {
    const char* name;
    std::string input;
    std::string expected;
};

template <std::size_t N>
void ExpectEncodings(const LineRow (&rows)[N]) {
    for (const LineRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EncodeLine(row.input), row.expected);
    }
}

std::string Base64Of(const std::string& bytes) {
    ZTextBuffer output("");
    const ZTextBuffer input(bytes.c_str());
    AppendBase64(output, input);
    return output.text;
}

TEST_F(HeaderEncodingTest, Base64FollowsTheStandardAlphabetAndPadding) {
    struct Row {
        std::string input;
        std::string expected;
    };
    const Row rows[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
        {"\x1B$BF|\x1B(J", "GyRCRnwbKEo="},
        {std::string(60, '\xFF'), std::string(80, '/')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const std::string encoded = Base64Of(row.input);
        EXPECT_EQ(encoded, row.expected);
        EXPECT_EQ(encoded.find('\n'), std::string::npos);
    }
}

TEST_F(HeaderEncodingTest, Base64AppendsBehindTheOutputsText) {
    ZTextBuffer output("=?x?B?");
    const ZTextBuffer input("abc");
    AppendBase64(output, input);
    EXPECT_STREQ(output.text, "=?x?B?YWJj");
}

TEST_F(HeaderEncodingTest, EncodesHeaderLinesByteForByte) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    const LineRow rows[] = {
        {"single-byte line", "Subject: [command]", "Subject: [command]"},
        {"mixed line folds after each kanji", "Subject: \x93\xFA\x96\x7B\x8C\xEA test",
         "Subject: " + kNichi + kFold + kHon + kFold + kGo + kFold + " test"},
        {"tab dropped", "Subject: a\tb", "Subject: ab"},
        {"control bytes dropped", "\x01Subject:\x1F x\r\n", "Subject: x"},
        {"delete byte kept",
         "a\x7F"
         "b",
         "a\x7F"
         "b"},
        {"empty line", "", ""},
        {"lead byte at the end dropped", "Subject: x\x82", "Subject: x"},
        {"single half-width katakana", "\xB1", kA},
        // The fold test passes the limit at "a", but a fold inside the run of
        // letters would leave a TAB in the word: the line ends with the run.
        {"letter closes the word, no fold inside the letters", "Subject: \x93\xFA" + letters,
         "Subject: " + kNichi + letters},
        {"closed word's bytes still count", "Subject: \x93\xFA " + std::string(28, 'a'),
         "Subject: " + kNichi + " " + kFold + std::string(28, 'a')},
        // 0x93 0x09 borrows: 0x4500 + 0x09 - 0x1F gives the bytes 0x44 0xEA.
        // Its x's are one run of letters, never folded inside.
        {"lead byte takes a control byte as trail", "Subject: \x93\t" + std::string(30, 'x'),
         "Subject: =?ISO-2022-JP?B?GyRCROobKEo=?=" + std::string(30, 'x')},
    };
    ExpectEncodings(rows);
}

TEST_F(HeaderEncodingTest, NoLineOfOnlyWhiteSpaceIsEverFlushed) {
    // A short line whose first character already passes the limit leaves the
    // closed word's eight bytes counting on an empty line; a dropped byte or a
    // space there must not put a line of only white space, or a fold at the
    // end, into the header: spaces travel on with the next line, or stay at
    // the end of the last one.
    const LineRow rows[] = {
        {"tab after the word", "\xB1\t", kA},
        {"lone lead byte after the word", "\xB1\x82", kA},
        {"tabs between two words", "\xB1\t\t\xB1", kA + kFold + kA},
        // The letters are one run: no fold between them.
        {"letters after the word",
         "\xB1\t"
         "ab",
         kA + kFold + "ab"},
        {"space before a letter", "\x93\xFA a", kNichi + kFold + " a"},
        {"spaces and a tab before a letter", "\x93\xFA \t a", kNichi + kFold + "  a"},
        // The space travels on; the letters are one run: no fold between them.
        {"space and letters after a half-width word",
         "\xB1 "
         "ab",
         kA + kFold + " ab"},
        {"space at the end", "\x93\xFA ", kNichi + " "},
        {"spaces before a lone lead byte at the end", "\x93\xFA  \x82", kNichi + "  "},
    };
    ExpectEncodings(rows);
}

TEST_F(HeaderEncodingTest, SpacesBetweenJapaneseRunsStayInsideAWord) {
    // A reader drops white space between two encoded words, so such spaces
    // travel inside a word; spaces next to single-byte text stay outside.
    struct Row {
        const char* name;
        std::string input;
        std::int32_t limit;
        std::string expected;
    };
    const Row rows[] = {
        {"one space", "\x93\xFA \x96\x7B", 1000, "=?ISO-2022-JP?B?GyRCRnwbKEogGyRCS1wbKEo=?="},
        {"spaces around a dropped tab", "\x93\xFA \t \xB1", 1000,
         "=?ISO-2022-JP?B?GyRCRnwbKEogIBskQiUiGyhK?="},
        {"space before a letter", "\x93\xFA a", 1000, kNichi + " a"},
        {"space before a lone lead byte", "\x93\xFA \x82", 1000, kNichi + " "},
        {"space after a letter", "a \x93\xFA", 1000, "a " + kNichi},
        {"space after a fold that ended in a word", "\x93\xFA \x96\x7B", 5,
         kNichi + kFold + "=?ISO-2022-JP?B?IA==?=" + kFold + kHon},
        {"space behind a letter on the line after a fold",
         "\x93\xFA"
         "a \x96\x7B",
         10, kNichi + kFold + "a " + kHon},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZTextBuffer output("");
        const ZTextBuffer input(row.input.c_str());
        EncodeHeaderText(output, input, row.limit);
        EXPECT_EQ(std::string(output.text), row.expected);
    }
}

TEST_F(HeaderEncodingTest, AFoldNeverFallsInsideARunOfSingleByteText) {
    // Unfolding removes only the CR LF, so a fold inside a run of letters
    // would leave a TAB inside the word or address: once the fold test
    // passes the limit there, the line ends with the run, before the next
    // space, Japanese character or the end of the text.
    const std::string touroku =
        "=?ISO-2022-JP?B?GyRCRVAbKEobJEJPPxsoSg==?=";  // 0x93 0x6F 0x98 0x5E
    struct Row {
        const char* name;
        std::string input;
        std::int32_t limit;
        std::string expected;
    };
    const Row rows[] = {
        {"run ends before a Japanese character",
         "\x93\xFA"
         "abcdef\x93\xFA",
         10, kNichi + kFold + "abcdef" + kFold + kNichi},
        {"run ends before a space",
         "\x93\xFA"
         "abcdef gh",
         10, kNichi + kFold + "abcdef" + kFold + " gh"},
        {"run ends at the end",
         "\x93\xFA"
         "abcdef",
         10, kNichi + kFold + "abcdef"},
        {"dropped tab inside the run",
         "\x93\xFA"
         "abc\tdef",
         10, kNichi + kFold + "abcdef"},
        // The fold after the space that follows a word stays where it was.
        {"fold after a word and a space, then a run", "\x93\xFA abcdef", 30,
         kNichi + " " + kFold + "abcdef"},
        // Two runs of one letter each: the fold falls at the space between
        // them, which travels on with the next line.
        {"two runs with a space between",
         "\x93\xFA"
         "a b",
         8, kNichi + kFold + "a" + kFold + " b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZTextBuffer output("");
        const ZTextBuffer input(row.input.c_str());
        EncodeHeaderText(output, input, row.limit);
        EXPECT_EQ(std::string(output.text), row.expected);
    }
    // Header lines with the visitor's address, as the command mail has them.
    const LineRow lines[] = {
        {"address after Japanese in the subject", "Subject: \x93\x6F\x98\x5E visitor@example.org",
         "Subject: " + touroku + kFold + " visitor@example.org"},
        // A fold may fall at the space between two addresses, never in one.
        {"two addresses after Japanese", "Subject: \x93\x6F\x98\x5E a@example.org b@example.org",
         "Subject: " + touroku + " " + kFold + "a@example.org b@example.org"},
        {"address in angle brackets after a long Japanese name",
         "From: \x93\x6F\x98\x5E\x82\xCC\x82\xA8\x8A\xE8\x82\xA2\x82\xC5\x82\xB7 "
         "<visitor@example.org>",
         "From: =?ISO-2022-JP?B?GyRCRVAbKEobJEJPPxsoShskQiROGyhK?=" + kFold +
             "=?ISO-2022-JP?B?GyRCJCobKEobJEI0ahsoShskQiQkGyhKGyRCJEcbKEo=?=" + kFold +
             "=?ISO-2022-JP?B?GyRCJDkbKEo=?= <visitor@example.org>"},
    };
    ExpectEncodings(lines);
}

// Encodes line with the bytes from begin up to end in words, through an
// output area of exactly 33n bytes.
std::string EncodeLineInWords(const std::string& line, std::int32_t begin, std::int32_t end) {
    std::vector<char> area(line.empty() ? 1 : 33 * line.size(), '\x7F');
    EncodeHeaderLineInWords(line.c_str(), begin, end, area.data());
    return std::string(area.data());
}

TEST_F(HeaderEncodingTest, BytesOfTheWordsRangeAllGoIntoWords) {
    struct Row {
        const char* name;
        std::string line;
        std::int32_t begin;
        std::int32_t end;
        std::string expected;
    };
    const Row rows[] = {
        {"empty range: as EncodeHeaderLine", "From: \x93\xFA (a) <x>", 6, 6,
         EncodeLine("From: \x93\xFA (a) <x>")},
        // "(a)" alone: one character per word and line, each past the limit;
        // the space after the range travels on.
        {"single-byte text only", "From: (a) <x>", 6, 9,
         "From: =?ISO-2022-JP?B?KA==?=" + kFold + "=?ISO-2022-JP?B?YQ==?=" + kFold +
             "=?ISO-2022-JP?B?KQ==?=" + kFold + " <x>"},
        // The space after the kanji stays in JIS X 0201 Roman, where it is the
        // same; "(" is read as ASCII only after ESC ( B, which the next word
        // needs no more.
        {"ESC ( B before ASCII behind a kanji", "From: \x93\xFA (abcdefgh) <list@example.org>", 6,
         19,
         "From: =?ISO-2022-JP?B?GyRCRnwbKEogGyhCKGFiY2Q=?=" + kFold +
             "=?ISO-2022-JP?B?ZWZnaCk=?= <list@example.org>"},
        // 0x5C after the fold that ends the word of the kanji: the new word
        // starts with ESC ( B, for readers that join adjacent words.
        {"ESC ( B carries over a fold", "From: \x93\xFA\\ <x>", 6, 9,
         "From: " + kNichi + kFold + "=?ISO-2022-JP?B?GyhCXA==?=" + kFold + " <x>"},
        {"control byte dropped in the range", "From: \x93\xFA\t \x96\x7B <list@example.org>", 6, 12,
         "From: =?ISO-2022-JP?B?GyRCRnwbKEogGyRCS1wbKEo=?=" + kFold + " <list@example.org>"},
        {"lead byte at the end of the range takes its trail byte", "From: a\x93\xFA <x>", 6, 8,
         "From: =?ISO-2022-JP?B?YQ==?=" + kFold + kNichi + kFold + " <x>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EncodeLineInWords(row.line, row.begin, row.end), row.expected);
    }
}

TEST_F(HeaderEncodingTest, EachCharacterCarriesItsOwnEscapes) {
    ZTextBuffer output("");
    const ZTextBuffer input("\x93\xFA\x96\x7B\x8C\xEA");
    EncodeHeaderText(output, input, 1000);
    // ESC $ B F| ESC ( J ESC $ B K\ ESC ( J ESC $ B 8l ESC ( J: 24 bytes.
    EXPECT_STREQ(output.text, "=?ISO-2022-JP?B?GyRCRnwbKEobJEJLXBsoShskQjhsGyhK?=");
}

TEST_F(HeaderEncodingTest, LongLineFoldsIntoWordsThatKeepWithinTheLineLength) {
    // "Subject: " and 21 kanji, 51 bytes: words of 4, 5, 5, 5 and 2 characters.
    std::string line = "Subject: ";
    for (int i = 0; i < 21; ++i) {
        line += "\x93\xFA";
    }
    const std::string result = EncodeLine(line);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t fold; (fold = result.find(kFold, start)) != std::string::npos;
         start = fold + kFold.size()) {
        lines.push_back(result.substr(start, fold - start));
    }
    lines.push_back(result.substr(start));
    auto wordOf = [](int characters) {
        std::string jis;
        for (int i = 0; i < characters; ++i) {
            jis += "\x1B$BF|\x1B(J";
        }
        return "=?ISO-2022-JP?B?" + Base64Of(jis) + "?=";
    };
    const std::vector<std::string> expected = {"Subject: " + wordOf(4), wordOf(5), wordOf(5),
                                               wordOf(5), wordOf(2)};
    EXPECT_EQ(lines, expected);
}

TEST_F(HeaderEncodingTest, SingleByteLinesAreNeverFolded) {
    for (const std::size_t size : {1u, 77u, 78u, 998u, 1001u, 5000u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::string line;
        for (std::size_t i = 0; i < size; ++i) {
            line.push_back(static_cast<char>(0x20 + i % 0x60));
        }
        EXPECT_EQ(EncodeLine(line), line);
    }
}

TEST_F(HeaderEncodingTest, AppendsBehindTheOutputsTextAsAFurtherLine) {
    ZTextBuffer output("X-Note:");
    const ZTextBuffer input(" ab");
    EncodeHeaderText(output, input, 100);
    EXPECT_EQ(std::string(output.text), "X-Note:" + kFold + " ab");
}

TEST_F(HeaderEncodingTest, WorstCaseFitsTheThirtyThreeTimesArea) {
    // Half-width katakana so short a line that every character has a word and
    // a line of its own: 33 bytes each, less the first line's fold.
    for (std::size_t n = 1; n <= 23; ++n) {
        SCOPED_TRACE("n " + std::to_string(n));
        const std::string result = EncodeLine(std::string(n, '\xB1'));
        EXPECT_EQ(result.size(), 33 * n - 3);
        // In words, single-byte text behind Japanese takes ESC ( B as well.
        for (const std::string& piece :
             {std::string("\xB1\\"), std::string("\\"), std::string(" ")}) {
            std::string line;
            while (line.size() < n) {
                line += piece;
            }
            line.resize(n);
            const auto all = static_cast<std::int32_t>(n);
            EXPECT_LE(EncodeLineInWords(line, 0, all).size() + 1, 33 * n);
        }
    }
}

TEST_F(HeaderEncodingTest, RandomLinesKeepTheResultsShape) {
    std::mt19937 generator(20240601);
    std::uniform_int_distribution<int> byteOf(1, 255);
    std::uniform_int_distribution<std::size_t> sizeOf(0, 120);
    // Every other round draws from spaces, tabs, letters and Japanese
    // characters, where folds meet runs of spaces.
    const char* const pieces[] = {" ", " ", "\t", "a", "\xB1", "\x93\xFA", "\x82"};
    std::uniform_int_distribution<std::size_t> pieceOf(0, std::size(pieces) - 1);
    for (int round = 0; round < 4000; ++round) {
        std::string line;
        const std::size_t size = sizeOf(generator);
        if (round % 2 == 0) {
            line.resize(size);
            for (char& byte : line) {
                byte = static_cast<char>(byteOf(generator));
            }
        } else {
            while (line.size() < size / 4) {
                line += pieces[pieceOf(generator)];
            }
        }
        // Every round once more with a range of its bytes in words.
        std::uniform_int_distribution<std::int32_t> offsetOf(
            0, static_cast<std::int32_t>(line.size()));
        std::int32_t begin = offsetOf(generator);
        std::int32_t end = offsetOf(generator);
        if (begin > end) {
            std::swap(begin, end);
        }
        for (const bool inWords : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) + (inWords ? " in words" : ""));
            const std::size_t bound = line.empty() ? 1 : 33 * line.size();
            std::vector<char> area(bound + 64, '\x55');
            if (inWords) {
                EncodeHeaderLineInWords(line.c_str(), begin, end, area.data());
            } else {
                EncodeHeaderLine(line.c_str(), area.data());
            }
            const std::string result(area.data());
            ASSERT_LE(result.size() + 1, bound);
            for (std::size_t i = bound; i < area.size(); ++i) {
                ASSERT_EQ(area[i], '\x55') << "written past the area at " << i;
            }
            ASSERT_FALSE(result.size() >= 3 && result.compare(result.size() - 3, 3, kFold) == 0);
            ASSERT_EQ(result.find(kFold + kFold), std::string::npos);
            ASSERT_NE(result.compare(0, 3, kFold), 0);
            for (std::size_t i = 0; i < result.size(); ++i) {
                const auto byte = static_cast<unsigned char>(result[i]);
                if (byte == '\r') {
                    ASSERT_EQ(result.compare(i, 3, kFold), 0) << "CR only in a fold";
                    i += 2;
                    continue;
                }
                ASSERT_TRUE(byte >= 0x20 && byte <= 0x7F) << "byte " << int(byte) << " at " << i;
            }
            // In the rounds of pieces "a" is the only single-byte text besides
            // the space: a fold never stands between two of them.
            if (round % 2 == 1) {
                ASSERT_EQ(result.find("a" + kFold + "a"), std::string::npos);
            }
            // Once folded, every line holds more than white space.
            if (result.find(kFold) != std::string::npos) {
                std::size_t start = 0;
                while (true) {
                    const std::size_t fold = result.find(kFold, start);
                    const std::string part = result.substr(start, fold - start);
                    ASSERT_NE(part.find_first_not_of(' '), std::string::npos)
                        << "a line of only white space at " << start;
                    if (fold == std::string::npos) {
                        break;
                    }
                    start = fold + kFold.size();
                }
            }
        }
    }
}

TEST_F(HeaderEncodingTest, AllocationFailureReleasesEveryBufferAndLeavesTheAreaUnwritten) {
    std::string line = "Subject: ";
    for (int i = 0; i < 30; ++i) {
        line += "\x93\xFA\xB1 a";
    }
    const std::string expected = EncodeLine(line);
    int failures = 0;
    for (int allowed = 0;; ++allowed) {
        SCOPED_TRACE("allocations allowed " + std::to_string(allowed));
        std::vector<char> area(33 * line.size(), '\x55');
        ZTextBuffer::FailAllocationsAfter(allowed);
        const char* thrown = nullptr;
        try {
            EncodeHeaderLine(line.c_str(), area.data());
        } catch (const char* text) {
            thrown = text;
        }
        ZTextBuffer::FailAllocationsAfter(-1);
        ASSERT_EQ(ZTextBuffer::LiveStorageCount(), liveAtStart);
        if (thrown == nullptr) {
            EXPECT_EQ(std::string(area.data()), expected);
            break;
        }
        ASSERT_EQ(thrown, kOutOfMemory);
        ASSERT_EQ(area[0], '\x55') << "the output area must stay unwritten";
        ++failures;
    }
    EXPECT_GT(failures, 100) << "every character and every fold allocates";
}

}  // namespace
