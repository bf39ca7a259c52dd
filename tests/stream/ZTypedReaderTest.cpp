/*
 * Tests ZTypedReader, which reads typed values and lines from another ZInputStream. A recording
 * source in memory shows which calls reach the source and with which buffer, and real files behind
 * ZFileInputStream show the values, the positions and the end of the data. The line tests collect
 * pieces until ZEOFException and compare them with tables. They depend on state that the reader
 * keeps between calls, since an LF directly after a CR belongs to the line end already reported.
 * The last group copies whole pages and checks that cut lines are joined again with one line feed
 * each.
 */
#include "stream/ZTypedReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "stream/ZEOFException.h"
#include "stream/ZFileInputStream.h"
#include "tests/support/TempFolder.h"

namespace {

/// A source over bytes in memory that records every call it gets. Buffers are
/// named "buffer" when they are the test's own (`callerBuffer`) and "area"
/// otherwise, so a record shows whether the reader passed the caller's buffer
/// on or used a local area of its own.
class RecordingSource final : public ZInputStream {
  public:
    explicit RecordingSource(std::string bytes) : data(std::move(bytes)) {}

    // The calls in the order they arrived, written as text so that a whole sequence can be
    // compared at once.
    std::vector<std::string> calls;
    // Compared by address only. A test must set it before the reader is used, or its own buffer is
    // recorded as "area".
    const char* callerBuffer = nullptr;
    int32_t mostPerRead = INT32_MAX;  // a read delivers at most this many bytes
    bool endsWithMinusOne = false;    // at the end, reads return -1 instead of throwing
    bool endsWithFailure = false;     // at the end, reads return 0 (a failed read)

    int32_t Available() override {
        calls.push_back("Available()");
        // Not recorded as a read, and negative once the position has been moved beyond the end.
        return static_cast<int32_t>(data.size()) - position;
    }
    void Close() override { calls.push_back("Close()"); }
    void Mark(int32_t limit) override {
        calls.push_back("Mark(" + std::to_string(limit) + ")");
        mark = position;
    }
    bool MarkSupported() override {
        calls.push_back("MarkSupported()");
        return false;  // unlike the file stream, so the answer shows where it came from
    }
    int32_t Read(char* buffer, int32_t offset, int32_t length) override {
        calls.push_back("Read(" + NameOf(buffer) + "," + std::to_string(offset) + "," +
                        std::to_string(length) + ")");
        // The record above holds the buffer and offset as they were passed; only the delivery adds
        // them together.
        return Deliver(buffer + offset, length);
    }
    int32_t Read(char* buffer, int32_t length) override {
        calls.push_back("Read(" + NameOf(buffer) + "," + std::to_string(length) + ")");
        return Deliver(buffer, length);
    }
    int32_t Read() override {
        calls.push_back("Read()");
        char byte = 0;
        const int32_t count = Deliver(&byte, 1);
        // Widened as a signed byte, like the file stream's single-byte Read. When no byte came,
        // the count itself, 0 or -1, is passed on.
        return count == 1 ? static_cast<signed char>(byte) : count;
    }
    bool Reset() override {
        calls.push_back("Reset()");
        position = mark;
        return true;
    }
    int32_t Skip(int32_t count) override {
        calls.push_back("Skip(" + std::to_string(count) + ")");
        // Moves without a range check, so a test must keep the result at 0 or above before it
        // reads again.
        position += count;
        return position;
    }

  private:
    std::string NameOf(const char* buffer) const {
        return buffer == callerBuffer ? "buffer" : "area";
    }
    int32_t Deliver(char* target, int32_t length) {
        const int32_t left = static_cast<int32_t>(data.size()) - position;
        // The three ways to end exclude each other, and the -1 setting is looked at first. With
        // neither flag set the source throws, as the file stream does.
        if (left <= 0) {
            if (endsWithMinusOne) {
                return -1;
            }
            if (endsWithFailure) {
                return 0;
            }
            throw ZEOFException();
        }
        // The smallest of the wish, the rest and the cap. With length 6, ten bytes left and a cap
        // of 2, two bytes are delivered.
        const int32_t count = std::min({length, left, mostPerRead});
        std::memcpy(target, data.data() + position, static_cast<size_t>(count));
        position += count;
        return count;
    }

