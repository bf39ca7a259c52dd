/*
 * Runs RunMailBody and RunMailHeader from memory into a temporary file, then compares the bytes
 * read back and the returned status with a table. The body rows fix how lines are split and
 * converted, the header rows how encoded words are folded. The last test closes the allocation
 * seam of ZTextBuffer and expects status 2, no output and no storage left over.
 */
#include "tools/jconv/MailModes.h"

#include "mailtext/ZTextBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs mode over input, writing to a temporary file, and returns what it wrote.
std::string RunMode(int (*mode)(const char*, std::size_t, std::FILE*), const std::string& input,
                    int* status) {
    // tmpfile opens in binary update mode, so CR and LF bytes come back exactly as the mode wrote
    // them.
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    *status = mode(input.data(), input.size(), out);
    // An update stream needs a reposition between writing and reading; this one also goes back to
    // the first byte.
    std::rewind(out);
    std::string written;
    int c;
    // c is an int so that a 0xFF byte stays distinct from EOF.
    while ((c = std::getc(out)) != EOF) {
        written.push_back(static_cast<char>(c));
    }
    std::fclose(out);
    return written;
}

std::string Repeat(const std::string& piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += piece;
    }
    return result;
}

const std::string kA = "=?ISO-2022-JP?B?GyRCJSIbKEo=?=";  // 0xB1 alone

struct Row {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(MailModesTest, BodyModeConvertsEachLine) {
    // The zero byte row passes its length, 11, because a plain literal would stop at the first
    // zero. In the long row one pair of escapes encloses the whole run: 3 + 3001 * 2 + 3 bytes,
    // then the line end.
    const Row rows[] = {
        {"no input", "", ""},
        {"LF lines", "join\nbye\n", "join\nbye\n"},
        {"CR LF lines", "join\r\nbye\r\n", "join\nbye\n"},
        {"last line without line end", "join\nbye", "join\nbye\n"},
        {"empty lines kept", "a\n\n\nb\n", "a\n\n\nb\n"},
        {"bare CR stays inside the line", "a\rb\n", "a\rb\n"},
        {"zero byte ends only its line's text", std::string("ab\0cd\nef\0\ng", 11), "ab\nef\ng\n"},
        {"CR before the end of the input stays", "a\r", "a\r\n"},
        {"kanji and half-width katakana", "\x93\xFA a\r\n\xB1\n",
         "\x1B$BF|\x1B(J a\n\x1B$B%\"\x1B(J\n"},
        {"long line of half-width katakana", std::string(3001, '\xB1') + "\n",
         "\x1B$B" + Repeat("%\"", 3001) + "\x1B(J\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int status = -1;
        EXPECT_EQ(RunMode(RunMailBody, row.input, &status), row.expected);
        EXPECT_EQ(status, 0);
    }
}

TEST(MailModesTest, HeaderModeEncodesEachLineAndKeepsItsFolds) {
    // Folds inside a header are CR LF TAB, while the line itself ends in a bare LF. Twenty
    // katakana give one encoded word followed by 19 folded ones.
    const Row rows[] = {
        {"no input", "", ""},
        {"plain subject", "Subject: [command]\r\n", "Subject: [command]\n"},
        {"empty line", "\n", "\n"},
        {"folded line", "Subject: \x93\xFA\x96\x7B\x8C\xEA test\nTo: x",
         "Subject: =?ISO-2022-JP?B?GyRCRnwbKEo=?=\r\n\t=?ISO-2022-JP?B?GyRCS1wbKEo=?=\r\n\t"
         "=?ISO-2022-JP?B?GyRCOGwbKEo=?=\r\n\t test\nTo: x\n"},
        {"line of half-width katakana, a line per character", std::string(20, '\xB1') + "\n",
         kA + Repeat("\r\n\t" + kA, 19) + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int status = -1;
        EXPECT_EQ(RunMode(RunMailHeader, row.input, &status), row.expected);
        EXPECT_EQ(status, 0);
    }
}

TEST(MailModesTest, AllocationFailureEndsTheModeWithAFailureStatus) {
    const int liveBefore = ZTextBuffer::LiveStorageCount();
    for (auto mode : {RunMailBody, RunMailHeader}) {
        int status = -1;
        // With 0 the very next buffer allocation fails; the mode has to turn that into a status,
        // as RunMode catches nothing.
        ZTextBuffer::FailAllocationsAfter(0);
        const std::string written = RunMode(mode, "join\n", &status);
        ZTextBuffer::FailAllocationsAfter(-1);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(written, "");
        EXPECT_EQ(ZTextBuffer::LiveStorageCount(), liveBefore);
    }
}

}  // namespace
