// Form text decoding with every target code, line end style and decoding
// flag, into a destination of exactly size + 1 bytes of its own.
//
// The input's last bytes choose the parameters; the rest is the source text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "jtext/CodeKind.h"
#include "jtext/FormText.h"

namespace {

// Every code number with a meaning, the unassigned ones between them and
// one beyond, which all mean JIS.
constexpr int32_t kTargets[] = {CodeAscii, CodeJis, CodeEuc, CodeSjis, 4, 5, 6, CodeUndecided, -1};

// The three styles, and others that all write CR LF.
constexpr int32_t kStyles[] = {NewlineCr, NewlineCrLf, NewlineLf, 3, -1};

// Copies bytes into a heap area of exactly length + 1 bytes, NUL-terminated,
// so a read past the terminator is caught.
std::unique_ptr<char[]> ExactCopy(const std::vector<char>& bytes) {
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    if (!bytes.empty()) {
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    }
    copy[bytes.size()] = '\0';
    return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int32_t target =
        input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : input.PickValueInArray(kTargets);
    const int32_t style =
        input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : input.PickValueInArray(kStyles);
    const uint8_t urlDecode = input.ConsumeBool() ? 1 : input.ConsumeIntegral<uint8_t>();
    const bool tight = input.ConsumeBool();
    const uint16_t sizeChoice = input.ConsumeIntegral<uint16_t>();
    const std::vector<char> bytes = input.ConsumeRemainingBytes<char>();

    // Sizes around the source length (cut output) or far above it (all fits).
    const uint32_t outSize = tight ? static_cast<uint32_t>(sizeChoice % (bytes.size() + 8))
                                   : static_cast<uint32_t>(sizeChoice % (4 * bytes.size() + 64));

    std::unique_ptr<char[]> source = ExactCopy(bytes);
    std::unique_ptr<char[]> destination(new char[static_cast<size_t>(outSize) + 1]);
    DecodeFormText(source.get(), destination.get(), outSize, target, style, urlDecode);
    FUZZ_CHECK(std::strlen(destination.get()) <= outSize);

    // In-place URL decoding never makes the text longer.
    std::unique_ptr<char[]> text = ExactCopy(bytes);
    const size_t before = std::strlen(text.get());
    UrlDecode(text.get());
    FUZZ_CHECK(std::strlen(text.get()) <= before);
    return 0;
}