    std::string data;
    int32_t position = 0;
    int32_t mark = 0;
};

using Calls = std::vector<std::string>;

// --- the stream operations pass through ---------------------------------

struct ForwardCase {
    // One reader operation, its expected result, and the exact calls it must cause in the source.
    const char* name;
    // Results are widened to int64_t so that counts, flags and values fit one signature.
    // Operations without a result return 0.
    std::function<int64_t(ZTypedReader&, char*)> call;
    int64_t result;
    Calls calls;
};

TEST(ZTypedReaderForwarding, EachStreamOperationCallsTheSameOperationOfTheSource) {
    // The source holds the letters a to j, so the typed rows can be worked out by hand: a is 0x61
    // and b is 0x62, and with the low byte first a short becomes 0x6261. ReadLong takes four
    // bytes, the same as ReadInt. Single signed bytes go through Read(), while unsigned and wider
    // values are fetched into an area of the reader's own.
    const ForwardCase rows[] = {
        {"Available", [](ZTypedReader& r, char*) { return r.Available(); }, 10, {"Available()"}},
        {"Close",
         [](ZTypedReader& r, char*) {
             r.Close();
             return 0;
         },
         0,
         {"Close()"}},
        {"Mark",
         [](ZTypedReader& r, char*) {
             r.Mark(7);
             return 0;
         },
         0,
         {"Mark(7)"}},
        {"MarkSupported",
         [](ZTypedReader& r, char*) { return r.MarkSupported(); },
         0,
         {"MarkSupported()"}},
        {"ReadOffset",
         [](ZTypedReader& r, char* b) { return r.Read(b, 2, 3); },
         3,
         {"Read(buffer,2,3)"}},
        {"ReadLength",
         [](ZTypedReader& r, char* b) { return r.Read(b, 4); },
         4,
         {"Read(buffer,4)"}},
        {"ReadByte", [](ZTypedReader& r, char*) { return r.Read(); }, 'a', {"Read()"}},
        {"Reset", [](ZTypedReader& r, char*) { return r.Reset(); }, 1, {"Reset()"}},
        {"Skip", [](ZTypedReader& r, char*) { return r.Skip(3); }, 3, {"Skip(3)"}},
        {"ReadFullyOffset",
         [](ZTypedReader& r, char* b) { return r.ReadFully(b, 1, 5); },
         5,
         {"Read(buffer,1,5)"}},
        {"ReadFullyLength",
         [](ZTypedReader& r, char* b) { return r.ReadFully(b, 5); },
         5,
         {"Read(buffer,5)"}},
        {"SkipBytes", [](ZTypedReader& r, char*) { return r.SkipBytes(4); }, 4, {"Skip(4)"}},
        {"ReadBoolean", [](ZTypedReader& r, char*) { return r.ReadBoolean(); }, 1, {"Read()"}},
        {"ReadByteTyped", [](ZTypedReader& r, char*) { return r.ReadByte(); }, 'a', {"Read()"}},
        {"ReadChar", [](ZTypedReader& r, char*) { return r.ReadChar(); }, 'a', {"Read()"}},
        {"ReadUnsignedByte",
         [](ZTypedReader& r, char*) { return r.ReadUnsignedByte(); },
         'a',
         {"Read(area,1)"}},
        {"ReadShort",
         [](ZTypedReader& r, char*) { return r.ReadShort(); },
         0x6261,
         {"Read(area,2)"}},
        {"ReadUnsignedShort",
         [](ZTypedReader& r, char*) { return r.ReadUnsignedShort(); },
         0x6261,
         {"Read(area,2)"}},
        {"ReadInt",
         [](ZTypedReader& r, char*) { return r.ReadInt(); },
         0x64636261,
         {"Read(area,4)"}},
        {"ReadLong",
         [](ZTypedReader& r, char*) { return r.ReadLong(); },
         0x64636261,
         {"Read(area,4)"}},
        {"ReadFloat",
         [](ZTypedReader& r, char*) {
             // The number is dropped because this table is about the calls; the value tests
             // further down check the result.
             r.ReadFloat();
             return 0;
         },
         0,
         {"Read(area,4)"}},
        {"ReadDouble",
         [](ZTypedReader& r, char*) {
             r.ReadDouble();
             return 0;
         },
         0,
         {"Read(area,8)"}},
        {"ReadLine",
         [](ZTypedReader& r, char* b) {
             // A size of 3 leaves room for two bytes and the NUL, so exactly two one-byte reads
             // happen and the c stays in the source.
             r.ReadLine(b, 3);
             return static_cast<int64_t>(std::strlen(b));
         },
         2,
         {"Read(area,1)", "Read(area,1)"}},
    };
    for (const ForwardCase& row : rows) {
        SCOPED_TRACE(row.name);
        // A new source for each row keeps positions and recorded calls apart.
        RecordingSource source("abcdefghij");
        char buffer[16] = {};
        source.callerBuffer = buffer;
        ZTypedReader reader(&source);
        EXPECT_EQ(row.call(reader, buffer), row.result);
        EXPECT_EQ(source.calls, row.calls);
    }
}

TEST(ZTypedReaderForwarding, ReadFullyIsOneReadEvenWhenFewerBytesArrive) {
    RecordingSource source("abcdefghij");
    // With this cap a request for 6 bytes gets only 2. A reader that looped until the buffer was
    // full would show up as further recorded calls.
    source.mostPerRead = 2;
    char buffer[16] = {};
    source.callerBuffer = buffer;
    ZTypedReader reader(&source);
    EXPECT_EQ(reader.ReadFully(buffer, 6), 2);
    EXPECT_EQ(reader.ReadFully(buffer, 1, 6), 2);
    EXPECT_EQ(source.calls, (Calls{"Read(buffer,6)", "Read(buffer,1,6)"}));
    // The first read puts a and b at indexes 0 and 1. The second puts c and d at 1 and 2 and so
    // overwrites the b.
    EXPECT_EQ(std::string(buffer, 3), "acd");
}

TEST(ZTypedReaderForwarding, CloseClosesTheSourceOnceAndDestructionLeavesItOpen) {
    TempFolder folder;
    const std::string path = folder.Write("page.html", "0123456789");
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    {
        // This reader lives only inside the block, so its destruction can be watched apart from
        // Close.
        ZTypedReader reader(&stream);
        EXPECT_EQ(reader.Read(), '0');
    }
    // Destroying the reader alone leaves the file open and readable.
    EXPECT_EQ(DescriptorsOn(path).size(), 1u);
    EXPECT_EQ(stream.Read(), '1');

    ZTypedReader reader(&stream);
    reader.Close();
    EXPECT_TRUE(DescriptorsOn(path).empty());
    reader.Close();  // the source is gone: nothing happens

    // The file stream accepts a second Close without effect and so could not show one being
    // forwarded. The recorder can: one entry must remain after two calls.
    RecordingSource recorded("ab");
    ZTypedReader second(&recorded);
    second.Close();
    second.Close();
    EXPECT_EQ(recorded.calls, Calls{"Close()"});
}

// --- typed values on bytes -------------------------------------------------

struct ValueCase {
    const char* name;
    std::string bytes;
    // A double holds any 32-bit integer exactly, so the integer and floating-point reads can share
    // one table without rounding.
    std::function<double(ZTypedReader&)> read;
    double value;
};

TEST(ZTypedReaderValues, ValuesAreTakenLittleEndianAndConsumeTheirWidth) {
    auto readInt = [](ZTypedReader& r) -> double { return r.ReadInt(); };
    auto readLong = [](ZTypedReader& r) -> double { return r.ReadLong(); };
    auto readShort = [](ZTypedReader& r) -> double { return r.ReadShort(); };
    auto readUShort = [](ZTypedReader& r) -> double { return r.ReadUnsignedShort(); };
    auto readUByte = [](ZTypedReader& r) -> double { return r.ReadUnsignedByte(); };
    auto readByte = [](ZTypedReader& r) -> double { return r.ReadByte(); };
    auto readChar = [](ZTypedReader& r) -> double { return r.ReadChar(); };
    auto readBoolean = [](ZTypedReader& r) -> double { return r.ReadBoolean() ? 1 : 0; };
    auto readFloat = [](ZTypedReader& r) -> double { return r.ReadFloat(); };
    auto readDouble = [](ZTypedReader& r) -> double { return r.ReadDouble(); };
    // The first byte is the lowest: 78 56 34 12 gives 0x12345678. Strings that contain a zero byte
    // are built with an explicit length, because construction from a plain literal would stop at
    // the first NUL. The signed and unsigned rows use the same bytes on purpose: FF FF is -1 as a
    // short and 65535 as an unsigned short.
    const ValueCase rows[] = {
        {"Int one", std::string("\x01\x00\x00\x00", 4), readInt, 1},
        {"Int order", "\x78\x56\x34\x12", readInt, 0x12345678},
        {"Int minus one", "\xFF\xFF\xFF\xFF", readInt, -1},
        {"Int lowest", std::string("\x00\x00\x00\x80", 4), readInt, INT32_MIN},
        {"Int highest", "\xFF\xFF\xFF\x7F", readInt, INT32_MAX},
        {"Long one", std::string("\x01\x00\x00\x00", 4), readLong, 1},
        {"Long minus two", "\xFE\xFF\xFF\xFF", readLong, -2},
        {"Short order", "\x34\x12", readShort, 0x1234},
        {"Short highest", "\xFF\x7F", readShort, 32767},
        {"Short lowest", std::string("\x00\x80", 2), readShort, -32768},
        {"Short minus one", "\xFF\xFF", readShort, -1},
        {"UnsignedShort order", "\x34\x12", readUShort, 0x1234},
        {"UnsignedShort high", std::string("\x00\x80", 2), readUShort, 32768},
        {"UnsignedShort all ones", "\xFF\xFF", readUShort, 65535},
        {"UnsignedByte FF", "\xFF", readUByte, 255},
        {"UnsignedByte 80", "\x80", readUByte, 128},
        {"UnsignedByte 00", std::string(1, '\0'), readUByte, 0},
        {"Byte FF", "\xFF", readByte, -1},
        {"Byte 80", "\x80", readByte, -128},
        {"Byte 7F", "\x7F", readByte, 127},
        {"Char FF", "\xFF", readChar, -1},
        {"Char 41", "A", readChar, 65},
        {"Boolean FF", "\xFF", readBoolean, 1},
        {"Boolean 01", "\x01", readBoolean, 1},
        {"Boolean 00", std::string(1, '\0'), readBoolean, 0},
        {"Float one", std::string("\x00\x00\x80\x3F", 4), readFloat, 1.0},
        {"Float minus two and a half", std::string("\x00\x00\x20\xC0", 4), readFloat, -2.5},
        {"Float smallest subnormal", std::string("\x01\x00\x00\x00", 4), readFloat,
         std::ldexp(1.0, -149)},
        {"Double one", std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8), readDouble, 1.0},
        {"Double pi", "\x18\x2D\x44\x54\xFB\x21\x09\x40", readDouble, 3.141592653589793},
        {"Double minus zero", std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8), readDouble, -0.0},
    };
    TempFolder folder;
    for (const ValueCase& row : rows) {
        SCOPED_TRACE(row.name);
        // A marker byte after the value shows that exactly its width was read.
        const std::string path = folder.Write("value", row.bytes + "\xAA");
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
        ZTypedReader reader(&stream);
        const double value = row.read(reader);
        EXPECT_EQ(value, row.value);
        // Minus zero compares equal to zero, so only the sign bit tells the two apart.
        EXPECT_EQ(std::signbit(value), std::signbit(row.value));
        // Skip(0) moves nothing and returns the position, which must equal the width of the value
        // just read.
        EXPECT_EQ(stream.Skip(0), static_cast<int32_t>(row.bytes.size()));
        EXPECT_EQ(reader.ReadByte(), static_cast<signed char>('\xAA'));
    }
}

