/*
 * Pins the storage rules of ZTextBuffer by reading its text, capacity and length after each
 * operation. length counts the terminating zero, so an empty text has length 1 and a text fits
 * while length is at most capacity. The earlier tests cover sizing and growth; the later ones make
 * allocations fail through FailAllocationsAfter and check the state the buffer is left in. That
 * seam is static and so shared by all buffers, which is why it is reopened with -1, by the tests
 * or by the fixture's TearDown.
 */
#include "mailtext/ZTextBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StorageBalance.h"

namespace {

class ZTextBufferTest : public StorageBalanceTest {};

// Runs operation and returns the pointer it threw, or null when it threw nothing.
template <typename Operation>
const char* ThrownText(Operation operation) {
    try {
        operation();
    } catch (const char* thrown) {
        // Hands back the thrown pointer itself, so callers can compare it with kOutOfMemory by
        // address. An exception of another type passes through and fails the test.
        return thrown;
    }
    return nullptr;
}

TEST_F(ZTextBufferTest, ConstructorSizesStorageToTheText) {
    struct Row {
        const char* name;
        std::size_t textBytes;
        std::int32_t capacity;
        std::int32_t length;
    };
    // Capacity is the larger of 1024 and the text plus its zero: 1023 bytes still fit in 1024,
    // while 1024 bytes need 1025.
    const Row rows[] = {
        {"empty", 0, 1024, 1},
        {"four bytes", 4, 1024, 5},
        {"1023 bytes", 1023, 1024, 1024},
        {"1024 bytes", 1024, 1025, 1025},
        {"5000 bytes", 5000, 5001, 5001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string source(row.textBytes, 'q');
        ZTextBuffer buffer(source.c_str());
        EXPECT_EQ(buffer.capacity, row.capacity);
        EXPECT_EQ(buffer.length, row.length);
        EXPECT_EQ(std::string(buffer.text), source);
        EXPECT_EQ(buffer.text[buffer.length - 1], '\0');
    }
}

TEST_F(ZTextBufferTest, AppendFillsToTheLastByteBeforeGrowing) {
    // 1020 bytes and the zero make 1021, which leaves room for exactly three more.
    const std::string start(1020, 'a');
    ZTextBuffer buffer(start.c_str());
    ASSERT_EQ(buffer.length, 1021);
    const char* storage = buffer.text;

    buffer.Append("xyz");
    EXPECT_EQ(buffer.length, 1024);
    EXPECT_EQ(buffer.capacity, 1024);
    EXPECT_EQ(buffer.text, storage) << "a text that fits exactly must not grow the buffer";

    // The full buffer now needs 1025 bytes, so it doubles to 2048.
    buffer.AppendChar('!');
    EXPECT_EQ(buffer.capacity, 2048);
    EXPECT_EQ(buffer.length, 1025);
    EXPECT_EQ(std::string(buffer.text), start + "xyz!");
}

TEST_F(ZTextBufferTest, LargeAppendJumpsStraightToItsSize) {
    ZTextBuffer buffer("0123456789");
    const std::string big(3000, 'b');
    buffer.Append(big.c_str());
    // 10 + 3000 + 1 = 3011 is more than the doubled 2048, so the need itself becomes the capacity.
    EXPECT_EQ(buffer.capacity, 3011);
    EXPECT_EQ(buffer.length, 3011);
    EXPECT_EQ(std::string(buffer.text), "0123456789" + big);
}

TEST_F(ZTextBufferTest, AppendingTheEmptyTextChangesNothing) {
    ZTextBuffer buffer("abc");
    const char* storage = buffer.text;
    buffer.Append("");
    EXPECT_EQ(buffer.text, storage);
    EXPECT_EQ(buffer.capacity, 1024);
    EXPECT_EQ(buffer.length, 4);
    EXPECT_STREQ(buffer.text, "abc");
}

TEST_F(ZTextBufferTest, GrowDoublesOrTakesTheLargerNeed) {
    struct Row {
        std::int32_t needed;
        std::int32_t capacity;
    };
    // Grow takes the larger of twice the capacity and the need. It grows even when 10 bytes are
    // asked for, so deciding whether growth is needed at all is up to the caller.
    const Row rows[] = {{10, 2048},   {1025, 2048}, {2047, 2048},
                        {2048, 2048}, {2049, 2049}, {9000, 9000}};
    for (const Row& row : rows) {
        SCOPED_TRACE("needed " + std::to_string(row.needed));
        ZTextBuffer buffer("keep me");
        buffer.Grow(row.needed);
        EXPECT_EQ(buffer.capacity, row.capacity);
        EXPECT_EQ(buffer.length, 8);
        EXPECT_STREQ(buffer.text, "keep me");
    }
}

TEST_F(ZTextBufferTest, ByteByByteGrowthDoublesEachTime) {
    ZTextBuffer buffer("");
    // Records the capacity at each change. 5000 bytes and the zero need 5001, reached after three
    // doublings from 1024.
    std::vector<std::int32_t> capacities{buffer.capacity};
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const char byte = static_cast<char>('a' + i % 26);
        buffer.AppendChar(byte);
        expected.push_back(byte);
        if (buffer.capacity != capacities.back()) {
            capacities.push_back(buffer.capacity);
        }
    }
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{1024, 2048, 4096, 8192}));
    EXPECT_EQ(buffer.length, 5001);
    EXPECT_EQ(std::string(buffer.text), expected);
}

