/*
 * Tests ZFileInputStream on real files: opening under the dispositions, the forms of Read,
 * positions, closing, and sharing one file between streams and processes. The usual check writes a
 * small known file, opens a stream on it and compares what the stream reports with the content or
 * with the descriptors open on the path. A failed open arrives as a thrown pointer that the
 * catcher must delete, while the end of the data arrives as a ZEOFException caught by reference.
 * One longer test runs random operations beside a simple model made of the bytes, a position and a
 * mark.
 */
#include "stream/ZFileInputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stream/ZEOFException.h"
#include "stream/ZFileNotFoundException.h"
#include "tests/support/Children.h"
#include "tests/support/TempFolder.h"

namespace {

// Each digit equals its own index, so a byte that is read also tells the position it came from.
const std::string kTenBytes = "0123456789";

/// True when opening path throws a ZFileNotFoundException pointer (deleted here).
bool OpenFails(const std::string& path, uint32_t disposition) {
    try {
        // When the open succeeds, the stream is destroyed by the return below, so the probe leaves
        // no file open. An exception of another type is not caught and fails the calling test.
        ZFileInputStream stream(path.c_str(), disposition);
        return false;
    } catch (ZFileNotFoundException* failure) {
        delete failure;
        return true;
    }
}

/// Reads the stream to its end with Read(buffer, length); the bytes read.
std::string ReadToEnd(ZInputStream& stream) {
    std::string bytes;
    // Smaller than the ten-byte file, so reading that file to its end needs more than one call and
    // crosses a buffer boundary.
    char buffer[7];
    try {
        for (;;) {
            const int32_t count = stream.Read(buffer, sizeof buffer);
            // The end must come as an exception. A count of 0, which a failed read gives, would
            // otherwise repeat this loop forever.
            if (count <= 0) {
                ADD_FAILURE() << "read returned " << count << " before the end";
                return bytes;
            }
            bytes.append(buffer, static_cast<size_t>(count));
        }
    } catch (const ZEOFException&) {
    }
    return bytes;
}

// One form of Read behind a common signature, so a test can check that the forms agree at the end
// of the data. The name goes into the failure trace.
struct ReadKind {
    const char* name;
    std::function<int32_t(ZInputStream&)> read;
};

const ReadKind kReadKinds[] = {
    {"Read(buffer, offset, length)",
     [](ZInputStream& stream) {
         char buffer[16];
         // Offset 3 plus length 8 ends before index 11, inside the 16 bytes.
         return stream.Read(buffer, 3, 8);
     }},
    {"Read(buffer, length)",
     [](ZInputStream& stream) {
         char buffer[16];
         return stream.Read(buffer, 8);
     }},
    {"Read()", [](ZInputStream& stream) { return stream.Read(); }},
};

// --- opening -------------------------------------------------------------

TEST(ZFileInputStreamOpen, MissingFileThrowsAPointer) {
    TempFolder folder;
    const std::string path = folder.PathOf("missing.html");
    // Kept outside the handler so that the assertion after the try block can tell a missing throw
    // from a caught one.
    ZFileNotFoundException* caught = nullptr;
    try {
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    } catch (ZFileNotFoundException* failure) {
        caught = failure;
    }
    ASSERT_NE(caught, nullptr);
    delete caught;
    // OPEN_EXISTING must not create the file it failed to find.
    EXPECT_FALSE(FileExists(path));
}

TEST(ZFileInputStreamOpen, DirectoryIsNotAFile) {
    TempFolder folder;
    folder.Write("page.html", kTenBytes);
    EXPECT_TRUE(OpenFails(folder.PathOf(""), OPEN_EXISTING));
    // OPEN_ALWAYS accepts a path that exists, so here the refusal has to come from the path being
    // a directory.
    EXPECT_TRUE(OpenFails("/tmp", OPEN_ALWAYS));
}

TEST(ZFileInputStreamOpen, FifoAndDeviceAreNotFiles) {
    TempFolder folder;
    const std::string fifo = folder.PathOf("fifo.html");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Nobody writes the FIFO: a blocking open would never return.
    EXPECT_TRUE(OpenFails(fifo, OPEN_EXISTING));
    // The host opens this character device without complaint and its data never ends, so the
    // refusal has to rest on the kind of file.
    EXPECT_TRUE(OpenFails("/dev/zero", OPEN_EXISTING));
    // A refusal must also leave no descriptor behind, even if the file had to be opened to learn
    // its kind.
    EXPECT_TRUE(DescriptorsOn(fifo).empty());
}

TEST(ZFileInputStreamOpen, UnreadableFileFails) {
    TempFolder folder;
    // Mode 0200 lets the owner write but not read, so an open for reading is denied to an ordinary
    // account.
    const std::string path = folder.Write("private.html", kTenBytes, 0200);
    if (geteuid() != 0) {
        EXPECT_TRUE(OpenFails(path, OPEN_EXISTING));
        return;
    }
    // Permissions do not bind root: try as an account they bind.
    std::string reason;
    // The status turns the result round: 0 means that the open failed as expected, 1 that it went
    // through.
    EXPECT_EQ(RunUnprivileged([&] { return OpenFails(path, OPEN_EXISTING) ? 0 : 1; }, &reason), 0)
        << reason;
}

// One row of the disposition table: the state of the file before the open, whether the open
// succeeds, and the state afterwards.
struct DispositionCase {
    const char* name;
    uint32_t disposition;
    bool existsBefore;
    bool opens;
    bool existsAfter;
    // For a row that opens, this is compared with what the stream delivers, and then with the file
    // on disk. It plays no part in rows where no file exists afterwards.
    std::string contentAfter;
};

// GoogleTest finds this by its name and prints the row's name in messages; without it the
// parameter would appear as a dump of raw bytes.
void PrintTo(const DispositionCase& row, std::ostream* out) {
    *out << row.name;
}

class ZFileInputStreamDisposition : public ::testing::TestWithParam<DispositionCase> {};

// Runs one row. A refused open is checked for leaked descriptors, and a successful one for the
// access mode, the available count and the content. The state on disk is checked last in both
// cases, after the stream has been destroyed, which shows what the open itself did to the file.
TEST_P(ZFileInputStreamDisposition, OpensCreatesAndEmptiesAsTheDispositionSays) {
    const DispositionCase& row = GetParam();
    TempFolder folder;
    const std::string path = folder.PathOf("page.html");
    if (row.existsBefore) {
        // Ten bytes are put there so that emptying the file can be told from leaving it alone.
        folder.Write("page.html", kTenBytes);
    }
    if (!row.opens) {
        EXPECT_TRUE(OpenFails(path, row.disposition));
        EXPECT_TRUE(DescriptorsOn(path).empty());
    } else {
        ZFileInputStream stream(path.c_str(), row.disposition);
        // Exactly one descriptor stays open on the file, and it reads only.
        const std::vector<int> descriptors = DescriptorsOn(path);
        // An assertion that stops the test, because the next line uses the first element.
        ASSERT_EQ(descriptors.size(), 1u);
        // F_GETFL returns status flags together with the access mode, so the mask is needed before
        // comparing. Dispositions that create or empty the file must end with a read-only
        // descriptor too.
        EXPECT_EQ(fcntl(descriptors[0], F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_EQ(stream.Available(), static_cast<int32_t>(row.contentAfter.size()));
        EXPECT_EQ(ReadToEnd(stream), row.contentAfter);
    }
    EXPECT_EQ(FileExists(path), row.existsAfter);
    if (row.existsAfter) {
        EXPECT_EQ(ReadFile(path), row.contentAfter);
    }
}

// The five named dispositions run once with the file present and once with it missing. The values
// 0 and 6 match none of them and must be refused without creating or changing a file. Row names
// become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, ZFileInputStreamDisposition,
    ::testing::Values(
        DispositionCase{"OpenExistingPresent", OPEN_EXISTING, true, true, true, kTenBytes},
        DispositionCase{"OpenExistingMissing", OPEN_EXISTING, false, false, false, ""},
        DispositionCase{"CreateNewPresent", CREATE_NEW, true, false, true, kTenBytes},
        DispositionCase{"CreateNewMissing", CREATE_NEW, false, true, true, ""},
        DispositionCase{"CreateAlwaysPresent", CREATE_ALWAYS, true, true, true, ""},
        DispositionCase{"CreateAlwaysMissing", CREATE_ALWAYS, false, true, true, ""},
        DispositionCase{"OpenAlwaysPresent", OPEN_ALWAYS, true, true, true, kTenBytes},
        DispositionCase{"OpenAlwaysMissing", OPEN_ALWAYS, false, true, true, ""},
        DispositionCase{"TruncateExistingPresent", TRUNCATE_EXISTING, true, true, true, ""},
        DispositionCase{"TruncateExistingMissing", TRUNCATE_EXISTING, false, false, false, ""},
        DispositionCase{"UnknownZero", 0, true, false, true, kTenBytes},
        DispositionCase{"UnknownSix", 6, true, false, true, kTenBytes},
        DispositionCase{"UnknownSixMissing", 6, false, false, false, ""}),
    [](const ::testing::TestParamInfo<DispositionCase>& row) { return row.param.name; });

// --- reading ---------------------------------------------------------------

TEST(ZFileInputStreamRead, EmptyFileHasNothingAvailableAndEveryReadFindsTheEnd) {
    TempFolder folder;
    const std::string path = folder.Write("empty.html", "");
    for (const ReadKind& kind : kReadKinds) {
        SCOPED_TRACE(kind.name);
        // Opened afresh for each form of Read, so one form reaching the end cannot influence the
        // next.
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
        EXPECT_EQ(stream.Available(), 0);
        EXPECT_THROW(kind.read(stream), ZEOFException);
    }
}

TEST(ZFileInputStreamRead, TenByteFileReadsInCountsUntilTheEnd) {
    TempFolder folder;
    const std::string path = folder.Write("ten.html", kTenBytes);
    for (const ReadKind& kind : kReadKinds) {
        SCOPED_TRACE(kind.name);
        // The counts run from 10 available, through a read of 4 that leaves 6, to a read that asks
        // for 100 and gets those 6. Only then does the form under test meet the end, twice,
        // because meeting it once must not change the stream's state.
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
        EXPECT_EQ(stream.Available(), 10);
        char buffer[100] = {};
        EXPECT_EQ(stream.Read(buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "0123");
        EXPECT_EQ(stream.Available(), 6);
        // A read that asks for more than is left returns what is left.
        EXPECT_EQ(stream.Read(buffer, 100), 6);
        EXPECT_EQ(std::string(buffer, 6), "456789");
        EXPECT_EQ(stream.Available(), 0);
        EXPECT_THROW(kind.read(stream), ZEOFException);
        // The position stays at the end, and the end is found again.
        EXPECT_EQ(stream.Skip(0), 10);
        EXPECT_THROW(kind.read(stream), ZEOFException);
    }
}

TEST(ZFileInputStreamRead, OffsetReadFillsOnlyTheIndexesFromTheOffset) {
    TempFolder folder;
    const std::string path = folder.Write("ten.html", kTenBytes);
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    char buffer[8];
    // The filler shows which bytes a read touched. Offset 2 with length 3 may change only indexes
    // 2, 3 and 4, giving "##012###".
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(stream.Read(buffer, 2, 3), 3);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "##012###");
    EXPECT_EQ(stream.Available(), 7);
}

TEST(ZFileInputStreamRead, SingleByteIsSignedAndHighBytesAreNotTheEnd) {
    // The single-byte Read widens a signed byte, so 0x80 gives -128 and 0xFF gives -1. A caller
    // therefore cannot take -1 for the end, which is reported only by the exception.
    const struct {
        unsigned char byte;
        int32_t value;
    } rows[] = {{0x41, 65}, {0x00, 0}, {0x7F, 127}, {0x80, -128}, {0xFE, -2}, {0xFF, -1}};
    TempFolder folder;
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.byte));
        // The Z behind the byte under test shows that reading went on by exactly one byte, even
        // after a value of -1 or 0.
        const std::string path =
            folder.Write("byte", std::string(1, static_cast<char>(row.byte)) + "Z");
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
        EXPECT_EQ(stream.Read(), row.value);
        EXPECT_EQ(stream.Read(), 'Z');
        EXPECT_THROW(stream.Read(), ZEOFException);
    }
}