TEST(ZTypedReaderValues, EveryReadPassesTheEndOfTheDataOn) {
    // The results are dropped, since only the exception counts here.
    const struct {
        const char* name;
        std::function<void(ZTypedReader&)> read;
    } rows[] = {
        {"ReadBoolean", [](ZTypedReader& r) { r.ReadBoolean(); }},
        {"ReadByte", [](ZTypedReader& r) { r.ReadByte(); }},
        {"ReadChar", [](ZTypedReader& r) { r.ReadChar(); }},
        {"ReadDouble", [](ZTypedReader& r) { r.ReadDouble(); }},
        {"ReadFloat", [](ZTypedReader& r) { r.ReadFloat(); }},
        {"ReadFullyOffset",
         [](ZTypedReader& r) {
             // Offset 2 plus length 4 stays inside the 8 bytes.
             char buffer[8];
             r.ReadFully(buffer, 2, 4);
         }},
        {"ReadFullyLength",
         [](ZTypedReader& r) {
             char buffer[8];
             r.ReadFully(buffer, 4);
         }},
        {"ReadInt", [](ZTypedReader& r) { r.ReadInt(); }},
        {"ReadLine",
         [](ZTypedReader& r) {
             char buffer[8];
             r.ReadLine(buffer, 8);
         }},
        {"ReadLong", [](ZTypedReader& r) { r.ReadLong(); }},
        {"ReadShort", [](ZTypedReader& r) { r.ReadShort(); }},
        {"ReadUnsignedByte", [](ZTypedReader& r) { r.ReadUnsignedByte(); }},
        {"ReadUnsignedShort", [](ZTypedReader& r) { r.ReadUnsignedShort(); }},
        {"Read", [](ZTypedReader& r) { r.Read(); }},
    };
    TempFolder folder;
    const std::string path = folder.Write("empty.html", "");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each operation gets a fresh stream and reader, so every one of them meets the end as its
        // first event.
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
        ZTypedReader reader(&stream);
        EXPECT_THROW(row.read(reader), ZEOFException);
    }
}

