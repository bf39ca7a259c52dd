// Cost of the request context's field table: one POST request of 1 MiB, the
// largest body the context reads, parsed through ZCgi as the program parses
// it (body read byte by byte, split, decoded, stored), followed by the three
// lookups the request flow makes. Four body shapes, each the worst of its
// kind for some way of keeping the table:
//
//   OneField       "a=vvv..." : one field as long as the body
//   DistinctNames  "aaaa=&aaab=&..." : 174,762 fields, each a new four-byte name
//   OneName        "abcd=&abcd=&..." : 174,762 copies of one name
//   CaseVariants   "abcd=&abcD=&abCd=&..." : 174,762 fields, the sixteen
//                  spellings of each of 10,923 four-letter names in a row
//
// A field "name=" is the shortest that makes an entry (a removal mark); it
// takes the same path through the table as one with a value.
//
//   porchlight-fields-bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "cgi/ZCgi.h"

namespace {

constexpr size_t kBodyBytes = ZCgi::kMaxContentLength;

/// A POST request with body as its standard input.
class BodySource : public ZCgi::Source {
  public:
    explicit BodySource(const std::string& text)
        : body(text), length(std::to_string(text.size())) {}

    const char* GetVariable(const char* name) override {
        const std::string n(name);
        if (n == "REQUEST_METHOD") {
            return "POST";
        }
        if (n == "CONTENT_LENGTH") {
            return length.c_str();
        }
        return nullptr;
    }
    int ReadByte() override {
        if (position >= body.size()) {
            return -1;
        }
        return static_cast<unsigned char>(body[position++]);
    }

    size_t position = 0;

  private:
    const std::string& body;
    const std::string length;
};

/// Four lower-case letters spelling number (base 26).
std::string FourLetters(uint32_t number) {
    std::string name(4, 'a');
    for (int i = 3; i >= 0; --i) {
        name[static_cast<size_t>(i)] = static_cast<char>('a' + number % 26);
        number /= 26;
    }
    return name;
}

/// Fields "name(i)=" joined by "&", as many as fit the body.
template <typename NameOf>
std::string RemovalFields(NameOf nameOf) {
    std::string body;
    body.reserve(kBodyBytes);
    for (uint32_t i = 0;; ++i) {
        const std::string field = nameOf(i) + "=";
        const size_t separator = body.empty() ? 0 : 1;
        if (body.size() + separator + field.size() > kBodyBytes) {
            return body;
        }
        if (separator != 0) {
            body += '&';
        }
        body += field;
    }
}

std::string OneFieldBody() {
    return "a=" + std::string(kBodyBytes - 2, 'v');
}

std::string DistinctNamesBody() {
    return RemovalFields(FourLetters);
}

std::string OneNameBody() {
    return RemovalFields([](uint32_t) { return std::string("abcd"); });
}

std::string CaseVariantsBody() {
    return RemovalFields([](uint32_t i) {
        std::string name = FourLetters(i / 16);
        for (size_t bit = 0; bit < 4; ++bit) {
            if ((i >> bit) & 1) {
                name[3 - bit] = static_cast<char>(name[3 - bit] - 'a' + 'A');
            }
        }
        return name;
    });
}

void RunRequest(benchmark::State& state, const std::string& body) {
    size_t entries = 0;
    for (auto _ : state) {
        BodySource source(body);
        ZCgi context(source);
        char buffer[1025];
        benchmark::DoNotOptimize(context.GetFormValue("number", buffer, 1024));
        benchmark::DoNotOptimize(context.GetFormValue("mailaddress", buffer, 512));
        benchmark::DoNotOptimize(context.GetFormValue("regordel", buffer, 512));
        entries = context.fields.size();
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(body.size()));
}

void BM_OneField(benchmark::State& state) {
    static const std::string body = OneFieldBody();
    RunRequest(state, body);
}

void BM_DistinctNames(benchmark::State& state) {
    static const std::string body = DistinctNamesBody();
    RunRequest(state, body);
}

void BM_OneName(benchmark::State& state) {
    static const std::string body = OneNameBody();
    RunRequest(state, body);
}

void BM_CaseVariants(benchmark::State& state) {
    static const std::string body = CaseVariantsBody();
    RunRequest(state, body);
}

}  // namespace

BENCHMARK(BM_OneField)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseVariants)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
