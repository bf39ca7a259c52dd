// The command line and Subject that a list's settings give the command mail:
// "{address}" expansion and the limits checked before any connection.
#include "cgi/CommandText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Besides plain substitution, the rows pin what must be copied unchanged: near misses of the
// placeholder, placeholder text that came in with the address, and a '{' that is the second byte
// of a Shift_JIS character. A search that went byte by byte without stepping over whole characters
// would fail that last row.
TEST(ExpandAddress, ReplacesEveryPlaceholderAndCopiesTheRest) {
    const struct {
        const char* name;
        std::string pattern;
        std::string address;
        std::string expanded;
    } rows[] = {
        {"no placeholder", "join", "a@b.jp", "join"},
        {"empty pattern", "", "a@b.jp", ""},
        {"argument", "subscribe list {address}", "a@b.jp", "subscribe list a@b.jp"},
        {"twice, side by side", "{address}{address}", "a@b.jp", "a@b.jpa@b.jp"},
        {"empty address", "x{address}y", "", "xy"},
        {"case matters", "{Address} {ADDRESS}", "a@b.jp", "{Address} {ADDRESS}"},
        {"cut placeholders stay", "{address {addres} address}", "a@b.jp",
         "{address {addres} address}"},
        {"placeholder in the address is not expanded again", "{address}", "{address}", "{address}"},
        // 0x83 0x7B is a katakana whose trail byte is '{'.
        {"Shift_JIS trail byte '{' starts no placeholder", "\x83{address}", "a@b.jp",
         "\x83{address}"},
        {"Shift_JIS text around the placeholder", "\x93\xfa {address} \x96\x7b", "a@b.jp",
         "\x93\xfa a@b.jp \x96\x7b"},
        {"lone lead byte at the end", "{address}\x83", "a@b.jp", "a@b.jp\x83"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Larger than any expected text in the table, so a refusal for lack of room cannot occur
        // here; the next test covers that.
        char out[64];
        ASSERT_TRUE(ExpandAddress(row.pattern.c_str(), row.address.c_str(), out, sizeof out));
        EXPECT_EQ(std::string(out), row.expanded);
    }
}

// The same buffer serves all the calls, so each check for the empty text also shows that a refusal
// wipes what an earlier call left there.
TEST(ExpandAddress, RefusesWhatDoesNotFitAndLeavesTheEmptyText) {
    char out[8] = "garbage";
    // Seven bytes and the terminator fill eight.
    EXPECT_TRUE(ExpandAddress("a{address}", "bcdefg", out, sizeof out));
    EXPECT_STREQ(out, "abcdefg");
    // One byte more than above: eight bytes of text leave no room for the terminator.
    EXPECT_FALSE(ExpandAddress("a{address}", "bcdefgh", out, sizeof out));
    EXPECT_STREQ(out, "");
    // The limit holds for literal text too, with no placeholder involved.
    EXPECT_FALSE(ExpandAddress("abcdefgh", "", out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(ExpandAddress("", "", out, 1));
    // Even the empty text needs one byte for its terminator, so size 1 is enough and size 0 is
    // refused.
    EXPECT_FALSE(ExpandAddress("", "", out, 0));
}

// Builds a pattern that is short itself and grows past the limits only when expanded, which shows
// that the expanded length is what counts.
std::string Placeholders(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += kAddressPlaceholder;
    }
    return text;
}

// The limits are tested on both sides: 7 + 1016 = 1023 fits and 8 + 1016 does not; for the subject
// 125 + 889 = 1014 fits and 126 + 889 does not.
TEST(CommandText, PreparesWithinTheSessionWorkAreas) {
    // The work area holds 1024 bytes with the terminator: a command line of
    // up to 1023 bytes, and "Subject: " (9 bytes) with a subject of up to
    // 1014. Eight addresses of 127 bytes are 1016 bytes; seven are 889.
    const std::string address(127, 'a');
    // A line holding just a period ends the message in SMTP, so that command is refused while
    // ".join" is allowed. A CR or LF would split the text into further lines or headers.
    const struct {
        const char* name;
        std::string command;
        std::string subject;
        bool ready;
    } rows[] = {
        {"defaults", "join", "[command]", true},
        {"empty command and subject", "", "", true},
        {"command of 1023 bytes", std::string(7, 'x') + Placeholders(8), "[command]", true},
        {"command of 1024 bytes", std::string(8, 'x') + Placeholders(8), "[command]", false},
        {"subject of 1014 bytes", "join", std::string(125, 's') + Placeholders(7), true},
        {"subject of 1015 bytes", "join", std::string(126, 's') + Placeholders(7), false},
        {"command of only a period", ".", "[command]", false},
        {"command beginning with a period", ".join", "[command]", true},
        {"CR in the command", "join\rbye", "[command]", false},
        {"LF in the command", "join\n", "[command]", false},
        {"CR LF in the subject", "join", "[command]\r\nBcc: x@example.net", false},
        {"LF in the subject", "join", "\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CommandText text;
        // The subject is tried only after the command was accepted. Each refused row has one bad
        // field and one good one, so a wrong result points at the bad field.
        EXPECT_EQ(text.PrepareCommand(row.command.c_str(), address.c_str()) &&
                      text.PrepareSubject(row.subject.c_str(), address.c_str()),
                  row.ready);
    }
}

// Both texts are compared after both calls, so preparing the subject must not disturb the command.
TEST(CommandText, HoldsTheExpandedTexts) {
    CommandText text;
    ASSERT_TRUE(text.PrepareCommand("subscribe members {address}", "taro@example.jp"));
    ASSERT_TRUE(text.PrepareSubject("[{address}]", "taro@example.jp"));
    EXPECT_STREQ(text.command, "subscribe members taro@example.jp");
    EXPECT_STREQ(text.subject, "[taro@example.jp]");
}

TEST(SingleLine, RefusesCarriageReturnAndLineFeed) {
    EXPECT_TRUE(IsSingleLine(""));
    EXPECT_TRUE(IsSingleLine("PorchlightCGI \x89\xef\x88\xf5"));
    // A CR alone is refused, without an LF after it, and so is a line break at the very end. Bytes
    // above 0x7F pass, as the row of Shift_JIS text before shows.
    EXPECT_FALSE(IsSingleLine("Desk\rBcc: x@example.net"));
    EXPECT_FALSE(IsSingleLine("Desk\n"));
}

}  // namespace