TEST(ZTypedReaderValues, BytesMissingBeforeTheEndCountAsZero) {
    TempFolder folder;
    const std::string path = folder.Write("short", "\x34\x12");
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    ZTypedReader reader(&stream);
    // Only 34 12 are there. The two missing high bytes count as zero, which gives 0x00001234. The
    // next call finds no byte at all, and only that counts as the end.
    EXPECT_EQ(reader.ReadInt(), 0x1234);
    EXPECT_THROW(reader.ReadInt(), ZEOFException);
}

TEST(ZTypedReaderValues, SkipBytesReturnsTheSourcesPosition) {
    TempFolder folder;
    const std::string path = folder.Write("ten.html", "0123456789");
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    ZTypedReader reader(&stream);
    EXPECT_EQ(reader.Skip(2), 2);
    // The result is the position, 2 + 3 = 5, not the distance of 3.
    EXPECT_EQ(reader.SkipBytes(3), 5);
    // A move to -5 is refused, so the position stays at 5 and the next byte is the 5.
    EXPECT_EQ(reader.SkipBytes(-10), 5);
    EXPECT_EQ(reader.ReadByte(), '5');
}

// --- lines -----------------------------------------------------------------

/// Calls ReadLine(size) until ZEOFException; the pieces handed out. Fails the
/// test when a call that throws has written to the buffer.
std::vector<std::string> ReadAllLines(ZTypedReader& reader, int32_t size) {
    std::vector<std::string> pieces;
    // The eight spare bytes let a write beyond size be noticed in the filler instead of running
    // over the end of the vector.
    std::vector<char> buffer(static_cast<size_t>(size) + 8);
    // The bound turns a reader that never reports the end into a test failure instead of an
    // endless loop.
    for (int call = 0; call < 10000; ++call) {
        // Refilled before each call, so that the checks below see only what this call wrote.
        std::fill(buffer.begin(), buffer.end(), 'Z');
        try {
            reader.ReadLine(buffer.data(), size);
        } catch (const ZEOFException&) {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 'Z'; }))
                << "the call that found the end wrote to the buffer";
            return pieces;
        }
        const size_t length = std::strlen(buffer.data());
        // The NUL must lie within size, so a piece has at most size - 1 bytes.
        EXPECT_LT(length, static_cast<size_t>(size));
        // The length is below size, so this index still lies inside the enlarged buffer.
        EXPECT_EQ(buffer[length + 1], 'Z') << "written past the NUL";
        pieces.emplace_back(buffer.data(), length);
    }
    ADD_FAILURE() << "no end after 10000 calls";
    return pieces;
}

