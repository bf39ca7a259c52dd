// Throughput of the jtext converters, the code detection and the form
// decoder beside glibc iconv(3) doing the same four conversions, and memcpy
// of the same input as the ceiling. Every benchmark reports the bytes of its
// source text per second (SetBytesProcessed), so the rows compare directly.
//
//   porchlight-bench [benchmark flags]          run the benchmarks
//   porchlight-bench --write-input DIR          write DIR/sample.{sjis,euc,jis}
//                                               (the same text) and exit

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/SampleText.h"
#include "jtext/CarriedText.h"
#include "jtext/CodeDetection.h"
#include "jtext/FormText.h"
#include "jtext/JisEucConversion.h"
#include "jtext/SjisConversion.h"

namespace {

/// Size of the Shift_JIS sample: a few megabytes, larger than the caches, as
/// a long page file or a batch of them would be.
constexpr size_t kSampleBytes = size_t{4} * 1024 * 1024;

const SampleText& Sample() {
    static const SampleText sample = MakeSampleText(kSampleBytes);
    return sample;
}

/// A destination that offers the room of a conversion to JIS of text.
std::vector<char> DestinationFor(const std::string& text) {
    return std::vector<char>(3 * text.size() + kJisGrowthBound + 1);
}

void ReportBytes(benchmark::State& state, size_t perIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(perIteration));
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& source = Sample().sjis;
    std::vector<char> destination = DestinationFor(source);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size() + 1);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    ReportBytes(state, source.size());
}

using Converter = void (*)(const char*, char*);

