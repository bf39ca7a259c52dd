// The checks of the visitor's address and of the command addresses a list
// names, and the reading of full-width ASCII in the visitor's address.
#include "cgi/MailAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A UTF-8 literal as bytes.
std::string u8str(const char* text) {
    // The literals passed in have no u8 prefix, so their bytes are UTF-8 only when the compiler's
    // execution character set is UTF-8. With the prefix they would be char8_t from C++20 on and
    // would not convert to const char*.
    return text;
}

// The one form of a mailbox every reader parses as that mailbox: a
// dot-atom local part without '%', '!' and "=?", '@', LDH labels. Each
// refused row is a spelling that reached one victim more than once, or that
// a mail reader parses differently from the envelope.
TEST(VisitorAddress, IsADotAtomMailboxOfLdhLabels) {
    // The address is a std::string because the rows at the length limits are put together at run
    // time.
    struct Row {
        const char* name;
        std::string address;
        bool usable;
    };
    // 63 bytes is the longest label DNS allows; the rows try this length and one byte more.
    const std::string label63(63, 'a');
    // Four labels of 63 bytes and three dots make 4 * 63 + 3 = 255 bytes, the longest domain
    // accepted. The row that appends one more "a" has 256 bytes, and its last label grows to 64.
    const std::string domain255 = label63 + "." + label63 + "." + label63 + "." + label63;
    // In the row with the full-width at sign the literal is split after \x97, because a hex escape
    // takes in every hex digit that follows and would swallow the "e" of "example". That row also
    // shows that the check itself converts nothing: bytes 81 97 count as '@' only after
    // ReadFullWidthAscii has run.
    const Row rows[] = {
        {"plain", "taro@example.jp", true},
        {"plus and dots", "taro.y+list@mail.example.jp", true},
        {"upper case", "Taro.Y@Example.JP", true},
        {"every atext byte but % and !", "#$&'*+-/?=^_`{|}~a@example.jp", true},
        {"a lone = and a lone ?", "a=b?c@example.jp", true},
        {"one label", "root@localhost", true},
        {"digits and hyphens inside labels", "a@0-9.x--y.jp", true},
        {"label of 63 bytes", "a@" + label63 + ".jp", true},
        {"domain of 255 bytes", "a@" + domain255, true},
        {"one-byte local part and domain", "a@b", true},

        {"empty: the null sender is for bounces", "", false},
        {"no at", "taro.example.jp", false},
        {"two ats", "taro@home@example.jp", false},
        {"nothing before the at", "@example.jp", false},
        {"nothing after the at", "taro@", false},
        {"only an at", "@", false},
        {"trailing dot of the domain", "victim@example.net.", false},
        {"quoted local part", "\"victim\"@example.net", false},
        {"percent routing", "victim%example.net@host.example", false},
        {"bang routing", "host!victim@example.net", false},
        {"address literal", "victim@[192.0.2.55]", false},
        {"IPv6 address literal", "victim@[IPv6:2001:db8::1]", false},
        {"a second mailbox after a comma", "victim@example.net,attacker@example.org", false},
        {"comment before", "(comment)victim@example.net", false},
        {"comment after", "victim@example.net(comment)", false},
        {"domain of only a dot", "a@.", false},
        {"local part of only a dot", ".@example.net", false},
        {"leading dot", ".a@example.net", false},
        {"trailing dot of the local part", "a.@example.net", false},
        {"doubled dot in the local part", "a..b@example.net", false},
        {"encoded word", "=?utf-8?b?dmljdGlt?=@example.net", false},
        {"encoded word inside", "a=?x@example.net", false},
        {"leading dot of the domain", "a@.example.net", false},
        {"doubled dot of the domain", "a@example..net", false},
        {"label starting with a hyphen", "a@-example.net", false},
        {"label ending with a hyphen", "a@example-.net", false},
        {"underscore in the domain", "a@ex_ample.net", false},
        {"label of 64 bytes", "a@" + label63 + "a.jp", false},
        {"domain of 256 bytes", "a@" + domain255 + "a", false},
        {"colon", "a:b@example.net", false},
        {"semicolon", "a;b@example.net", false},
        {"backslash", "a\\b@example.net", false},
        {"Shift_JIS bytes", "\x93\xfa\x96\x7b@example.jp", false},
        {"full-width at left as it is",
         "taro\x81\x97"
         "example.jp",
         false},
        {"DEL", "a@b\x7f", false},
        {"byte 0x80", "a@b\x80", false},
        {"CR", "a@b\rRCPT TO:<x@y>", false},
        {"LF", "a@b\nRCPT TO:<x@y>", false},
        {"space", "a@b SIZE=1", false},
        {"tab", "a@b\tx", false},
        {"control byte", "a@b\x01", false},
        {"closing bracket", "a@b> SIZE=1", false},
        {"opening bracket", "<a@b", false},
    };
    // The check gets a NUL-terminated text. No row holds a NUL byte, so c_str() hands over each
    // address in full.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsUsableVisitorAddress(row.address.c_str()), row.usable);
    }
}