// A file's bytes, the buffer size given to ReadLine, and the pieces expected before the end is
// reported.
struct LineCase {
    const char* name;
    std::string bytes;
    int32_t size;
    std::vector<std::string> pieces;
};

void PrintTo(const LineCase& row, std::ostream* out) {
    *out << row.name;
}

class ZTypedReaderLines : public ::testing::TestWithParam<LineCase> {};

// Drains the file through ReadAllLines, which also checks the buffer limits on each call.
TEST_P(ZTypedReaderLines, CutsTheFileIntoPiecesAndThenReportsTheEnd) {
    const LineCase& row = GetParam();
    TempFolder folder;
    const std::string path = folder.Write("page.html", row.bytes);
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    ZTypedReader reader(&stream);
    EXPECT_EQ(ReadAllLines(reader, row.size), row.pieces);
    // The final line end must be consumed as well, including the LF of a closing CR LF that no
    // later piece would account for.
    EXPECT_EQ(stream.Skip(0), static_cast<int32_t>(row.bytes.size()));
}

using Pieces = std::vector<std::string>;
// A string of one zero byte, for building test data in which a plain literal would end too early.
const std::string kNul(1, '\0');

// CR, LF, NUL and the pair CR LF each end a line, and the pair counts once: "a\r\r\nb" gives "a",
// "" and "b". With size 4 a piece holds at most 3 bytes. If such a full piece ends the line, the
// line end comes as an empty piece of its own: "abc\nde" gives "abc", "" and "de". The end of the
// data after a full piece is reported in the same way, so a caller can tell a finished line from a
// cut one.
INSTANTIATE_TEST_SUITE_P(
    Table, ZTypedReaderLines,
    ::testing::Values(
        LineCase{"CrLfLines", "ab\r\ncd\r\n", 512, Pieces{"ab", "cd"}},
        LineCase{"LfLines", "ab\ncd\nef\r", 512, Pieces{"ab", "cd", "ef"}},
        LineCase{"CrLfThenLastLineWithoutEnd", "ab\r\ncd", 512, Pieces{"ab", "cd"}},
        LineCase{"CrLines", "ab\rcd\r", 512, Pieces{"ab", "cd"}},
        LineCase{"TwoCrsAreTwoEmptyLines", "\r\r", 512, Pieces{"", ""}},
        LineCase{"TwoLfsAreTwoLineEnds", "ab\n\n", 512, Pieces{"ab", ""}},
        LineCase{"LfCrIsTwoLineEnds", "\n\r", 512, Pieces{"", ""}},
        LineCase{"CrThenCrLf", "a\r\r\nb", 512, Pieces{"a", "", "b"}},
        LineCase{"CrLfThenLf", "ab\r\n\ncd", 512, Pieces{"ab", "", "cd"}},
        LineCase{"CrLfCrLf", "\r\n\r\n", 512, Pieces{"", ""}},
        LineCase{"NulEndsALine", "a" + kNul + "b\r", 512, Pieces{"a", "b"}},
        LineCase{"LfAfterNulIsItsOwnLineEnd", "a" + kNul + "\nb", 512, Pieces{"a", "", "b"}},
        LineCase{"EmptyFile", "", 512, Pieces{}},
        LineCase{"OnlyALastLine", "abc", 512, Pieces{"abc"}},
        LineCase{"LoneLf", "\n", 512, Pieces{""}},
        LineCase{"LongLineWithCr", "abcdef\r", 4, Pieces{"abc", "def", ""}},
        LineCase{"LongLineWithoutEnd", "abcdef", 4, Pieces{"abc", "def", ""}},
        LineCase{"LongLineShortTail", "abcdefg\n", 4, Pieces{"abc", "def", "g"}},
        LineCase{"FullPieceThenCrLf", "abc\r\nde", 4, Pieces{"abc", "", "de"}},
        LineCase{"FullPieceThenLf", "abc\nde", 4, Pieces{"abc", "", "de"}},
        LineCase{"FullPieceThenCrCr", "abc\r\r", 4, Pieces{"abc", "", ""}},
        LineCase{"SizeTwo", "ab\ncd", 2, Pieces{"a", "b", "", "c", "d", ""}},
        LineCase{"HighBytes", "\x82\xA0\x81\x40\xFF\r\n", 512, Pieces{"\x82\xA0\x81\x40\xFF"}}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return row.param.name; });

