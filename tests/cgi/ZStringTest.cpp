/*
 * Checks ZString's text, its capacity arithmetic and whether an operation keeps the same buffer,
 * mostly against tables of worked cases. The Assign, Append and Grow tables build a fresh string
 * per row, run one operation, and compare the text and capacity. They then write to the byte at
 * index capacity, so that a memory checker can notice an allocation one byte short. The remaining
 * tests cover chained appends, byte-wise comparison and the lower-casing of Shift_JIS text.
 */
#include "cgi/ZString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies up to the first NUL, so comparisons cover the text and not what lies behind the
// terminator, and later writes to the buffer do not change the copy.
std::string Text(ZString& s) {
    return std::string(s.GetBuffer());
}

TEST(ZStringTest, ConstructedEmptyWithItsCapacity) {
    ZString s(512);
    EXPECT_EQ(s.GetCapacity(), 512);
    EXPECT_EQ(Text(s), "");
    // The buffer takes capacity + 1 bytes, terminator included (ASan checks
    // the last byte is inside the allocation).
    char* buffer = s.GetBuffer();
    // This wipes the terminator at index 0 as well, so the strlen below relies on the NUL written
    // at index 512, one past the capacity.
    std::memset(buffer, 'x', 512);
    buffer[512] = '\0';
    EXPECT_EQ(std::strlen(s.GetBuffer()), 512u);
    EXPECT_EQ(s.GetCapacity(), 512);
}

TEST(ZStringTest, NegativeCapacityCountsAsZero) {
    ZString s(-5);
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(Text(s), "");
    // Two bytes do not fit a capacity of 0, so Assign moves to length plus one: 2 + 1 = 3.
    s.Assign("ab");
    EXPECT_EQ(Text(s), "ab");
    EXPECT_EQ(s.GetCapacity(), 3);
}

struct AssignCase {
    const char* name;
    int32_t capacity;
    std::string source;
    int32_t capacityAfter;
    // Whether GetBuffer must return the same pointer after the call. A row with false can count on
    // a different address only while the old block is still held when the new one is allocated.
    bool sameBuffer;
};

const AssignCase kAssignCases[] = {
    {"empty source keeps capacity", 8, "", 8, true},
    {"shorter text keeps buffer", 8, "abc", 8, true},
    {"exactly capacity keeps buffer", 8, "abcdefgh", 8, true},
    {"one more becomes length plus one", 8, "abcdefghi", 10, false},
    {"much longer", 2, std::string(100, 'q'), 101, false},
    {"capacity zero with empty text", 0, "", 0, true},
    {"capacity zero with one byte", 0, "a", 2, false},
};

TEST(ZStringTest, AssignCapacityArithmetic) {
    for (const AssignCase& c : kAssignCases) {
        SCOPED_TRACE(c.name);
        ZString s(c.capacity);
        const char* before = s.GetBuffer();
        char* result = s.Assign(c.source.c_str());
        // The returned pointer must be the buffer in use after the call. In rows that reallocate,
        // a pointer fetched earlier is stale.
        EXPECT_EQ(result, s.GetBuffer());
        EXPECT_EQ(Text(s), c.source);
        EXPECT_EQ(s.GetCapacity(), c.capacityAfter);
        EXPECT_EQ(s.GetBuffer() == before, c.sameBuffer);
        // Invariant: capacity + 1 bytes are writable.
        s.GetBuffer()[s.GetCapacity()] = '\0';
    }
}

TEST(ZStringTest, AssignReplacesEarlierText) {
    ZString s(16);
    s.Assign("longer text");
    s.Assign("ab");
    EXPECT_EQ(Text(s), "ab");
    // The first text has 11 bytes and fits 16, and the shorter second one neither shrinks the
    // capacity nor leaves a tail of the first.
    EXPECT_EQ(s.GetCapacity(), 16);
}

struct AppendCase {
    const char* name;
    int32_t capacity;
    std::string initial;
    std::string added;
    int32_t capacityAfter;
    bool sameBuffer;
};

// Growth ends at len + add + 2, for example 5 + 4 + 2 = 11. The condition is stricter than that of
// Assign, which lets a text fill the capacity exactly.
const AppendCase kAppendCases[] = {
    // In place only when capacity > len + add + 1.
    {"short text, capacity 1024", 1024, "abc", "d", 1024, true},
    {"sum plus one is one below capacity", 10, "abcd", "efgh", 10, true},  // 10 > 9
    {"sum plus one reaches capacity", 10, "abcde", "fghi", 11, false},     // 10 > 10 fails
    {"would exactly fill the buffer", 10, "abcde", "fghij", 12, false},    // grows to 11 + 1
    {"far beyond capacity", 4, "ab", "cdefghij", 12, false},
    {"empty addition to empty string of capacity 1", 1, "", "", 2, false},  // 1 > 1 fails
    {"empty addition to empty string of capacity 2", 2, "", "", 2, true},
    {"capacity zero", 0, "", "x", 3, false},
};

