#include "stream/PageReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stream/ZEOFException.h"
#include "stream/ZFileInputStream.h"
#include "stream/ZFileNotFoundException.h"
#include "stream/ZTypedReader.h"
#include "tests/support/TempFolder.h"

namespace {

// The page printer's line area: 511 bytes and the NUL.
constexpr int32_t kLimit = 511;

struct Piece {
    std::string bytes;
    bool endsLine;
    bool operator==(const Piece& other) const {
        return bytes == other.bytes && endsLine == other.endsLine;
    }
};

std::string Describe(const std::vector<Piece>& pieces) {
    std::ostringstream text;
    for (const Piece& piece : pieces) {
        text << "[" << piece.bytes.size() << (piece.endsLine ? " ends" : " cut") << "]";
    }
    return text.str();
}

// The page reader as it was: ZTypedReader::ReadLine over a ZFileInputStream
// into a kLimit + 1 byte area, the end of the page found by ZEOFException;
// a piece that fills the area is the front of a longer line.
std::vector<Piece> OldPieces(const std::string& path) {
    ZFileInputStream* file = nullptr;
    try {
        file = new ZFileInputStream(path.c_str(), OPEN_EXISTING);
    } catch (ZFileNotFoundException* notFound) {
        delete notFound;
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    ZTypedReader reader(file);
    std::vector<Piece> pieces;
    char area[kLimit + 1];
    try {
        for (;;) {
            reader.ReadLine(area, sizeof area);
            const size_t length = std::strlen(area);
            pieces.push_back({std::string(area, length), length < kLimit});
        }
    } catch (const ZEOFException&) {
    }
    delete file;
    return pieces;
}

std::vector<Piece> NewPieces(const std::string& path, int32_t blockSize) {
    PageReader reader(kLimit, blockSize);
    EXPECT_TRUE(reader.Open(path.c_str())) << path;
    std::vector<Piece> pieces;
    PagePiece piece{};
    while (reader.Next(&piece)) {
        pieces.push_back(
            {std::string(piece.bytes, static_cast<size_t>(piece.length)), piece.endsLine});
        EXPECT_EQ(std::memchr(piece.bytes, '\0', static_cast<size_t>(piece.length)), nullptr);
    }
    EXPECT_FALSE(reader.Next(&piece)) << "a call after the end";
    return pieces;
}

// What the printer makes of the pieces: each piece, and a line feed after
// each that ends its line.
std::string Printed(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& piece : pieces) {
        out += piece.bytes;
        if (piece.endsLine) {
            out += '\n';
        }
    }
    return out;
}

// Block sizes that put the refill in every place: the smallest the reader
// takes (the piece limit and one byte), one more, odd ones, and the real one.
const int32_t kBlockSizes[] = {kLimit + 1, kLimit + 2, 700, 1021, 2048, PageReader::kBlockSize};

void ExpectSameAsOldReader(const TempFolder& folder, const std::string& name,
                           const std::string& bytes) {
    const std::string path = folder.Write("page", bytes);
    const std::vector<Piece> old = OldPieces(path);
    for (int32_t blockSize : kBlockSizes) {
        SCOPED_TRACE(name + ", block of " + std::to_string(blockSize));
        const std::vector<Piece> now = NewPieces(path, blockSize);
        EXPECT_TRUE(now == old) << "old " << Describe(old) << "\nnew " << Describe(now);
    }
}

std::string Repeat(char byte, size_t count) {
    return std::string(count, byte);
}

// --- the line rules, case by case, against the old reader ------------------

struct LineCase {
    const char* name;
    std::string bytes;
    std::string printed;  // what the printer writes; empty: not checked here
};

std::vector<LineCase> LineCases() {
    const std::string a511 = Repeat('a', 511);
    return {
        {"empty page", "", ""},
        {"one line without a line end", "abc", "abc\n"},
        {"LF", "abc\ndef\n", "abc\ndef\n"},
        {"CR", "abc\rdef\r", "abc\ndef\n"},
        {"CR LF", "abc\r\ndef\r\n", "abc\ndef\n"},
        {"mixed line ends", "a\rb\nc\r\nd\n\re", "a\nb\nc\nd\n\ne\n"},
        {"CR CR and LF LF are two line ends each", "a\r\rb\n\nc", "a\n\nb\n\nc\n"},
        {"LF CR is two line ends", "a\n\rb", "a\n\nb\n"},
        {"CR LF LF", "a\r\n\nb", "a\n\nb\n"},
        {"a page of line ends only", "\r\n\r\n\n\r", "\n\n\n\n"},
        {"NUL ends a line", std::string("ab\0cd\0", 6), "ab\ncd\n"},
        {"high bytes of Shift_JIS stay", "\x82\xa0\x83\x41\n", "\x82\xa0\x83\x41\n"},
        {"510 bytes and LF", Repeat('a', 510) + "\n", Repeat('a', 510) + "\n"},
        {"511 bytes and LF", a511 + "\n", a511 + "\n"},
        {"511 bytes and CR LF", a511 + "\r\nb", a511 + "\nb\n"},
        {"511 bytes and CR, then LF at the start of the next call", a511 + "\r\n\n", a511 + "\n\n"},
        {"511 bytes at the end of the page", a511, a511 + "\n"},
        {"512 bytes at the end of the page", a511 + "b", a511 + "b\n"},
        {"1022 bytes and LF", a511 + a511 + "\n", a511 + a511 + "\n"},
        {"1023 bytes without a line end", a511 + a511 + "c", a511 + a511 + "c\n"},
        {"a cut piece then NUL", a511 + std::string(1, '\0') + "x", a511 + "\nx\n"},
        {"CR LF across a 4096-byte block", Repeat('b', 4095) + "\r\nc", ""},
        {"CR at the end of a 4096-byte page", Repeat('b', 4095) + "\r", ""},
        {"a cut falling on the block's end", Repeat('d', 4088) + "\n" + Repeat('e', 7) + "\n", ""},
        {"a line of 5000 bytes", Repeat('f', 5000) + "\r\n" + Repeat('g', 3), ""},
        {"8 KiB of short lines",
         [] {
             std::string text;
             for (int i = 0; text.size() < 8192; ++i) {
                 text += std::string(static_cast<size_t>(i % 37), 'h') + (i % 3 ? "\r\n" : "\n");
             }
             return text;
         }(),
         ""},
    };
}

TEST(PageReader, EveryLineRuleGivesTheOldReadersPieces) {
    TempFolder folder;
    for (const LineCase& row : LineCases()) {
        SCOPED_TRACE(row.name);
        ExpectSameAsOldReader(folder, row.name, row.bytes);
        if (!row.printed.empty() || row.bytes.empty()) {
            const std::string path = folder.Write("page", row.bytes);
            EXPECT_EQ(Printed(NewPieces(path, PageReader::kBlockSize)), row.printed);
        }
    }
}

// Random pages from the bytes that matter (line ends, NUL, text) with long
// runs to reach the 511-byte cut, some longer than several blocks.
TEST(PageReader, RandomPagesGiveTheOldReadersPieces) {
    TempFolder folder;
    std::mt19937 random(23);
    const char kBytes[] = {'\r', '\n', '\0', 'x', '\x82'};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const size_t size = random() % (round < 200 ? 1500 : 13000);
        while (bytes.size() < size) {
            if (random() % 4 == 0) {
                bytes.append(random() % 3 == 0 ? 500 + random() % 30 : random() % 1100, 'y');
            } else {
                bytes += kBytes[random() % sizeof kBytes];
            }
        }
        ExpectSameAsOldReader(folder, "random page " + std::to_string(round), bytes);
        if (HasFailure()) {
            return;
        }
    }
}

TEST(PageReader, PageThatCannotBeOpenedGivesNothing) {
    TempFolder folder;
    PageReader reader(kLimit);
    PagePiece piece{};
    EXPECT_FALSE(reader.Next(&piece)) << "nothing open";
    EXPECT_FALSE(reader.Open(folder.PathOf("missing").c_str()));
    EXPECT_FALSE(reader.Open(folder.Path().c_str())) << "a folder";
    EXPECT_FALSE(reader.Open("/dev/zero")) << "a device";
    EXPECT_FALSE(reader.Next(&piece));
    // Opening again starts afresh, whatever the last page left behind.
    EXPECT_TRUE(reader.Open(folder.Write("one", Repeat('a', 511)).c_str()));
    ASSERT_TRUE(reader.Next(&piece));
    EXPECT_FALSE(piece.endsLine);
    EXPECT_TRUE(reader.Open(folder.Write("two", "\nz").c_str()));
    ASSERT_TRUE(reader.Next(&piece));
    EXPECT_EQ(std::string(piece.bytes, static_cast<size_t>(piece.length)), "");
    EXPECT_TRUE(piece.endsLine);
}

}  // namespace
