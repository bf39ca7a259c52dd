// The remembered decision between EUC-JP and Shift_JIS lives as long as the
// process and is never reset, so every sequence here runs in a process of
// its own (the runner program), started fresh for each row.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ByteNotation.h"

namespace {

// One command for the runner. Steps of a sequence share a process, so an earlier step can change
// what a later one gives.
struct Step {
    const char* op;        // detect, sjis, euc, jis, form or last
    const char* text;      // byte notation of the input
    const char* expected;  // code number, or byte notation of the output
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

// Two digits per byte and no separators, so any input stays one word on the shell's command line.
std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (const char ch : bytes) {
        // Without the cast a signed char such as 0x82 would print as FFFFFF82, and the three-byte
        // buffer would keep only "FF".
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(ch));
        hex += digits;
    }
    return hex;
}

const char* const kSjis = "3";
const char* const kEuc = "2";
const char* const kJis = "1";
const char* const kAscii = "0";

// B1 B2 is the probe: it can be two half-width katakana in Shift_JIS or one EUC-JP pair, so the
// remembered code settles it. Read as EUC-JP it is JIS 31 32 and converts to 89 51; read as
// Shift_JIS it is copied. The form rows also show a bare LF coming out as CR LF.
const SequenceCase kSequences[] = {
    {"starts as Shift_JIS", {{"last", "", kSjis}, {"detect", "B1 B2", kSjis}}},
    {"kana pair decides EUC-JP, then Shift_JIS again",
     {{"detect", "B1 B2", kSjis},
      {"detect", "A4 A2 A4 A4", kEuc},
      {"detect", "B1 B2", kEuc},
      {"last", "", kEuc},
      {"detect", "82 A0", kSjis},
      {"detect", "B1 B2", kSjis}}},
    {"ASCII and JIS change nothing",
     {{"detect", "A4 A2 A4 A4", kEuc},
      {"detect", "'abc'", kAscii},
      {"detect", "1B 24 42 24 22 1B 28 42", kJis},
      {"detect", "", kAscii},
      {"detect", "B1 B2", kEuc},
      {"detect", "82 A0", kSjis},
      {"detect", "'abc'", kAscii},
      {"detect", "B1 B2", kSjis}}},
    {"scan decision is remembered too",
     {{"detect", "A4 F0", kEuc}, {"detect", "8E A1", kEuc}, {"last", "", kEuc}}},
    {"undecided by both tests takes the remembered code",
     {{"detect", "A4 A4 A2", kSjis},
      {"last", "", kSjis},
      {"detect", "A5 A2 A4 A2", kEuc},
      {"detect", "A4 A4 A2", kEuc}}},
    {"empty text leaves the start value", {{"detect", "", kAscii}, {"last", "", kSjis}}},
    {"conversion to Shift_JIS follows the decision",
     {{"sjis", "A4 A2 A4 A4", "82 A0 82 A2"}, {"sjis", "B1 B2", "89 51"}}},
    {"undecided text in a fresh process is Shift_JIS and copied",
     {{"sjis", "B1 B2", "B1 B2"}, {"jis", "B1 B2", "B1 B2"}, {"euc", "B1 B2", "B1 B2"}}},
    {"conversions to JIS and EUC-JP share the decision",
     {{"euc", "A4 A2 A4 A4", "A4 A2 A4 A4"},
      {"jis", "B1 B2", "1B 24 42 31 32 1B 28 42"},
      {"euc", "B1 B2", "B1 B2"},
      {"jis", "82 A0", "1B 24 42 24 22 1B 28 42"},
      {"jis", "B1 B2", "B1 B2"}}},
    {"form decoder passes the decision from line to line",
     {{"form", "A4 A2 A4 A4 0D 0A B1 B2", "82 A0 82 A2 0D 0A 89 51"},
      {"form", "B1 B2", "89 51"},
      {"form", "82 A0 0A B1 B2", "82 A0 0D 0A B1 B2"}}},
};

class RememberedDecisionTest : public testing::TestWithParam<SequenceCase> {};

// Joins the steps into one command line, such as "detect:A4A2A4A4 last", and expects one output
// line per step, in order.
TEST_P(RememberedDecisionTest, RunsInAFreshProcess) {
    std::string command = JTEXT_SEQUENCE_RUNNER;
    std::vector<std::string> expected;
    for (const Step& step : GetParam().steps) {
        const std::string op = step.op;
        command += " " + op;
        if (op != "last") {
            command += ":" + Hex(Bytes(step.text));
        }
        const bool isKind = op == "detect" || op == "last";
        // Codes are compared as the runner prints them; converted text is first brought into the
        // same unbroken hex.
        expected.push_back(isKind ? step.expected : Hex(Bytes(step.expected)));
    }
    FILE* runner = popen(command.c_str(), "r");
    // Fails only when no process could be started. A runner that cannot be found shows up as a
    // non-zero status from pclose.
    ASSERT_NE(runner, nullptr) << command;
    std::vector<std::string> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, runner) != nullptr) {
        std::string line = buffer;
        // fgets keeps the newline, which the expected strings lack. A line longer than the buffer
        // would arrive as several entries.
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    // Called after the output is read to its end; it waits for the runner and returns its exit
    // status. EXPECT lets the lines be compared even when that status is bad.
    EXPECT_EQ(pclose(runner), 0) << command;
    EXPECT_EQ(lines, expected) << command;
}

INSTANTIATE_TEST_SUITE_P(Table, RememberedDecisionTest, testing::ValuesIn(kSequences),
                         RowTestName<SequenceCase>);

}  // namespace
