// Code detection and every conversion between Shift_JIS, EUC-JP and JIS,
// each into a heap area of exactly the size the converters promise: the
// source length plus one to Shift_JIS and EUC-JP, three times the source
// length plus kJisGrowthBound plus one to JIS. The search for what a
// conversion does not carry reads the same text for every pair of codes.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "jtext/CarriedText.h"
#include "jtext/CodeDetection.h"
#include "jtext/JisEucConversion.h"
#include "jtext/SjisConversion.h"

namespace {

using Converter = void (*)(const char*, char*);
using Detecting = char* (*)(const char*, char*);

// Runs one conversion into an area of exactly areaSize bytes and checks
// that the result, terminator included, stayed inside it.
template <typename Function>
void ConvertInto(Function convert, const char* source, size_t areaSize) {
    std::unique_ptr<char[]> area(new char[areaSize]);
    convert(source, area.get());
    FUZZ_CHECK(std::strlen(area.get()) < areaSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text runs to the first NUL, as every converter reads it; the area
    // holding it ends right after its terminator.
    const void* nul = std::memchr(data, 0, size);
    const size_t length =
        nul == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    std::unique_ptr<char[]> source(new char[length + 1]);
    std::memcpy(source.get(), data, length);
    source[length] = '\0';
    const char* text = source.get();

    const ZCodeKind scanned = ScanCode(text);
    FUZZ_CHECK(scanned == CodeAscii || scanned == CodeJis || scanned == CodeEuc ||
               scanned == CodeSjis || scanned == CodeUndecided);
    const ZCodeKind pair = TestEucKanaPair(text);
    FUZZ_CHECK(pair == CodeEuc || pair == CodeUndecided);
    const ZCodeKind detected = DetectCode(text);
    FUZZ_CHECK(detected == CodeAscii || detected == CodeJis || detected == CodeEuc ||
               detected == CodeSjis);
    const ZCodeKind remembered = LastDecidedCode();
    FUZZ_CHECK(remembered == CodeEuc || remembered == CodeSjis);

    const size_t sameSize = length + 1;
    const size_t jisSize = 3 * length + kJisGrowthBound + 1;

    ConvertInto(static_cast<Detecting>(ConvertToSjis), text, sameSize);
    ConvertInto(static_cast<Converter>(JisToSjis), text, sameSize);
    ConvertInto(static_cast<Converter>(EucToSjis), text, sameSize);

    ConvertInto(static_cast<Detecting>(ConvertToEuc), text, sameSize);
    ConvertInto(static_cast<Converter>(SjisToEuc), text, sameSize);
    ConvertInto(static_cast<Converter>(JisToEuc), text, sameSize);

    ConvertInto(static_cast<Detecting>(ConvertToJis), text, jisSize);
    ConvertInto(static_cast<Converter>(SjisToJis), text, jisSize);
    ConvertInto(static_cast<Converter>(EucToJis), text, jisSize);

    for (const ZCodeKind code : {CodeAscii, CodeJis, CodeEuc, CodeSjis}) {
        for (const ZCodeKind target : {CodeJis, CodeEuc, CodeSjis}) {
            const ZUncarried found = FindUncarried(text, length, code, target);
            FUZZ_CHECK(found.kind == UncarriedNothing || found.offset < length);
            FUZZ_CHECK(found.kind != UncarriedNothing || found.offset == 0);
        }
    }
    return 0;
}
