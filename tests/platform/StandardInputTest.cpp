// Reading standard input against a deadline: the request body's reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/Clock.h"
#include "platform/StandardStreams.h"

namespace {

/// Puts the read end of a fresh pipe on descriptor 0 while it lives, and
/// gives the original back afterwards.
class PipeOnStandardInput {
  public:
    PipeOnStandardInput() {
        EXPECT_EQ(pipe(ends), 0);
        saved = dup(0);
        dup2(ends[0], 0);
        close(ends[0]);
    }
    ~PipeOnStandardInput() {
        CloseWriter();
        dup2(saved, 0);
        close(saved);
    }
    void Write(const std::string& bytes) {
        EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void CloseWriter() {
        if (ends[1] >= 0) {
            close(ends[1]);
            ends[1] = -1;
        }
    }

  private:
    int ends[2] = {-1, -1};
    int saved = -1;
};

// What is there comes at once and never more than asked; a writer that
// stays silent runs the reader into its deadline; a closed writer is the end.
TEST(StandardInputBefore, ReadsWhatCameThenTimesOutThenEnds) {
    PipeOnStandardInput input;
    input.Write("number=1&rest");
    char buffer[64];
    size_t count = 0;
    ASSERT_EQ(ReadStandardInputBefore(buffer, 9, MonotonicMilliseconds() + 1000, &count),
              TimedInputResult::Read);
    EXPECT_EQ(std::string(buffer, count), "number=1&");
    ASSERT_EQ(ReadStandardInputBefore(buffer, sizeof buffer, MonotonicMilliseconds(), &count),
              TimedInputResult::Read);
    EXPECT_EQ(std::string(buffer, count), "rest");

    const int64_t deadline = MonotonicMilliseconds() + 150;
    EXPECT_EQ(ReadStandardInputBefore(buffer, sizeof buffer, deadline, &count),
              TimedInputResult::TimedOut);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(MonotonicMilliseconds(), deadline);  // it waited for the deadline, not less

    input.CloseWriter();
    EXPECT_EQ(
        ReadStandardInputBefore(buffer, sizeof buffer, MonotonicMilliseconds() + 1000, &count),
        TimedInputResult::End);
    EXPECT_EQ(count, 0u);
}

}  // namespace