TEST(ZTypedReaderLineLimits, ACutPieceReadsNothingBeyondTheLimit) {
    TempFolder folder;
    const std::string path = folder.Write("page.html", "abc\r\nd");
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    ZTypedReader reader(&stream);
    char buffer[4];
    reader.ReadLine(buffer, 4);
    EXPECT_STREQ(buffer, "abc");
    // The piece is full after three bytes, and the CR behind it must still be unread. Looking
    // ahead for a line end would move the position to 4.
    EXPECT_EQ(stream.Skip(0), 3);
    reader.ReadLine(buffer, 4);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(stream.Skip(0), 4);  // the CR only; its LF is passed over by the next call
    // Starts on the LF at index 4, drops it as the second half of the CR LF, and then reads the d.
    reader.ReadLine(buffer, 4);
    EXPECT_STREQ(buffer, "d");
}

TEST(ZTypedReaderLineLimits, SizesOfOneOrLessReadNothing) {
    // A size of 1 has room for the NUL alone, so only the first byte changes. Sizes of 0 and below
    // leave the buffer untouched. The lowest 32-bit value is included because subtracting 1 from
    // it would overflow.
    const struct {
        int32_t size;
        std::string buffer;
    } rows[] = {{1, std::string("\0ZZ", 3)}, {0, "ZZZ"}, {-5, "ZZZ"}, {INT32_MIN, "ZZZ"}};
    TempFolder folder;
    const std::string path = folder.Write("page.html", "abc\r");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
        ZTypedReader reader(&stream);
        char buffer[3] = {'Z', 'Z', 'Z'};
        // Repeated because calls that read nothing must not build up any state or reach the end.
        for (int call = 0; call < 3; ++call) {
            reader.ReadLine(buffer, row.size);
        }
        EXPECT_EQ(std::string(buffer, 3), row.buffer);
        // No byte may have been taken from the file.
        EXPECT_EQ(stream.Skip(0), 0);
    }
}

