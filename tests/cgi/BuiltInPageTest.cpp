#include "cgi/BuiltInPage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The text between open and the next close, or "" when either is missing.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    if (start == std::string::npos) {
        return "";
    }
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? ""
                                    : text.substr(start + open.size(), end - start - open.size());
}

const BuiltInPageReason kReasons[] = {
    BuiltInPageReason::NoList,
    BuiltInPageReason::PageSent,
    BuiltInPageReason::PageFailed,
    BuiltInPageReason::Body,
};

// Every page is a whole HTML5 document in Japanese with an English part:
// the browser renders it in no-quirks mode, a screen reader knows each
// part's language, and the title and heading say what happened.
TEST(BuiltInPageTest, EveryPageIsAWholeDocument) {
    std::set<std::string> headings;
    for (BuiltInPageReason reason : kReasons) {
        SCOPED_TRACE(static_cast<int>(reason));
        const std::string page = BuiltInPage(reason, 500);
        EXPECT_EQ(page.rfind("Status: 500 Internal Server Error\n"
                             "Content-Type: text/html; charset=UTF-8\n\n<!DOCTYPE html>\n"
                             "<html lang=\"ja\">\n",
                             0),
                  0u);
        EXPECT_NE(page.find("<meta charset=\"UTF-8\">"), std::string::npos);
        const std::string heading = Between(page, "<h1>", "</h1>");
        const std::string english = Between(page, "<section lang=\"en\">\n<h2>", "</h2>");
        EXPECT_FALSE(heading.empty());
        EXPECT_FALSE(english.empty());
        EXPECT_EQ(Between(page, "<title>", "</title>"), heading + " / " + english);
        EXPECT_NE(page.find("<main>"), std::string::npos);
        EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
        // Japanese text in UTF-8: hiragana and kanji are three bytes from
        // 0xE3..0xE9.
        EXPECT_NE(heading.find('\xE3'), std::string::npos);
        headings.insert(heading);
    }
    // An unknown list, a sent mail without its page, an unreadable body and
    // the rest each say something of their own.
    EXPECT_EQ(headings.size(), 4u);
}

TEST(BuiltInPageTest, StatusLineOnlyWhenAsked) {
    EXPECT_EQ(BuiltInPage(BuiltInPageReason::NoList, 404).rfind("Status: 404 Not Found\n", 0), 0u);
    EXPECT_EQ(BuiltInPage(BuiltInPageReason::NoList, 0).rfind("Content-Type: text/html", 0), 0u);
}

}  // namespace