TEST(ZFileInputStreamRead, NegativeOrZeroLengthsReadNothing) {
    TempFolder folder;
    const std::string path = folder.Write("ten.html", kTenBytes);
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(stream.Read(buffer, 0), 0);
    EXPECT_EQ(stream.Read(buffer, -1), 0);
    // A negative offset is refused although the length is positive; honouring it would write in
    // front of the buffer.
    EXPECT_EQ(stream.Read(buffer, -2, 4), 0);
    EXPECT_EQ(stream.Read(buffer, 2, 0), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
    // None of the refused reads may have moved the position.
    EXPECT_EQ(stream.Available(), 10);
    // At the end a length of 0 is still no read at all, not the end.
    stream.Skip(10);
    EXPECT_EQ(stream.Read(buffer, 0), 0);
}

TEST(ZFileInputStreamRead, FailedHostReadIsNeitherABlockNorTheEnd) {
    // Reading this process's memory at address 0 fails with EIO: a file that
    // opens but whose reads fail.
    ZFileInputStream stream("/proc/self/mem", OPEN_EXISTING);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(stream.Read(buffer, 2, 4), 0);
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
    // The single-byte form cannot report a failure as 0, since 0 is also the value of a zero byte.
    // It returns a constant of its own, and the next check keeps that constant below -128, the
    // lowest value a signed byte can have.
    EXPECT_EQ(stream.Read(), ZFileInputStream::kReadFailed);
    EXPECT_LT(ZFileInputStream::kReadFailed, -128);
    // Failed reads leave the position where it was.
    EXPECT_EQ(stream.Skip(0), 0);
}

// --- positions -------------------------------------------------------------

TEST(ZFileInputStreamPosition, ResetReturnsToTheMarkOrToTheStart) {
    TempFolder folder;
    const std::string path = folder.Write("ten.html", kTenBytes);
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    EXPECT_TRUE(stream.MarkSupported());
    // Reset without any Mark returns to the start.
    EXPECT_EQ(stream.Skip(6), 6);
    EXPECT_TRUE(stream.Reset());
    EXPECT_EQ(stream.Read(), '0');

    // The Read above moved the position to 1, so 1 + 3 gives 4, and that is where the mark is set.
    EXPECT_EQ(stream.Skip(3), 4);
    stream.Mark(1);  // the limit is not used: reading past it keeps the mark
    char buffer[3];
    // Takes 4, 5 and 6. The Read after it gives 7, three bytes further than the limit of 1 passed
    // to Mark.
    EXPECT_EQ(stream.Read(buffer, 3), 3);
    EXPECT_EQ(stream.Read(), '7');
    EXPECT_TRUE(stream.Reset());
    EXPECT_EQ(stream.Read(), '4');
    EXPECT_EQ(stream.Available(), 5);

    // A mark beyond the end is a position like any other.
    EXPECT_EQ(stream.Skip(20), 25);
    stream.Mark(0);
    // Goes back to 0 first, so that Reset has to move the position and cannot pass by doing
    // nothing.
    stream.Skip(-25);
    EXPECT_TRUE(stream.Reset());
    EXPECT_EQ(stream.Skip(0), 25);
}

TEST(ZFileInputStreamPosition, SkipReturnsThePositionNotTheDistance) {
    // Each row starts at one position and skips by count. The expected result is the new position,
    // or the old one when the move is refused. A target below 0 or above the 32-bit range is
    // refused, while a target beyond the end is allowed and makes the available count negative: 10
    // - 20 = -10.
    const struct {
        int32_t start;
        int32_t count;
        int32_t position;
        int32_t available;
    } rows[] = {
        {2, 5, 7, 3},          // forward
        {3, -10, 3, 7},        // before 0: refused, position kept
        {3, -3, 0, 10},        // back to the start exactly
        {4, 0, 4, 6},          // the position query
        {0, 10, 10, 0},        // to the end
        {0, 20, 20, -10},      // beyond the end: allowed, nothing available
        {9, INT32_MAX, 9, 1},  // past the 32-bit range: refused, position kept
    };
    TempFolder folder;
    const std::string path = folder.Write("ten.html", kTenBytes);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.start) + " + " + std::to_string(row.count));
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
        ASSERT_EQ(stream.Skip(row.start), row.start);
        EXPECT_EQ(stream.Skip(row.count), row.position);
        EXPECT_EQ(stream.Available(), row.available);
        // Reading proves that the reported position is the one really used: after 2 + 5 the next
        // byte must be the 7.
        if (row.position < 10) {
            EXPECT_EQ(stream.Read(), kTenBytes[static_cast<size_t>(row.position)]);
        } else {
            EXPECT_THROW(stream.Read(), ZEOFException);
        }
    }
}

