// Encoded-word header encoding into an area of exactly 33n bytes for a line
// of n bytes (1 byte for the empty line), the folding form beneath it with
// other fold limits, a range of the line in words, and Base64.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "mailtext/HeaderEncoding.h"
#include "mailtext/ZTextBuffer.h"

namespace {

bool IsBase64Byte(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '+' || byte == '/' || byte == '=';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int32_t limitChoice = input.ConsumeIntegralInRange<int32_t>(-2, 200);
    int32_t wordsBegin = input.ConsumeIntegralInRange<int32_t>(0, 300);
    int32_t wordsEnd = input.ConsumeIntegralInRange<int32_t>(0, 300);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const size_t length = std::strlen(bytes.c_str());
    std::unique_ptr<char[]> line(new char[length + 1]);
    std::memcpy(line.get(), bytes.data(), length);
    line[length] = '\0';

    const size_t areaSize = length == 0 ? 1 : 33 * length;
    std::unique_ptr<char[]> output(new char[areaSize]);
    EncodeHeaderLine(line.get(), output.get());
    FUZZ_CHECK(std::strlen(output.get()) < areaSize);

    // The same area bound holds with any range of the line in words.
    const auto lineEnd = static_cast<int32_t>(length);
    wordsBegin = wordsBegin > lineEnd ? lineEnd : wordsBegin;
    wordsEnd = wordsEnd > lineEnd ? lineEnd : wordsEnd;
    std::unique_ptr<char[]> inWords(new char[areaSize]);
    EncodeHeaderLineInWords(line.get(), wordsBegin, wordsEnd, inWords.get());
    FUZZ_CHECK(std::strlen(inWords.get()) < areaSize);
    for (const char* at = inWords.get(); *at != '\0'; ++at) {
        FUZZ_CHECK(static_cast<uint8_t>(*at) < 0x80);
    }

    ZTextBuffer text(line.get());
    ZTextBuffer folded("");
    EncodeHeaderText(folded, text, limitChoice);
    FUZZ_CHECK(folded.length >= 1 && folded.length <= folded.capacity);
    FUZZ_CHECK(std::strlen(folded.text) == static_cast<size_t>(folded.length - 1));
    for (const char* at = folded.text; *at != '\0'; ++at) {
        // The wire form is 7-bit.
        FUZZ_CHECK(static_cast<uint8_t>(*at) < 0x80);
    }

    ZTextBuffer base64("");
    AppendBase64(base64, text);
    const size_t encoded = std::strlen(base64.text);
    FUZZ_CHECK(encoded == (length + 2) / 3 * 4);
    for (size_t i = 0; i < encoded; ++i) {
        FUZZ_CHECK(IsBase64Byte(base64.text[i]));
    }
    return 0;
}
