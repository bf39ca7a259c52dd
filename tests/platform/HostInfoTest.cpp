/*
 * Checks the host helpers, mostly against the system's own answers: gethostname, localtime_r and
 * getpid supply the expected values, while IsValidDomain is checked against a table of names. An
 * override of the host name outlives the call that sets it, so the test that sets one also clears
 * it.
 */
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/HostInfo.h"

namespace {

TEST(IsValidDomain, AcceptsOnlyFullyQualifiedNames) {
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and 62 more bytes make 254, one over the limit; cutting the
    // last byte gives the longest valid name.
    const std::string long254 =
        label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"mail.example.org", true},
        {"MAIL.Example.ORG", true},
        {"mx-1.example.org", true},
        {"a.b", true},
        {"mail.example.org.", true},
        {"host1.123a", true},
        {label63 + ".example", true},
        {long254.substr(0, 253), true},
        {"vm", false},  // one label: not fully qualified
        {"localhost", false},
        {"", false},
        {".", false},
        {"example..org", false},
        {".example.org", false},
        {"-mail.example.org", false},
        {"mail-.example.org", false},
        {"mail_1.example.org", false},
        {"mail example.org", false},
        {"a@b.example", false},
        {"127.0.0.1", false},  // an address, not a name
        {"[127.0.0.1]", false},
        {label63 + "a.example", false},  // label of 64 bytes
        {long254, false},                // 254 bytes
        {"mail.example.org..", false},
        {"m\xe9l.example.org", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsValidDomain(row.name.c_str()), row.valid);
    }
}

TEST(GetHostName, ReportsTheHostOrTheOverride) {
    char name[kHostNameSize];
    ASSERT_TRUE(GetHostName(name, sizeof name));
    // Zero filled and passed one byte short, so the name stays terminated even if gethostname cuts
    // it off.
    char expected[kHostNameSize] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    EXPECT_STREQ(name, expected);

    OverrideHostName("mail.example.org");
    ASSERT_TRUE(GetHostName(name, sizeof name));
    EXPECT_STREQ(name, "mail.example.org");
    char small[8];
    // The 16 characters do not fit in 8 bytes; the call fails and leaves an empty string, not a
    // shortened name.
    EXPECT_FALSE(GetHostName(small, sizeof small));
    EXPECT_STREQ(small, "");
    // Null removes the override, and the real name is reported again.
    OverrideHostName(nullptr);
    ASSERT_TRUE(GetHostName(name, sizeof name));
    EXPECT_STREQ(name, expected);
}

TEST(CurrentLocalTime, AgreesWithTheCLibrary) {
    HostTime now = CurrentLocalTime();
    // Converts the second that the call itself reported, so a clock tick in between cannot cause a
    // mismatch.
    std::time_t seconds = static_cast<std::time_t>(now.epochSeconds);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    EXPECT_EQ(now.year, local.tm_year + 1900);
    EXPECT_EQ(now.month, local.tm_mon + 1);
    EXPECT_EQ(now.day, local.tm_mday);
    EXPECT_EQ(now.weekday, local.tm_wday);
    EXPECT_EQ(now.hour, local.tm_hour);
    EXPECT_EQ(now.minute, local.tm_min);
    EXPECT_EQ(now.second, local.tm_sec);
    EXPECT_EQ(now.offsetSeconds, local.tm_gmtoff);
}

TEST(RandomBytes, DifferFromCallToCall) {
    std::set<std::string> seen;
    for (int round = 0; round < 16; ++round) {
        // Zeroed in each round, so a call that wrote nothing would repeat a value and shrink the
        // set below 16.
        unsigned char bytes[8] = {};
        RandomBytes(bytes, sizeof bytes);
        seen.insert(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
    }
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_EQ(CurrentProcessId(), static_cast<long>(::getpid()));
}

}  // namespace