TEST(ZTypedReaderLineEnds, ASourceThatDeliversNoByteEndsTheData) {
    // Here the source reports its end by a count of -1 or 0 and does not throw, so the
    // ZEOFException that ReadAllLines waits for has to come from the reader. Bytes gathered before
    // that are still handed out first: "ab" is returned as a piece, and the next call throws.
    const struct {
        const char* name;
        bool minusOne;
        std::string bytes;
        Pieces pieces;
    } rows[] = {
        {"minus one after a line", true, "ab", Pieces{"ab"}},
        {"minus one after a CR", true, "ab\r", Pieces{"ab"}},
        {"minus one at once", true, "", Pieces{}},
        {"failed read after a line", false, "ab", Pieces{"ab"}},
        {"failed read after a cut piece", false, "abc", Pieces{"abc", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingSource source(row.bytes);
        source.endsWithMinusOne = row.minusOne;
        source.endsWithFailure = !row.minusOne;
        // With size 4, "abc" fills a piece exactly, so the missing byte after it first gives an
        // empty piece and only then the end.
        ZTypedReader reader(&source);
        EXPECT_EQ(ReadAllLines(reader, 4), row.pieces);
    }
}

TEST(ZTypedReaderLineEnds, FailingHostReadsEndTheLinesInsteadOfLooping) {
    // This file opens, but reads at position 0 fail, so ReadLine receives a count that holds no
    // byte.
    ZFileInputStream stream("/proc/self/mem", OPEN_EXISTING);
    ZTypedReader reader(&stream);
    // No piece at all is expected: the very first call must report the end. Handing out empty
    // lines would run into the call limit in ReadAllLines.
    EXPECT_EQ(ReadAllLines(reader, 512), Pieces{});
}

TEST(ZTypedReaderLineEnds, OtherOperationsMakeTheNewPositionALineStart) {
    TempFolder folder;
    // After "ab" CR, moving back to the LF at 0 must not pass it over.
    const std::string resetPath = folder.Write("reset.html", "\nab\r\ncd");
    ZFileInputStream resetStream(resetPath.c_str(), OPEN_EXISTING);
    ZTypedReader resetReader(&resetStream);
    char buffer[16];
    resetReader.ReadLine(buffer, 16);
    EXPECT_STREQ(buffer, "");
    // Stops at the CR, after which the reader is prepared to drop an LF if that is the next byte.
    resetReader.ReadLine(buffer, 16);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_TRUE(resetReader.Reset());
    // No mark was set, so Reset went back to index 0, where an LF stands. Had the reader still
    // remembered the CR, it would drop that LF and the first empty piece would be missing.
    EXPECT_EQ(ReadAllLines(resetReader, 16), (Pieces{"", "ab", "cd"}));

    // The LF of a CR LF consumed by Read(): the next LF is a line end of its own.
    const std::string readPath = folder.Write("read.html", "ab\r\n\ncd");
    ZFileInputStream readStream(readPath.c_str(), OPEN_EXISTING);
    ZTypedReader readReader(&readStream);
    readReader.ReadLine(buffer, 16);
    EXPECT_STREQ(buffer, "ab");
    // Takes the LF that belongs to the CR. The reader must then forget the CR, or the following LF
    // would be dropped too and the empty line lost.
    EXPECT_EQ(readReader.Read(), '\n');
    EXPECT_EQ(ReadAllLines(readReader, 16), (Pieces{"", "cd"}));
}

// --- the page printer's use: 512-byte buffer, a line end after short pieces ---

constexpr int32_t kPageLineSize = 512;

/// Copies a page file the way the page printer does: each piece, then a line
/// feed unless the piece is a full cut piece of kPageLineSize - 1 bytes.
std::string CopyPage(const std::string& path) {
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    ZTypedReader reader(&stream);
    std::string out;
    char buffer[kPageLineSize];
    // The loop has no other way out than the exception for the end of the data.
    try {
        for (;;) {
            reader.ReadLine(buffer, kPageLineSize);
            const size_t length = std::strlen(buffer);
            out.append(buffer, length);
            // A full piece may be the start of a longer line, so it gets no line feed yet. A line
            // of exactly 511 bytes is followed by an empty piece, whose length of 0 adds the line
            // feed. A line of 512 bytes comes as pieces of 511 and 1, and the second one adds it.
            if (length != static_cast<size_t>(kPageLineSize - 1)) {
                out += '\n';
            }
        }
    } catch (const ZEOFException&) {
    }
    return out;
}

TEST(ZTypedReaderPageCopy, EveryLineComesOutWholeWithOneLineFeed) {
    const std::string x511(511, 'x');
    const std::string y511(511, 'y');
    // Each row gives a page and its expected copy. The lengths lie around multiples of 511: 1022
    // bytes are two full pieces and an empty one, and 1023 bytes are two full pieces and one byte,
    // with a single line feed at the end in both cases. A last line without an end gains a line
    // feed, a NUL acts as a line end, and an empty page stays empty.
    const struct {
        const char* name;
        std::string page;
        std::string copy;
    } rows[] = {
        {"511 LF", x511 + "\n", x511 + "\n"},
        {"511 CR LF", x511 + "\r\n", x511 + "\n"},
        {"511 CR", x511 + "\r", x511 + "\n"},
        {"511 without end", x511, x511 + "\n"},
        {"510 without end", std::string(510, 'x'), std::string(510, 'x') + "\n"},
        {"512 LF", std::string(512, 'x') + "\n", std::string(512, 'x') + "\n"},
        {"1022 LF", std::string(1022, 'x') + "\n", std::string(1022, 'x') + "\n"},
        {"1022 without end", std::string(1022, 'x'), std::string(1022, 'x') + "\n"},
        {"1023 CR LF", std::string(1023, 'x') + "\r\n", std::string(1023, 'x') + "\n"},
        {"511 LF 511 LF", x511 + "\n" + y511 + "\n", x511 + "\n" + y511 + "\n"},
        {"511 LF LF", x511 + "\n\n", x511 + "\n\n"},
        {"511 CR LF CR LF", x511 + "\r\n\r\n", x511 + "\n\n"},
        {"header LF", "Content-type: text/html\n\n<html>\n", "Content-type: text/html\n\n<html>\n"},
        {"header CR LF, last line without end", "Content-type: text/html\r\n\r\n<p>a</p>",
         "Content-type: text/html\n\n<p>a</p>\n"},
        {"NUL", "a" + kNul + "b", "a\nb\n"},
        {"empty", "", ""},
    };
    TempFolder folder;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CopyPage(folder.Write("page.html", row.page)), row.copy);
    }
}

