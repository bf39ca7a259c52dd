// The page reader against the line reader it replaces: for a page of any
// bytes, any piece limit and any block size, PageReader must hand out the
// same pieces, with the same "ends its line" marks, as ZTypedReader::ReadLine
// into an area one byte larger over a ZFileInputStream.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "stream/PageReader.h"
#include "stream/ZEOFException.h"
#include "stream/ZFileInputStream.h"
#include "stream/ZFileNotFoundException.h"
#include "stream/ZTypedReader.h"

namespace {

using Pieces = std::vector<std::pair<std::string, bool>>;

std::string filePath;

Pieces OldPieces(int32_t limit) {
    ZFileInputStream* file = nullptr;
    try {
        file = new ZFileInputStream(filePath.c_str(), OPEN_EXISTING);
    } catch (ZFileNotFoundException* error) {
        delete error;
        FUZZ_FAIL("the fuzz input file did not open");
    }
    Pieces pieces;
    {
        ZTypedReader reader(file);
        std::vector<char> area(static_cast<size_t>(limit) + 1);
        try {
            for (;;) {
                reader.ReadLine(area.data(), limit + 1);
                const size_t length = std::strlen(area.data());
                pieces.emplace_back(std::string(area.data(), length),
                                    length < static_cast<size_t>(limit));
            }
        } catch (const ZEOFException&) {
        }
    }
    delete file;
    return pieces;
}

Pieces NewPieces(int32_t limit, int32_t blockSize) {
    PageReader reader(limit, blockSize);
    FUZZ_CHECK(reader.Open(filePath.c_str()));
    Pieces pieces;
    PagePiece piece{};
    while (reader.Next(&piece)) {
        FUZZ_CHECK(piece.length >= 0 && piece.length <= limit);
        pieces.emplace_back(std::string(piece.bytes, static_cast<size_t>(piece.length)),
                            piece.endsLine);
    }
    FUZZ_CHECK(!reader.Next(&piece));
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/porchlight-fuzz-pagereader-XXXXXX";
    const int descriptor = mkstemp(name);
    if (descriptor < 0) {
        std::abort();
    }
    close(descriptor);
    filePath = name;
    std::atexit([] { unlink(filePath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // Small limits and blocks reach the cut and the refill with short
    // inputs; 511 and 4096 are the page printer's own.
    const int32_t limit = input.ConsumeBool() ? 511 : input.ConsumeIntegralInRange<int32_t>(1, 40);
    const int32_t blockSize = input.ConsumeBool()
                                  ? PageReader::kBlockSize
                                  : input.ConsumeIntegralInRange<int32_t>(limit + 1, limit + 64);
    const std::vector<char> bytes = input.ConsumeRemainingBytes<char>();
    FILE* file = std::fopen(filePath.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    if (!bytes.empty()) {
        FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    }
    std::fclose(file);
    FUZZ_CHECK(NewPieces(limit, blockSize) == OldPieces(limit));
    return 0;
}