// --- the stream's area against a model of the file --------------------------

TEST(ZFileInputStreamArea, OperationsSeeTheStreamsPositionNotTheHosts) {
    // Random operations on files around the block size, each checked against
    // a model that knows only the bytes and a position: the block read ahead
    // must never show in a result.
    const int32_t block = ZFileInputStream::kBlockSize;
    // These cover an empty file, a single byte, one byte to either side of a full block, and a
    // file that ends inside its third block.
    const int32_t sizes[] = {0, 1, block - 1, block, block + 1, 2 * block + 7};
    const int32_t lengths[] = {1, 2, 7, block - 1, block, block + 1, 3 * block};
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 generator(17);
    TempFolder folder;
    for (const int32_t size : sizes) {
        std::string bytes;
        for (int32_t index = 0; index < size; ++index) {
            bytes += static_cast<char>(generator());
        }
        const std::string path = folder.Write("page.html", bytes);
        for (int run = 0; run < 20; ++run) {
            ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
            int64_t position = 0;
            // Starts at 0 because Reset without an earlier Mark returns to the start.
            int64_t mark = 0;
            std::string trace;
            for (int step = 0; step < 60; ++step) {
                // Built before this step adds its own entry, so a failure message lists the steps
                // that led up to the current one.
                SCOPED_TRACE("size " + std::to_string(size) + ", run " + std::to_string(run) + ":" +
                             trace);
                // Block reads take two of the seven values and so come up twice as often as each
                // other operation.
                const auto choice = generator() % 7;
                if (choice <= 1) {
                    const int32_t length = lengths[generator() % 7];
                    trace += " Read(" + std::to_string(length) + ")";
                    std::vector<char> area(static_cast<size_t>(length));
                    if (position >= size) {
                        EXPECT_THROW(stream.Read(area.data(), length), ZEOFException);
                        // At or beyond the end the read must throw and leave the position alone,
                        // so the model does not move either.
                        continue;
                    }
                    const int32_t count = stream.Read(area.data(), length);
                    // A read may return fewer bytes than asked for, but at least one and no more
                    // than are left. The model follows the returned count. These checks stop the
                    // test because a wrong count would spoil the comparison below.
                    ASSERT_GE(count, 1);
                    ASSERT_LE(count, std::min<int64_t>(length, size - position));
                    EXPECT_EQ(
                        std::string(area.data(), static_cast<size_t>(count)),
                        bytes.substr(static_cast<size_t>(position), static_cast<size_t>(count)));
                    position += count;
                } else if (choice == 2) {
                    trace += " Read()";
                    if (position >= size) {
                        EXPECT_THROW(stream.Read(), ZEOFException);
                        continue;
                    }
                    EXPECT_EQ(stream.Read(),
                              static_cast<signed char>(bytes[static_cast<size_t>(position)]));
                    ++position;
                } else if (choice == 3) {
                    // The remainder lies between 0 and 2 * block + 8, so the count runs from
                    // -(block + 4) to block + 4. Such moves can land inside the current block,
                    // just across its edge, or before the start of the file.
                    const int32_t count =
                        static_cast<int32_t>(generator() % (2 * block + 9)) - block - 4;
                    trace += " Skip(" + std::to_string(count) + ")";
                    // Mirrors the stream's rule: a move below 0 is refused and keeps the position,
                    // while one beyond the end is accepted.
                    if (position + count >= 0) {
                        position += count;
                    }
                    EXPECT_EQ(stream.Skip(count), position);
                } else if (choice == 4) {
                    trace += " Mark";
                    stream.Mark(0);
                    mark = position;
                } else if (choice == 5) {
                    trace += " Reset";
                    EXPECT_TRUE(stream.Reset());
                    position = mark;
                } else {
                    trace += " Available";
                    // Goes negative when the position is beyond the end, as it does in the stream.
                    EXPECT_EQ(stream.Available(), size - position);
                }
            }
        }
    }
}