// The rule for a list's own command addresses is looser than the one for visitors: a name without
// '@' passes, which the visitor check refuses. What has to be kept out are bytes that would end or
// extend the address inside an SMTP command.
TEST(CommandAddress, RefusesWhatWouldBreakTheEnvelope) {
    struct Row {
        const char* name;
        const char* address;
        bool usable;
    };
    // CR LF would end the command line and start another, a space would begin a parameter, and an
    // angle bracket would disturb the <...> around the address. DEL and the bytes above it are
    // refused too.
    const Row rows[] = {
        {"plain", "list-ctl@example.jp", true},
        {"a local name the server completes", "list-request", true},
        {"empty", "", false},
        {"CR LF adds a command", "a@b\r\nRSET", false},
        {"space", "a@b c", false},
        {"closing bracket", "a@b>", false},
        {"opening bracket", "<a@b", false},
        {"DEL", "a@b\x7f", false},
        {"Shift_JIS byte", "\x93\xfa@b", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsUsableCommandAddress(row.address), row.usable);
    }
}

// The Shift_JIS codes are those Python's cp932 codec gives for each
// full-width form (U+FF01..U+FF5E), which is what browsers send on a
// Shift_JIS page.
TEST(FullWidthAscii, IsReadAsTheAsciiItStandsFor) {
    // Input and output are separate texts because a converted pair shrinks: two Shift_JIS bytes or
    // three UTF-8 bytes become one ASCII byte.
    struct Row {
        const char* name;
        std::string input;
        std::string output;
    };
    // Shift_JIS has to be read pair by pair from the start. In 88 82 60 the first two bytes are
    // one character and 60 stands alone; a search for 82 60 at any offset would wrongly find a
    // full-width A. A lead byte at the very end has no partner and stays. In the last row 82
    // cannot start a UTF-8 character, so the whole text is taken as Shift_JIS: 82 81 becomes "a",
    // while EF BD 88, a full-width h in UTF-8, is left as it is.
    const Row rows[] = {
        {"address of full-width letters",
         "\x82\x88\x82\x81\x82\x8e\x82\x81\x82\x8b\x82\x8f\x81\x97\x82\x85\x82\x98\x82\x81\x82"
         "\x8d\x82\x90\x82\x8c\x82\x85\x81\x44\x82\x8a\x82\x90",
         "hanako@example.jp"},
        {"digits and capitals", "\x82\x4f\x82\x58\x82\x60\x82\x79", "09AZ"},
        {"symbols",
         "\x81\x7c\x81\x51\x81\x7b\x81\x49\x81\x94\x81\x90\x81\x93\x81\x95\x81\x66\xfa\x56\x81"
         "\x96\x81\x5e\x81\x81\x81\x48\x81\x4f\x81\x6f\x81\x62\x81\x70\x81\x60",
         "-_+!#$%&''*/=?^{|}~"},
        {"mixed with ASCII", "taro\x81\x97\x82\x85x.jp", "taro@ex.jp"},
        {"kanji stay", "\x93\xfa\x96\x7b", "\x93\xfa\x96\x7b"},
        {"full-width space stays", "\x81\x40", "\x81\x40"},
        {"a pair whose trail byte starts a letter code", "\x88\x82\x60", "\x88\x82\x60"},
        {"half-width katakana stay", "\xb1\xb2", "\xb1\xb2"},
        {"lead byte at the end", "a\x82", "a\x82"},
        {"empty", "", ""},
        // The same characters typed on a UTF-8 page.
        {"UTF-8 address of full-width letters", u8str("ｈａｎａｋｏ＠ｅｘａｍｐｌｅ．ｊｐ"),
         "hanako@example.jp"},
        {"UTF-8 digits and capitals", u8str("０９ＡＺ"), "09AZ"},
        {"UTF-8 symbols", u8str("－＿＋！＃＄％＆＇’＊／＝？＾｛｜｝～"), "-_+!#$%&''*/=?^{|}~"},
        {"UTF-8 mixed with ASCII", u8str("taro＠ｅx.jp"), "taro@ex.jp"},
        {"UTF-8 full-width forms that are not read", u8str("＂（）＜＞［］，：；＼｀"),
         u8str("＂（）＜＞［］，：；＼｀")},
        {"UTF-8 kanji and the ideographic space stay", u8str("日本　a"), u8str("日本　a")},
        {"UTF-8 left quotation mark stays", u8str("‘"), u8str("‘")},
        {"not well-formed UTF-8 is read as Shift_JIS", "\x82\x81\xEF\xBD\x88", "a\xEF\xBD\x88"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Works on a copy, since the conversion writes into the buffer it is given and the row is
        // const.
        std::string text = row.input;
        // For the empty row &text[0] is still valid: it points at the terminating NUL.
        ReadFullWidthAscii(&text[0]);
        // Compares only up to the first NUL. The conversion cannot change the size the std::string
        // keeps, so after eight bytes have become "09AZ" the object still counts eight, and
        // comparing it directly would take in the leftover bytes.
        EXPECT_EQ(std::string(text.c_str()), row.output);
    }
}

}  // namespace