void RunConverter(benchmark::State& state, const std::string& source, Converter convert) {
    std::vector<char> destination = DestinationFor(source);
    for (auto _ : state) {
        convert(source.c_str(), destination.data());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    ReportBytes(state, source.size());
}

void BM_SjisToEuc(benchmark::State& state) {
    RunConverter(state, Sample().sjis, SjisToEuc);
}
void BM_EucToSjis(benchmark::State& state) {
    RunConverter(state, Sample().euc, EucToSjis);
}
void BM_SjisToJis(benchmark::State& state) {
    RunConverter(state, Sample().sjis, SjisToJis);
}
void BM_JisToSjis(benchmark::State& state) {
    RunConverter(state, Sample().jis, JisToSjis);
}

/// The whole source through one iconv(3) call, descriptor opened once and
/// reset before each pass: the most favourable way to call it.
void RunIconv(benchmark::State& state, const std::string& source, const char* from,
              const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::vector<char> destination = DestinationFor(source);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(source.data());
        size_t inLeft = source.size();
        char* out = destination.data();
        size_t outLeft = destination.size();
        const size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        // Flush the shift state (ISO-2022-JP returns to ASCII).
        iconv(cd, nullptr, nullptr, &out, &outLeft);
        if (done == static_cast<size_t>(-1) || inLeft != 0) {
            state.SkipWithError("iconv stopped before the end of the sample");
            break;
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    ReportBytes(state, source.size());
}

void BM_IconvSjisToEuc(benchmark::State& state) {
    RunIconv(state, Sample().sjis, "SHIFT_JIS", "EUC-JP");
}
void BM_IconvEucToSjis(benchmark::State& state) {
    RunIconv(state, Sample().euc, "EUC-JP", "SHIFT_JIS");
}
void BM_IconvSjisToJis(benchmark::State& state) {
    RunIconv(state, Sample().sjis, "SHIFT_JIS", "ISO-2022-JP");
}
void BM_IconvJisToSjis(benchmark::State& state) {
    RunIconv(state, Sample().jis, "ISO-2022-JP", "SHIFT_JIS");
}

/// DetectCode stops at the first byte that decides, so on ordinary
/// Shift_JIS or EUC-JP it reads only the first few bytes. The rows below give
/// that ordinary case and the two texts it must read to the end: plain ASCII
/// (nothing decides) and EUC-JP kanji whose bytes all lie in 0xB0-0xDF (read
/// as Shift_JIS half-width katakana just as well), which the scan and the
/// kana-pair test both read whole.
std::string AsciiText() {
    std::string text;
    const std::string& sample = Sample().sjis;
    text.reserve(sample.size());
    while (text.size() < sample.size()) {
        text += "The list server answers join and bye commands by mail. 0123456789\n";
    }
    return text;
}

std::string AmbiguousEucText() {
    std::string text;
    const std::string& sample = Sample().sjis;
    text.reserve(sample.size());
    uint32_t n = 0;
    while (text.size() < sample.size()) {
        // Rows 16-47 and cells 17-63: EUC-JP bytes 0xB0-0xCF and 0xB1-0xDF.
        text += static_cast<char>(0xB0 + n % 32);
        text += static_cast<char>(0xB1 + (n * 7) % 47);
        ++n;
        if (n % 35 == 0) {
            text += '\n';
        }
    }
    return text;
}

void RunDetect(benchmark::State& state, const std::string& text, ZCodeKind expected) {
    if (DetectCode(text.c_str()) != expected) {
        state.SkipWithError("DetectCode did not give the expected code");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(DetectCode(text.c_str()));
    }
    ReportBytes(state, text.size());
}

void BM_DetectCodeSjis(benchmark::State& state) {
    RunDetect(state, Sample().sjis, CodeSjis);
}
void BM_DetectCodeAsciiWhole(benchmark::State& state) {
    static const std::string text = AsciiText();
    RunDetect(state, text, CodeAscii);
}
void BM_DetectCodeAmbiguousWhole(benchmark::State& state) {
    static const std::string text = AmbiguousEucText();
    // Undecided by both stages: the remembered decision, Shift_JIS in this
    // process since nothing here decides EUC-JP firmly.
    RunDetect(state, text, CodeSjis);
}

/// The search porchlight-jconv --to runs after each conversion for what it
/// did not carry: over the whole sample, which holds nothing of the kind.
void RunCarried(benchmark::State& state, const std::string& text, ZCodeKind code,
                ZCodeKind target) {
    if (FindUncarried(text.c_str(), text.size(), code, target).kind != UncarriedNothing) {
        state.SkipWithError("the sample holds something the conversion does not carry");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindUncarried(text.c_str(), text.size(), code, target));
    }
    ReportBytes(state, text.size());
}

void BM_CarriedSjis(benchmark::State& state) {
    RunCarried(state, Sample().sjis, CodeSjis, CodeEuc);
}
void BM_CarriedEuc(benchmark::State& state) {
    RunCarried(state, Sample().euc, CodeEuc, CodeSjis);
}
void BM_CarriedJis(benchmark::State& state) {
    RunCarried(state, Sample().jis, CodeJis, CodeSjis);
}
void BM_CarriedUnrecognised(benchmark::State& state) {
    static const std::string text = AsciiText();
    RunCarried(state, text, CodeAscii, CodeEuc);
}

/// DecodeFormText sized as the request context sizes it: three times the
/// source plus four.
void RunForm(benchmark::State& state, const std::string& source, int32_t target,
             uint8_t urlDecode) {
    const auto size = static_cast<uint32_t>(3 * source.size() + 4);
    std::vector<char> destination(size_t{size} + 1);
    for (auto _ : state) {
        const bool whole = DecodeFormText(source.c_str(), destination.data(), size, target,
                                          NewlineCrLf, urlDecode);
        benchmark::DoNotOptimize(whole);
        benchmark::ClobberMemory();
    }
    ReportBytes(state, source.size());
}

void BM_DecodeFormTextUrlSjis(benchmark::State& state) {
    static const std::string source = FormEncode(Sample().sjis);
    RunForm(state, source, CodeSjis, 1);
}
void BM_DecodeFormTextRawEuc(benchmark::State& state) {
    RunForm(state, Sample().euc, CodeSjis, 0);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_SjisToEuc);
BENCHMARK(BM_IconvSjisToEuc);
BENCHMARK(BM_EucToSjis);
BENCHMARK(BM_IconvEucToSjis);
BENCHMARK(BM_SjisToJis);
BENCHMARK(BM_IconvSjisToJis);
BENCHMARK(BM_JisToSjis);
BENCHMARK(BM_IconvJisToSjis);
BENCHMARK(BM_DetectCodeSjis);
BENCHMARK(BM_DetectCodeAsciiWhole);
BENCHMARK(BM_DetectCodeAmbiguousWhole);
BENCHMARK(BM_CarriedSjis);
BENCHMARK(BM_CarriedEuc);
BENCHMARK(BM_CarriedJis);
BENCHMARK(BM_CarriedUnrecognised);
BENCHMARK(BM_DecodeFormTextUrlSjis);
BENCHMARK(BM_DecodeFormTextRawEuc);

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "porchlight-bench: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-input") == 0) {
        const std::string folder = argv[2];
        const SampleText& sample = Sample();
        const bool written = WriteFile(folder + "/sample.sjis", sample.sjis) &&
                             WriteFile(folder + "/sample.euc", sample.euc) &&
                             WriteFile(folder + "/sample.jis", sample.jis);
        return written ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return EXIT_FAILURE;
    }
    benchmark::AddCustomContext("sample",
                                std::to_string(Sample().sjis.size()) + " bytes of Shift_JIS prose");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