// --- closing ---------------------------------------------------------------

TEST(ZFileInputStreamClose, ClosingTwiceLeavesADescriptorThatReusedTheNumberAlone) {
    TempFolder folder;
    const std::string path = folder.Write("ten.html", kTenBytes);
    const std::string other = folder.Write("other.html", "other");
    // Declared outside the block so that the descriptor can be checked again after the stream is
    // destroyed.
    int reused = -1;
    {
        ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
        const std::vector<int> held = DescriptorsOn(path);
        ASSERT_EQ(held.size(), 1u);
        stream.Close();
        EXPECT_TRUE(DescriptorsOn(path).empty());
        // The lowest free number is the one just released.
        reused = open(other.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(reused, held[0]);
        // A second Close that still used the old number would now close the file that has taken it
        // over.
        stream.Close();
        // fcntl returns -1 for a number that is not open, so any other result shows that the
        // descriptor survived.
        EXPECT_NE(fcntl(reused, F_GETFD), -1);
    }  // destruction after Close does nothing further either
    EXPECT_NE(fcntl(reused, F_GETFD), -1);
    EXPECT_EQ(DescriptorsOn(other).size(), 1u);
    close(reused);
}

TEST(ZFileInputStreamClose, DestructionClosesTheFile) {
    TempFolder folder;
    const std::string path = folder.Write("ten.html", kTenBytes);
    {
        auto stream = std::make_unique<ZFileInputStream>(path.c_str(), OPEN_EXISTING);
        EXPECT_EQ(DescriptorsOn(path).size(), 1u);
    }
    EXPECT_TRUE(DescriptorsOn(path).empty());
}

// --- opened for reading only, shared ---------------------------------------

TEST(ZFileInputStreamSharing, ReadOnlyFileOpens) {
    TempFolder folder;
    // With mode 0444, an open that also asked for write access would be denied to an ordinary
    // account.
    const std::string path = folder.Write("page.html", kTenBytes, 0444);
    ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
    EXPECT_EQ(ReadToEnd(stream), kTenBytes);
}

TEST(ZFileInputStreamSharing, ReadOnlyFileOpensForAnAccountThatMayNotWriteIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to nobody; ReadOnlyFileOpens covers this account";
    }
    TempFolder folder;
    const std::string path = folder.Write("page.html", kTenBytes, 0444);
    std::string reason;
    // An exception cannot leave the child process, so the outcomes become statuses: 0 for the
    // right content, 1 for a refused open, 2 for wrong content and 3 when the account could write
    // after all.
    const int status = RunUnprivileged(
        [&]() -> int {
            // The account may not write the file: confirm that first.
            if (access(path.c_str(), W_OK) == 0) {
                return 3;
            }
            try {
                ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
                return ReadToEnd(stream) == kTenBytes ? 0 : 2;
            } catch (ZFileNotFoundException* failure) {
                delete failure;
                return 1;
            }
        },
        &reason);
    EXPECT_EQ(status, 0) << reason;
}

