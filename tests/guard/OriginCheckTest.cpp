/*
 * Checks IsAllowedOrigin with a table of Origin and fetch-site values. An origin that is present
 * is compared as a whole, ignoring letter case, and decides alone; only when it is a null pointer
 * does the fetch-site value count, and there an absent value passes.
 */
#include "guard/OriginCheck.h"

#include <gtest/gtest.h>

namespace {

TEST(OriginCheckTest, Table) {
    // Entries are separated by two spaces and by a tab, and such runs must not yield an empty
    // entry that the empty origin could match.
    const char* allowed = "https://www.example.jp  https://example.jp/\thttp://127.0.0.1:8080";
    struct Case {
        const char* origin;
        const char* fetchSite;
        bool allowed;
    } cases[] = {
        {"https://www.example.jp", nullptr, true},
        {"https://example.jp", "same-origin", true},
        {"HTTPS://EXAMPLE.JP", nullptr, true},
        {"http://127.0.0.1:8080", nullptr, true},
        {"http://127.0.0.1:8081", nullptr, false},
        {"https://example.jp.evil.test", nullptr, false},
        {"https://example.j", nullptr, false},
        {"http://example.jp", nullptr, false},
        {"https://evil.test", "same-origin", false},
        {"null", nullptr, false},
        {"", nullptr, false},
        {nullptr, "cross-site", false},
        {nullptr, "same-site", true},
        {nullptr, "same-origin", true},
        {nullptr, "none", true},
        {nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin ? c.origin : "(none)") + " / " +
                     (c.fetchSite ? c.fetchSite : "(none)"));
        EXPECT_EQ(IsAllowedOrigin(allowed, c.origin, c.fetchSite), c.allowed);
    }
}

TEST(OriginCheckTest, NullNeverPassesEvenWhenListed) {
    // Browsers send the text "null" for opaque origins of unrelated pages, so a list entry must
    // not admit it.
    EXPECT_FALSE(IsAllowedOrigin("null https://example.jp", "null", nullptr));
    EXPECT_FALSE(IsAllowedOrigin("", "https://example.jp", nullptr));
}

}  // namespace