TEST(ZTypedReaderPageCopy, GeneratedPagesComeOutLineByLine) {
    // Lines of lengths around the piece size, with every kind of line end and
    // with or without an end on the last line; the copy must hold each line
    // followed by one LF.
    std::mt19937 generator(20261220);
    // Chosen around one and two full pieces, 511 and 1022 bytes, where a piece ends together with
    // its line or one byte away from it.
    const size_t lengths[] = {0, 1, 2, 510, 511, 512, 513, 1021, 1022, 1023, 1024};
    const char* const ends[] = {"\r", "\n", "\r\n"};
    TempFolder folder;
    for (int page = 0; page < 200; ++page) {
        SCOPED_TRACE(page);
        std::string bytes;
        std::string expected;
        const int lines = 1 + static_cast<int>(generator() % 6);
        for (int line = 0; line < lines; ++line) {
            // About one line in three gets any length from 0 to 1599; the others take one of the
            // lengths listed above.
            const size_t length =
                generator() % 3 == 0 ? generator() % 1600 : lengths[generator() % 11];
            std::string text;
            for (size_t index = 0; index < length; ++index) {
                char byte = '\0';
                do {
                    // Gives 1 to 255, which leaves out NUL. NUL, CR and LF all end a line, so none
                    // of them may occur inside the text; CR and LF are drawn again.
                    byte = static_cast<char>(1 + generator() % 255);
                } while (byte == '\r' || byte == '\n');
                text += byte;
            }
            const bool last = line == lines - 1;
            bytes += text;
            // Lines before the last need an end to separate them, and the last one gets an end
            // about half the time. An empty last line needs one too: without it the line would add
            // no byte to the page, yet the expected copy would count it.
            if (!last || generator() % 2 == 0 || text.empty()) {
                // An empty line after a CR cannot end in LF: CR LF is one line end.
                const bool afterCr = !bytes.empty() && bytes.back() == '\r';
                bytes += text.empty() && afterCr ? "\r" : ends[generator() % 3];
            }
            // The kind of line end, and whether the last line had one, must not show in the copy.
            expected += text + "\n";
        }
        EXPECT_EQ(CopyPage(folder.Write("page.html", bytes)), expected);
    }
}

}  // namespace