TEST(ZFileInputStreamSharing, StreamsOnOneFileAreOpenAtOnceWithTheirOwnPositions) {
    TempFolder folder;
    const std::string path = folder.Write("page.html", kTenBytes, 0444);
    std::vector<std::unique_ptr<ZFileInputStream>> streams;
    for (int index = 0; index < 10; ++index) {
        streams.push_back(std::make_unique<ZFileInputStream>(path.c_str(), OPEN_EXISTING));
    }
    // Every stream is moved before the first one is read. If the streams shared a position, the
    // last move would show in the reads below.
    for (size_t index = 0; index < streams.size(); ++index) {
        streams[index]->Skip(static_cast<int32_t>(index));
    }
    for (size_t index = 0; index < streams.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(streams[index]->Read(), kTenBytes[index]);
        // Stream number index has read one byte from that index, which leaves 10 - index - 1
        // bytes.
        EXPECT_EQ(streams[index]->Available(), static_cast<int32_t>(9 - index));
    }
    // Each stream holds a descriptor of its own.
    EXPECT_EQ(DescriptorsOn(path).size(), streams.size());
}

TEST(ZFileInputStreamSharing, AnotherProcessReadsWhileThisOneHoldsTheFileForReadingAndWriting) {
    TempFolder folder;
    const std::string path = folder.Write("page.html", kTenBytes, 0644);
    ZFileInputStream first(path.c_str(), OPEN_EXISTING);
    EXPECT_EQ(first.Read(), '0');
    // This process also holds the file for writing, under a write lock.
    const int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    struct flock lock {};
    // Start and length stay 0 from the initialisation, which makes the lock cover the whole file.
    // The lock belongs to this process and would be dropped if the process closed any descriptor
    // on the file, so the streams and the writer stay open until the child has finished.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(writer, F_SETLK, &lock), 0);
    ZFileInputStream second(path.c_str(), OPEN_EXISTING);

    // The child does not inherit the record lock, so its open and reads meet the lock as those of
    // a foreign process would.
    const int status = RunInChild([&]() -> int {
        try {
            ZFileInputStream stream(path.c_str(), OPEN_EXISTING);
            return ReadToEnd(stream) == kTenBytes ? 0 : 2;
        } catch (ZFileNotFoundException* failure) {
            delete failure;
            return 1;
        }
    });
    EXPECT_EQ(status, 0);

    // The streams here keep their places whatever the child read: second is still at the start and
    // first is one byte on.
    EXPECT_EQ(second.Read(), '0');
    EXPECT_EQ(first.Read(), '1');
    close(writer);
    first.Close();
    second.Close();
    // Opens once more after everything was closed, to show that the earlier use left the content
    // intact.
    ZFileInputStream again(path.c_str(), OPEN_EXISTING);
    EXPECT_EQ(ReadToEnd(again), kTenBytes);
}

}  // namespace
