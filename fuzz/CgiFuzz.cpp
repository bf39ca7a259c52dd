// The request context over a fuzzed request: every CGI variable set or not
// and holding any text, any method, any CONTENT_LENGTH, any cookie text and
// any body; then lookups into buffers of exactly size + 1 bytes and the
// response headers. Standard output goes to /dev/null.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cgi/ZCgi.h"
#include "fuzz/FuzzCheck.h"

namespace {

// The variables the context captures.
const char* const kVariableNames[] = {
    "SERVER_SOFTWARE", "SERVER_NAME",    "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "SERVER_PORT",
    "REQUEST_METHOD",  "PATH_INFO",      "PATH_TRANSLATED",   "SCRIPT_NAME",     "QUERY_STRING",
    "REMOTE_HOST",     "REMOTE_ADDR",    "AUTH_TYPE",         "REMOTE_USER",     "REMOTE_IDENT",
    "CONTENT_TYPE",    "CONTENT_LENGTH", "HTTP_ACCEPT",       "HTTP_USER_AGENT", "HTTP_COOKIE",
};
// The form fields the request flow and the defences read (a honeypot field
// is named by the list's settings), two of them spelled in other cases, and
// one that no step reads.
const char* const kFieldNames[] = {"number", "mailaddress", "regordel",    "form",
                                   "token",  "NUMBER",      "MailAddress", "x"};
const char* const kMethods[] = {"POST", "GET", "post", "HEAD", ""};

// A request read from the fuzz input instead of the environment and stdin.
class FuzzedSource : public ZCgi::Source {
  public:
    std::vector<std::pair<std::string, std::string>> variables;
    std::vector<char> body;
    size_t position = 0;
    bool bodyEndsEarly = false;

    const char* GetVariable(const char* name) override {
        for (const auto& variable : variables) {
            if (variable.first == name) {
                return variable.second.c_str();
            }
        }
        return nullptr;
    }

    int ReadByte() override {
        if (position >= body.size()) {
            // Once past the end, either the end repeats or junk follows it;
            // the context must stop at the first negative value either way.
            return bodyEndsEarly ? -1 : -2;
        }
        return static_cast<unsigned char>(body[position++]);
    }
};

// How CONTENT_LENGTH relates to the body: chosen before the body takes the
// rest of the input, written once its size is known.
struct LengthChoice {
    int mode;
    size_t surplus;
    int64_t number;
    std::string text;

    explicit LengthChoice(FuzzedDataProvider& input)
        : mode(input.ConsumeIntegralInRange<int>(0, 5)),
          surplus(input.ConsumeIntegralInRange<size_t>(1, 64)),
          number(input.ConsumeIntegral<int64_t>()),
          text(input.ConsumeRandomLengthString(24)) {}

    std::string For(size_t bodySize) const {
        switch (mode) {
            case 0:
                return std::to_string(bodySize);
            case 1:
                return std::to_string(bodySize + surplus);  // input shorter than announced
            case 2:
                return std::to_string(number);
            case 3:
                return " +" + std::to_string(bodySize) + "x";
            case 4:
                return "99999999999999999999";
            default:
                return text;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The headers the context prints are not looked at.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    FuzzedSource source;

    const std::string method = input.ConsumeBool() ? input.PickValueInArray(kMethods)
                                                   : input.ConsumeRandomLengthString(16);
    if (input.ConsumeBool()) {
        source.variables.emplace_back("REQUEST_METHOD", method);
    }
    source.variables.emplace_back("QUERY_STRING", input.ConsumeRandomLengthString(1024));
    if (input.ConsumeBool()) {
        source.variables.emplace_back("HTTP_COOKIE", input.ConsumeRandomLengthString(512));
    }
    // A few more variables, any of them, a form field name among them.
    const int extra = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < extra; ++i) {
        const char* name = input.ConsumeBool() ? input.PickValueInArray(kVariableNames)
                                               : input.PickValueInArray(kFieldNames);
        source.variables.emplace_back(name, input.ConsumeRandomLengthString(128));
    }
    source.bodyEndsEarly = input.ConsumeBool();
    const bool hasLength = input.ConsumeBool();
    const LengthChoice length(input);
    const int32_t lookupSize = input.ConsumeIntegralInRange<int32_t>(-2, 1100);
    const int32_t kind = input.ConsumeIntegralInRange<int32_t>(-1, 4);
    const std::string title = input.ConsumeRandomLengthString(1500);
    source.body = input.ConsumeRemainingBytes<char>();
    if (hasLength) {
        source.variables.emplace_back("CONTENT_LENGTH", length.For(source.body.size()));
    }

    ZCgi context(source);
    for (const ZCgi::Field& field : context.fields) {
        FUZZ_CHECK(!field.name.empty());
        FUZZ_CHECK(field.removed == field.value.empty());
    }
    FUZZ_CHECK(source.position <= source.body.size());

    for (const char* name : kFieldNames) {
        if (lookupSize < 0) {
            char untouched[1] = {'?'};
            FUZZ_CHECK(!context.GetFormValue(name, untouched, lookupSize));
            FUZZ_CHECK(untouched[0] == '?');
            continue;
        }
        std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(lookupSize) + 1]);
        const bool found = context.GetFormValue(name, buffer.get(), lookupSize);
        const size_t written = std::strlen(buffer.get());
        FUZZ_CHECK(written <= static_cast<size_t>(lookupSize));
        FUZZ_CHECK(found == (written > 0));
    }

    context.PrintHeader(kind, title.empty() ? nullptr : title.c_str(), lookupSize);
    FUZZ_CHECK(std::strlen(context.title) < sizeof context.title);
    return 0;
}
