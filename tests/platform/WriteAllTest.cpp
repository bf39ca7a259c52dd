/*
 * Runs WriteAll over a ten-byte text with a callback in place of a real write, so that short,
 * interrupted and failed calls come at chosen points. Each row lists the answers the callback
 * gives in turn; the callback records the offset of each call and the bytes it took, and the test
 * compares both with the row, along with the result.
 */
#include "platform/WriteAll.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// One call's answer: the bytes taken (at most what is left), or -1 with an
// errno.
struct Answer {
    long taken;
    int error;
};

struct WriteCase {
    const char* name;
    std::vector<Answer> answers;  // in order; a call past the last takes all
    bool ok;
    std::string written;  // what the calls took, in order
    // The offset passed to each call, so its length is also the number of calls. In {0, 2, 2, 2}
    // two bytes are taken, then two interrupted calls leave the offset at 2 until the fourth takes
    // the rest.
    std::vector<std::size_t> doneSeen;
};

constexpr char kText[] = "0123456789";

const WriteCase kWriteCases[] = {
    {"one call takes all", {}, true, "0123456789", {0}},
    {"short writes go on where they stopped", {{3, 0}, {4, 0}}, true, "0123456789", {0, 3, 7}},
    {"an interrupted call is made again",
     {{2, 0}, {-1, EINTR}, {-1, EINTR}},
     true,
     "0123456789",
     {0, 2, 2, 2}},
    {"a failed call ends the loop", {{5, 0}, {-1, EIO}}, false, "01234", {0, 5}},
    {"a call that takes nothing ends the loop", {{4, 0}, {0, 0}}, false, "0123", {0, 4}},
    {"EAGAIN is a failure like any other", {{-1, EAGAIN}}, false, "", {0}},
};

TEST(WriteAllTest, WritesEveryByteThroughShortAndInterruptedCalls) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        std::string written;
        std::vector<std::size_t> doneSeen;
        std::size_t call = 0;
        const bool ok =
            WriteAll(kText, sizeof kText - 1,
                     [&](const char* at, std::size_t left, std::size_t done) -> ssize_t {
                         doneSeen.push_back(done);
                         // The three arguments must agree: after 3 bytes taken, at points to the
                         // "3", left is 7 and done is 3. The terminating zero is not counted.
                         EXPECT_EQ(at, kText + done);
                         EXPECT_EQ(left, sizeof kText - 1 - done);
                         long taken = static_cast<long>(left);
                         if (call < c.answers.size()) {
                             taken = c.answers[call].taken;
                             // Set for good answers too, so that an EINTR from an earlier call
                             // does not linger.
                             errno = c.answers[call].error;
                         }
                         ++call;
                         // A result of -1 must not reach the cast, which would turn it into a huge
                         // length.
                         if (taken > 0) {
                             written.append(at, static_cast<std::size_t>(taken));
                         }
                         return taken;
                     });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(doneSeen, c.doneSeen);
    }
}

TEST(WriteAllTest, NothingToWriteMakesNoCall) {
    int calls = 0;
    // The callback would fail if it were called, so a needless call shows in the result as well as
    // in the count.
    EXPECT_TRUE(WriteAll(kText, 0, [&](const char*, std::size_t, std::size_t) -> ssize_t {
        ++calls;
        return -1;
    }));
    EXPECT_EQ(calls, 0);
}

}  // namespace
