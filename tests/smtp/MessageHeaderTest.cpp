/*
 * Checks the two formatters that supply the varying values of a message header, the date and the
 * message identifier. Fixed times, process numbers and random bytes go in, so that the whole
 * output can be compared as text. Each formatter is also given a buffer that is too small, and
 * must then return false and leave an empty string.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "smtp/MessageHeader.h"

namespace {

// Months count from 1 and weekdays from 0 for Sunday, so 13 Feb 2025, a Thursday, is passed as 2,
// 13, 4. The offset is in seconds, positive east of UTC: -(3 * 3600 + 1800) is written as -0330.
HostTime At(int year, int month, int day, int weekday, int hour, int minute, int second,
            long offset) {
    HostTime time{};
    time.year = year;
    time.month = month;
    time.day = day;
    time.weekday = weekday;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    time.offsetSeconds = offset;
    return time;
}

TEST(FormatMessageDate, WritesRfc5322DateTimeWithNumericZone) {
    const struct {
        const char* name;
        HostTime time;
        const char* expected;
    } cases[] = {
        {"east of UTC", At(2025, 2, 13, 4, 9, 5, 7, 9 * 3600), "Thu, 13 Feb 2025 09:05:07 +0900"},
        {"UTC", At(2024, 12, 31, 2, 23, 59, 60, 0), "Tue, 31 Dec 2024 23:59:60 +0000"},
        {"west, half hour", At(2001, 1, 1, 1, 0, 0, 0, -(3 * 3600 + 1800)),
         "Mon, 1 Jan 2001 00:00:00 -0330"},
        {"quarter hour", At(2030, 7, 6, 6, 12, 30, 45, 5 * 3600 + 2700),
         "Sat, 6 Jul 2030 12:30:45 +0545"},
        {"far east", At(1999, 10, 10, 0, 1, 2, 3, 14 * 3600), "Sun, 10 Oct 1999 01:02:03 +1400"},
        {"far west", At(2023, 5, 20, 6, 18, 0, 0, -12 * 3600), "Sat, 20 May 2023 18:00:00 -1200"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        char out[kMessageDateSize];
        ASSERT_TRUE(FormatMessageDate(row.time, out, sizeof out));
        EXPECT_STREQ(out, row.expected);
    }
}

TEST(FormatMessageDate, RefusesWhatDoesNotFitOrIsOutOfRange) {
    // The date takes 31 characters and a terminator, far more than ten bytes.
    char small[10];
    EXPECT_FALSE(FormatMessageDate(At(2025, 2, 13, 4, 9, 5, 7, 0), small, sizeof small));
    EXPECT_STREQ(small, "");
    char out[kMessageDateSize];
    // Month 13 and weekday 7 each lie one past the last valid value.
    EXPECT_FALSE(FormatMessageDate(At(2025, 13, 1, 4, 0, 0, 0, 0), out, sizeof out));
    EXPECT_FALSE(FormatMessageDate(At(2025, 1, 1, 7, 0, 0, 0, 0), out, sizeof out));
}

TEST(FormatMessageId, JoinsTimeProcessRandomPartAndDomain) {
    // The first byte is below 0x10, which shows that each byte is written as two digits: 0f, not
    // f.
    const unsigned char random[8] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
    char out[128];
    ASSERT_TRUE(FormatMessageId(1739405107, 4242, random, "mail.example.org", out, sizeof out));
    EXPECT_STREQ(out, "1739405107.4242.0f1e2d3c4b5a6978@mail.example.org");
    ASSERT_TRUE(FormatMessageId(0, 1, random, "[127.0.0.1]", out, sizeof out));
    EXPECT_STREQ(out, "0.1.0f1e2d3c4b5a6978@[127.0.0.1]");
    char small[20];
    EXPECT_FALSE(
        FormatMessageId(1739405107, 4242, random, "mail.example.org", small, sizeof small));
    EXPECT_STREQ(small, "");
}

}  // namespace