TEST(ZStringTest, AppendCapacityArithmetic) {
    for (const AppendCase& c : kAppendCases) {
        SCOPED_TRACE(c.name);
        ZString s(c.capacity);
        s.Assign(c.initial.c_str());
        // Guards the row itself: an initial text longer than the capacity would make Assign grow
        // first, and capacityAfter would then measure two growths.
        ASSERT_EQ(s.GetCapacity(), c.capacity);
        const char* before = s.GetBuffer();
        ZString& result = s.Append(c.added.c_str());
        EXPECT_EQ(&result, &s);
        EXPECT_EQ(Text(s), c.initial + c.added);
        EXPECT_EQ(s.GetCapacity(), c.capacityAfter);
        EXPECT_EQ(s.GetBuffer() == before, c.sameBuffer);
        s.GetBuffer()[s.GetCapacity()] = '\0';
    }
}

TEST(ZStringTest, AppendChainBuildsPath) {
    ZString s(4);
    s.Append("SOFTWARE").Append("\\").Append("1");
    EXPECT_EQ(Text(s), "SOFTWARE\\1");
    // 4 <= 0+8+1 grows to 10; 10 <= 8+1+1 grows to 11; 11 <= 9+1+1 grows to 12.
    EXPECT_EQ(s.GetCapacity(), 12);
}

struct GrowCase {
    const char* name;
    int32_t capacity;
    std::string initial;
    // The size handed to Grow. The capacity becomes size + 1, or text length + 1 when the size is
    // smaller than the text: size 2 with 8 bytes of text gives 9.
    int32_t size;
    int32_t capacityAfter;
};

const GrowCase kGrowCases[] = {
    {"larger than length", 4, "abc", 20, 21},
    {"length plus one", 4, "abc", 4, 5},
    {"smaller than capacity still reallocates", 100, "abc", 10, 11},
    // A size below the length would cut the text; the length is used instead.
    {"below length keeps the text whole", 8, "abcdefgh", 2, 9},
};

TEST(ZStringTest, GrowKeepsTextAndSetsSizePlusOne) {
    for (const GrowCase& c : kGrowCases) {
        SCOPED_TRACE(c.name);
        ZString s(c.capacity);
        s.Assign(c.initial.c_str());
        s.Grow(c.size);
        EXPECT_EQ(Text(s), c.initial);
        EXPECT_EQ(s.GetCapacity(), c.capacityAfter);
        // The new buffer is size + 2 bytes: capacity + 1 writable.
        char* buffer = s.GetBuffer();
        // Overwrites the text, which is why it is compared before this point.
        std::memset(buffer, 'z', static_cast<size_t>(s.GetCapacity()));
        buffer[s.GetCapacity()] = '\0';
    }
}

struct EqualsCase {
    const char* text;
    const char* other;
    bool equal;
};

// The last row has the same lead byte 0x83 and differs only in 0x41 against 0x61, the codes of 'A'
// and 'a'. A comparison that ignored ASCII case would call the two equal.
const EqualsCase kEqualsCases[] = {
    {"reg", "reg", true},
    {"Reg", "reg", false},
    {"reg", "re", false},
    {"re", "reg", false},
    {"", "", true},
    {"", "a", false},
    {"\x83\x41", "\x83\x41", true},
    {"\x83\x41", "\x83\x61", false},
};

TEST(ZStringTest, EqualsIsByteForByte) {
    for (const EqualsCase& c : kEqualsCases) {
        SCOPED_TRACE(std::string(c.text) + " vs " + c.other);
        ZString s(8);
        s.Assign(c.text);
        EXPECT_EQ(s.Equals(c.other), c.equal);
    }
}

TEST(ZStringTest, LowerThenEquals) {
    ZString s(8);
    s.Assign("Reg");
    EXPECT_FALSE(s.Equals("reg"));
    EXPECT_EQ(&s.Lower(), &s);
    EXPECT_TRUE(s.Equals("reg"));
}

TEST(ZStringTest, LowerLeavesShiftJisTrailBytes) {
    // In Shift_JIS 0x41 after 0x83 is the second half of a character. Lowering it like an ASCII
    // 'A' would give 0x83 0x61, a different character, so Lower has to step over double-byte pairs
    // as units.
    ZString s(16);
    s.Assign(
        "\x83\x41"
        "BYE"
        "\x82\x60");  // katakana A, "BYE", full-width A
    s.Lower();
    EXPECT_TRUE(
        s.Equals("\x83\x41"
                 "bye"
                 "\x82\x60"));
}

}  // namespace