TEST_F(ZTextBufferTest, AssignStartsAgainFromTheDefaultCapacity) {
    ZTextBuffer buffer("");
    // 4096 is above twice the default, so it is taken as it stands. The later Assign must not keep
    // this larger storage.
    buffer.Grow(4096);
    buffer.Append("old text");
    ASSERT_EQ(buffer.capacity, 4096);

    buffer.Assign("");
    EXPECT_EQ(buffer.capacity, 1024);
    EXPECT_EQ(buffer.length, 1);
    EXPECT_STREQ(buffer.text, "");

    const std::string longer(2000, 'z');
    buffer.Assign(longer.c_str());
    EXPECT_EQ(buffer.capacity, 2001);
    EXPECT_EQ(buffer.length, 2001);
    EXPECT_EQ(std::string(buffer.text), longer);
}

TEST_F(ZTextBufferTest, ResetAllocatesExactlyTheGivenCapacity) {
    ZTextBuffer buffer("some text");
    // Unlike the constructor and Assign, Reset may go below the default of 1024.
    buffer.Reset(16);
    EXPECT_EQ(buffer.capacity, 16);
    EXPECT_EQ(buffer.length, 1);
    EXPECT_STREQ(buffer.text, "");

    // 15 letters and the zero fill the 16 bytes exactly; the next character needs 17 and doubles
    // the capacity to 32.
    buffer.Append("fifteen letters");
    EXPECT_EQ(buffer.capacity, 16);
    buffer.AppendChar('x');
    EXPECT_EQ(buffer.capacity, 32);
    EXPECT_STREQ(buffer.text, "fifteen lettersx");

    // One byte is the smallest size accepted, as it holds just the terminator.
    buffer.Reset(1);
    EXPECT_EQ(buffer.capacity, 1);
    EXPECT_STREQ(buffer.text, "");
}

TEST_F(ZTextBufferTest, ResetWithoutRoomForTheTerminatorIsRefused) {
    // These sizes are refused with the seam open. The old storage is gone afterwards, so text is
    // null and "abc" is lost.
    for (const std::int32_t size : {0, -1, -4096}) {
        SCOPED_TRACE("size " + std::to_string(size));
        ZTextBuffer buffer("abc");
        EXPECT_EQ(ThrownText([&] { buffer.Reset(size); }), kOutOfMemory);
        EXPECT_EQ(buffer.text, nullptr);
    }
}

TEST_F(ZTextBufferTest, FailedConstructionThrowsTheOutOfMemoryText) {
    // The seam stays closed to the end of this test; the fixture's TearDown reopens it.
    ZTextBuffer::FailAllocationsAfter(0);
    const char* thrown = ThrownText([] { ZTextBuffer buffer("abc"); });
    ASSERT_EQ(thrown, kOutOfMemory) << "the thrown pointer must be the text itself";
    EXPECT_STREQ(thrown, "Out of Memory");
}

