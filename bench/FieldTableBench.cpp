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
// Two more are the extremes of a 1 MiB body:
//
//   MostEntries    "!!!=&!!\"=&..." : 209,715 fields, each a new three-byte name
//                  (the most entries a body can make; two-byte names run out)
//   MostSegments   "a=&b=&...&i=&a=&..." : 349,525 fields (the most a body
//                  can carry) over nine one-byte names, one more than a
//                  table keeps without an index, so every field is hashed
//
// A field "name=" is the shortest that makes an entry (a removal mark); it
// takes the same path through the table as one with a value.
//
// Each shape runs twice. The plain rows repeat the request in one process,
// whose allocator keeps memory from one iteration for the next. The /fresh
// rows serve each request in a child process of its own, as a web server
// runs the program: every page the request touches is new to it, and the
// row's time is the child's CPU time (user and system) from the start of
// parsing to the end of the context.
//
//   porchlight-bench-fields [benchmark flags]

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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

/// Three bytes spelling number over 64 printable bytes that name no other
/// byte ("=", "&", "%", "+" and upper-case letters left out).
std::string ThreeBytes(uint32_t number) {
    static const std::string kDigits = [] {
        std::string digits;
        for (char c = '!'; c <= '~'; ++c) {
            if (c != '=' && c != '&' && c != '%' && c != '+' && !(c >= 'A' && c <= 'Z')) {
                digits += c;
            }
        }
        return digits;
    }();
    std::string name(3, ' ');
    for (int i = 2; i >= 0; --i) {
        name[static_cast<size_t>(i)] = kDigits[number % kDigits.size()];
        number /= static_cast<uint32_t>(kDigits.size());
    }
    return name;
}

std::string OneFieldBody() {
    std::string body;
    body.reserve(kBodyBytes);
    body += "a=";
    body.append(kBodyBytes - 2, 'v');
    return body;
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

std::string MostEntriesBody() {
    return RemovalFields(ThreeBytes);
}

std::string MostSegmentsBody() {
    return RemovalFields([](uint32_t i) { return std::string(1, static_cast<char>('a' + i % 9)); });
}

/// One request: the context parses body, the flow's three lookups follow.
/// Returns the number of entries.
size_t ServeRequest(const std::string& body) {
    BodySource source(body);
    ZCgi context(source);
    char buffer[1025];
    benchmark::DoNotOptimize(context.GetFormValue("number", buffer, 1024));
    benchmark::DoNotOptimize(context.GetFormValue("mailaddress", buffer, 512));
    benchmark::DoNotOptimize(context.GetFormValue("regordel", buffer, 512));
    return context.fields.size();
}

void RunRequest(benchmark::State& state, const std::string& body) {
    size_t entries = 0;
    for (auto _ : state) {
        entries = ServeRequest(body);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(body.size()));
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void RunFreshRequest(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child < 0) {
            state.SkipWithError("fork failed");
            return;
        }
        if (child == 0) {
            close(channel[0]);
            const double start = ProcessCpuSeconds();
            ServeRequest(body);
            const double spent = ProcessCpuSeconds() - start;
            const bool sent = write(channel[1], &spent, sizeof spent) == sizeof spent;
            _exit(sent ? 0 : 1);
        }
        close(channel[1]);
        double spent = 0;
        const bool received = read(channel[0], &spent, sizeof spent) == sizeof spent;
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child did not report its time");
            return;
        }
        state.SetIterationTime(spent);
    }
}

const std::string& OneField() {
    static const std::string body = OneFieldBody();
    return body;
}

void BM_OneField(benchmark::State& state) {
    RunRequest(state, OneField());
}

void BM_OneField_fresh(benchmark::State& state) {
    RunFreshRequest(state, OneField());
}

const std::string& DistinctNames() {
    static const std::string body = DistinctNamesBody();
    return body;
}

void BM_DistinctNames(benchmark::State& state) {
    RunRequest(state, DistinctNames());
}

void BM_DistinctNames_fresh(benchmark::State& state) {
    RunFreshRequest(state, DistinctNames());
}

const std::string& OneName() {
    static const std::string body = OneNameBody();
    return body;
}

void BM_OneName(benchmark::State& state) {
    RunRequest(state, OneName());
}

void BM_OneName_fresh(benchmark::State& state) {
    RunFreshRequest(state, OneName());
}

const std::string& CaseVariants() {
    static const std::string body = CaseVariantsBody();
    return body;
}

void BM_CaseVariants(benchmark::State& state) {
    RunRequest(state, CaseVariants());
}

void BM_CaseVariants_fresh(benchmark::State& state) {
    RunFreshRequest(state, CaseVariants());
}

const std::string& MostEntries() {
    static const std::string body = MostEntriesBody();
    return body;
}

void BM_MostEntries(benchmark::State& state) {
    RunRequest(state, MostEntries());
}

void BM_MostEntries_fresh(benchmark::State& state) {
    RunFreshRequest(state, MostEntries());
}

const std::string& MostSegments() {
    static const std::string body = MostSegmentsBody();
    return body;
}

void BM_MostSegments(benchmark::State& state) {
    RunRequest(state, MostSegments());
}

void BM_MostSegments_fresh(benchmark::State& state) {
    RunFreshRequest(state, MostSegments());
}

}  // namespace

// The /fresh rows first: their children inherit the allocator of a process
// that has not yet served a request itself.
BENCHMARK(BM_OneField_fresh)
    ->Name("BM_OneField/fresh")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctNames_fresh)
    ->Name("BM_DistinctNames/fresh")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneName_fresh)
    ->Name("BM_OneName/fresh")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseVariants_fresh)
    ->Name("BM_CaseVariants/fresh")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MostEntries_fresh)
    ->Name("BM_MostEntries/fresh")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MostSegments_fresh)
    ->Name("BM_MostSegments/fresh")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneField)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseVariants)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MostEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MostSegments)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
