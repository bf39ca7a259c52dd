// ISO-2022-JP body line conversion into an area of exactly 5n + 4 bytes for
// a line of n bytes, and the buffer-to-buffer form beneath it.

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "mailtext/BodyEncoding.h"
#include "mailtext/ZTextBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const void* nul = std::memchr(data, 0, size);
    const size_t length =
        nul == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    std::unique_ptr<char[]> line(new char[length + 1]);
    std::memcpy(line.get(), data, length);
    line[length] = '\0';

    const size_t areaSize = 5 * length + 4;
    std::unique_ptr<char[]> output(new char[areaSize]);
    ConvertBodyLine(line.get(), output.get());
    const size_t written = std::strlen(output.get());
    FUZZ_CHECK(written < areaSize);

    // Bytes below 0x80 pass through: a line of them comes out as it went in.
    bool ascii = true;
    for (size_t i = 0; i < length; ++i) {
        ascii = ascii && static_cast<uint8_t>(line[i]) < 0x80;
    }
    if (ascii) {
        FUZZ_CHECK(written == length && std::memcmp(output.get(), line.get(), length) == 0);
    }

    // The same conversion appended behind text already in a buffer.
    ZTextBuffer input(line.get());
    ZTextBuffer appended("prefix ");
    EncodeIso2022Jp(appended, input);
    FUZZ_CHECK(appended.length >= 8 && appended.length <= appended.capacity);
    FUZZ_CHECK(appended.text[appended.length - 1] == '\0');
    FUZZ_CHECK(std::strlen(appended.text) == static_cast<size_t>(appended.length - 1));
    FUZZ_CHECK(std::strcmp(appended.text + 7, output.get()) == 0);
    return 0;
}