TEST_F(ZTextBufferTest, FailedGrowLeavesTheBufferAsItWas) {
    // 1023 bytes and the zero fill the default capacity, so Append and AppendChar have to allocate
    // just as Grow does.
    const std::string start(1023, 'g');
    struct Row {
        const char* name;
        void (*operation)(ZTextBuffer&);
    };
    const Row rows[] = {
        {"Grow", [](ZTextBuffer& b) { b.Grow(5000); }},
        {"Append", [](ZTextBuffer& b) { b.Append("more"); }},
        {"AppendChar", [](ZTextBuffer& b) { b.AppendChar('m'); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZTextBuffer buffer(start.c_str());
        const char* storage = buffer.text;
        ZTextBuffer::FailAllocationsAfter(0);
        EXPECT_EQ(ThrownText([&] { row.operation(buffer); }), kOutOfMemory);
        // Must come before the AppendChar below, which needs to grow the full buffer.
        ZTextBuffer::FailAllocationsAfter(-1);
        // The same pointer shows that growth gets its new storage before it gives up the old one.
        EXPECT_EQ(buffer.text, storage);
        EXPECT_EQ(buffer.capacity, 1024);
        EXPECT_EQ(buffer.length, 1024);
        EXPECT_EQ(std::string(buffer.text), start);
        // Still usable afterwards.
        buffer.AppendChar('!');
        EXPECT_EQ(std::string(buffer.text), start + "!");
    }
}

TEST_F(ZTextBufferTest, FailedAssignOrResetLeavesTheBufferWithoutStorage) {
    struct Row {
        const char* name;
        void (*operation)(ZTextBuffer&);
    };
    // Assign and Reset discard the old text anyway, so in contrast to growth a failure here leaves
    // nothing to fall back on.
    const Row rows[] = {
        {"Assign", [](ZTextBuffer& b) { b.Assign("new"); }},
        {"Reset", [](ZTextBuffer& b) { b.Reset(64); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counted before the buffer exists, so an equal count after the failure means that its
        // first storage has already been freed.
        const int liveBefore = ZTextBuffer::LiveStorageCount();
        {
            ZTextBuffer buffer("old");
            ZTextBuffer::FailAllocationsAfter(0);
            EXPECT_EQ(ThrownText([&] { row.operation(buffer); }), kOutOfMemory);
            ZTextBuffer::FailAllocationsAfter(-1);
            EXPECT_EQ(buffer.text, nullptr);
            EXPECT_EQ(ZTextBuffer::LiveStorageCount(), liveBefore)
                << "the old storage is freed before the new one is asked for";
        }  // The destructor runs on the buffer without storage.
        EXPECT_EQ(ZTextBuffer::LiveStorageCount(), liveBefore);
    }
}

TEST_F(ZTextBufferTest, BufferWithoutStorageCanBeRefilled) {
    ZTextBuffer assigned("old");
    ZTextBuffer::FailAllocationsAfter(0);
    EXPECT_EQ(ThrownText([&] { assigned.Assign("new"); }), kOutOfMemory);
    ZTextBuffer::FailAllocationsAfter(-1);
    // Append treats the missing storage as an empty text: two letters and the zero give length 3.
    assigned.Append("xy");
    EXPECT_STREQ(assigned.text, "xy");
    EXPECT_EQ(assigned.length, 3);
    assigned.Assign("again");
    EXPECT_STREQ(assigned.text, "again");
    EXPECT_EQ(assigned.capacity, 1024);
}

TEST_F(ZTextBufferTest, SeamLetsTheGivenNumberOfAllocationsThrough) {
    // Two allocations succeed, then each later one fails until the seam is reopened. The fourth
    // buffer shows that one failure does not reopen it.
    ZTextBuffer::FailAllocationsAfter(2);
    ZTextBuffer first("one");
    ZTextBuffer second("two");
    EXPECT_EQ(ThrownText([] { ZTextBuffer third("three"); }), kOutOfMemory);
    EXPECT_EQ(ThrownText([] { ZTextBuffer fourth("four"); }), kOutOfMemory);
    ZTextBuffer::FailAllocationsAfter(-1);
    ZTextBuffer fifth("five");
    EXPECT_STREQ(fifth.text, "five");
}

}  // namespace
