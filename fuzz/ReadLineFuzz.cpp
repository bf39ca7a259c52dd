// Line reading over a stream of any bytes, with any area sizes: the pieces
// ReadLine hands out, each followed by a line end when it is shorter than
// its area allows, must give back exactly the lines of the data. The stream
// is an in-memory one (ending with ZEOFException or with a read that
// delivers nothing) or a file read through ZFileInputStream.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "stream/ZEOFException.h"
#include "stream/ZFileInputStream.h"
#include "stream/ZFileNotFoundException.h"
#include "stream/ZInputStream.h"
#include "stream/ZTypedReader.h"

namespace {

// Bytes held in memory. At the end a read throws ZEOFException, or, when
// endsQuietly is set, returns 0 as a failed read does.
class MemoryStream final : public ZInputStream {
  public:
    MemoryStream(const std::vector<char>& bytes, bool quietEnd)
        : data(bytes), position(0), mark(0), endsQuietly(quietEnd) {}

    int32_t Available() override { return static_cast<int32_t>(data.size()) - position; }
    void Close() override {}
    void Mark(int32_t) override { mark = position; }
    bool MarkSupported() override { return true; }
    int32_t Read(char* buffer, int32_t offset, int32_t length) override {
        if (position >= static_cast<int32_t>(data.size())) {
            if (endsQuietly) {
                return 0;
            }
            throw ZEOFException();
        }
        if (length <= 0 || offset < 0) {
            return 0;
        }
        const int32_t count = std::min(length, static_cast<int32_t>(data.size()) - position);
        std::memcpy(buffer + offset, data.data() + position, static_cast<size_t>(count));
        position += count;
        return count;
    }
    int32_t Read(char* buffer, int32_t length) override { return Read(buffer, 0, length); }
    int32_t Read() override {
        char byte = 0;
        Read(&byte, 0, 1);
        return static_cast<signed char>(byte);
    }
    bool Reset() override {
        position = mark;
        return true;
    }
    int32_t Skip(int32_t count) override {
        position = std::max(0, position + count);
        return position;
    }

  private:
    const std::vector<char>& data;
    int32_t position;
    int32_t mark;
    bool endsQuietly;
};

// The lines of the data as ReadLine defines them, each followed by LF: CR,
// LF, CR LF and NUL end a line; a last line without a line end counts.
std::string ExpectedLines(const std::vector<char>& data) {
    std::string out;
    bool open = false;
    for (size_t i = 0; i < data.size(); ++i) {
        const char byte = data[i];
        if (byte == '\n' || byte == '\0' || byte == '\r') {
            out += '\n';
            open = false;
            if (byte == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += byte;
            open = true;
        }
    }
    if (open) {
        out += '\n';
    }
    return out;
}

// Reads every piece with the given area sizes in turn and rebuilds the lines.
std::string ReadAllLines(ZTypedReader& reader, const std::vector<int32_t>& sizes, size_t dataSize) {
    std::string out;
    // Every call but those with an area below 2 consumes at least one byte
    // or hands out an owed piece; a bound keeps a fault from looping forever.
    const size_t bound = 4 * (dataSize + 2) * sizes.size() + 16;
    for (size_t call = 0; call < bound; ++call) {
        const int32_t size = sizes[call % sizes.size()];
        const size_t areaSize = size > 0 ? static_cast<size_t>(size) : 1;
        std::unique_ptr<char[]> area(new char[areaSize]);
        area[0] = '?';
        try {
            reader.ReadLine(area.get(), size);
        } catch (const ZEOFException&) {
            return out;
        }
        if (size < 1) {
            FUZZ_CHECK(area[0] == '?');  // nothing written
            continue;
        }
        const size_t length = std::strlen(area.get());
        FUZZ_CHECK(length < areaSize);
        if (size == 1) {
            continue;  // reads nothing
        }
        for (size_t i = 0; i < length; ++i) {
            FUZZ_CHECK(area[i] != '\r' && area[i] != '\n');
        }
        out.append(area.get(), length);
        if (length < static_cast<size_t>(size - 1)) {
            out += '\n';
        }
    }
    FUZZ_FAIL("ReadLine never reached the end of the data");
    return out;
}

std::string filePath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/porchlight-fuzz-readline-XXXXXX";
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
    const int kind = input.ConsumeIntegralInRange<int>(0, 2);
    std::vector<int32_t> sizes;
    const int sizeCount = input.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < sizeCount; ++i) {
        sizes.push_back(input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 8)
                                            : input.ConsumeIntegralInRange<int32_t>(2, 600));
    }
    bool readsSomething = false;
    for (int32_t s : sizes) {
        readsSomething = readsSomething || s >= 2;
    }
    if (!readsSomething) {
        sizes.push_back(2);
    }
    const std::vector<char> bytes = input.ConsumeRemainingBytes<char>();
    const std::string expected = ExpectedLines(bytes);

    if (kind < 2) {
        MemoryStream stream(bytes, kind == 1);
        ZTypedReader reader(&stream);
        FUZZ_CHECK(ReadAllLines(reader, sizes, bytes.size()) == expected);
        return 0;
    }

    FILE* file = std::fopen(filePath.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    if (!bytes.empty()) {
        FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    }
    std::fclose(file);
    ZFileInputStream* stream = nullptr;
    try {
        stream = new ZFileInputStream(filePath.c_str(), OPEN_EXISTING);
    } catch (ZFileNotFoundException* error) {
        delete error;
        FUZZ_FAIL("the fuzz input file did not open");
    }
    {
        ZTypedReader reader(stream);
        FUZZ_CHECK(ReadAllLines(reader, sizes, bytes.size()) == expected);
    }
    delete stream;
    return 0;
}
