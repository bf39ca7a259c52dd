// The whole request over a fuzzed settings store and a fuzzed request:
// decided, answered into a temporary file and finished. The list's SMTP server is
// fixed to a loopback port where nothing listens, so a fuzzed store never
// waits on the network; every other value of the list, other lists and the
// request's method, query, body, cookies and headers come from the input.
// Nothing may escape the request's boundary, and every answer is a page.

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi/RequestFlow.h"
#include "cgi/ZCgi.h"
#include "fuzz/FuzzCheck.h"
#include "textbytes/TextBytes.h"

namespace {

const char* const kMethods[] = {"POST", "GET", "OPTIONS", ""};
const char* const kHeaders[] = {"HTTP_ORIGIN", "HTTP_SEC_FETCH_SITE", "HTTP_COOKIE",
                                "HTTP_ACCEPT", "CONTENT_TYPE",        "REMOTE_ADDR"};

class FuzzedSource : public ZCgi::Source {
  public:
    std::vector<std::pair<std::string, std::string>> variables;
    std::string body;
    size_t position = 0;

    const char* GetVariable(const char* name) override {
        for (const auto& variable : variables) {
            if (variable.first == name) {
                return variable.second.c_str();
            }
        }
        return nullptr;
    }
    int ReadByte() override {
        return position < body.size() ? static_cast<unsigned char>(body[position++]) : -1;
    }
};

// The fuzz run's own folder: the store and the limits' state live there.
const std::string& Folder() {
    static std::string path = [] {
        char folder[] = "/tmp/porchlight-flowfuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(folder) != nullptr);
        return std::string(folder);
    }();
    return path;
}

// The input's text with every "statedir" and "smtpaddress" spelled
// otherwise, so that the state is written only where the target says and
// no list names a mail server but list 1's fixed one.
std::string WithoutFixedNames(std::string text) {
    for (const std::string name : {"statedir", "smtpaddress"}) {
        for (std::size_t i = 0; i + name.size() <= text.size(); ++i) {
            if (EqualNoCase(std::string_view(text).substr(i, name.size()), name)) {
                text[i + 4] = '_';
            }
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string listKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\n";
    std::string lines = WithoutFixedNames(input.ConsumeRandomLengthString(4096));
    std::string otherKeys = WithoutFixedNames(input.ConsumeRandomLengthString(1024));
    // List 1's fixed values come last, in a section of their own: whatever
    // sections the fuzzed lines open, the later value of a name wins.
    std::string store = "REGEDIT4\n\n" + listKey + lines + "\n" + otherKeys + "\n\n" + listKey +
                        "\"smtpaddress\"=\"127.0.0.1\"\n\"smtpport\"=dword:00000001\n"
                        "\"smtptimeout\"=dword:00000001\n";
    if (input.ConsumeBool()) {
        store += "\"statedir\"=\"" + Folder() + "\"\n";
    }
    const std::string storePath = Folder() + "/registry.reg";
    std::FILE* file = std::fopen(storePath.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    std::fwrite(store.data(), 1, store.size(), file);
    std::fclose(file);
    setenv("PORCHLIGHT_REGISTRY", storePath.c_str(), 1);

    FuzzedSource source;
    source.variables.emplace_back("REQUEST_METHOD", input.PickValueInArray(kMethods));
    source.variables.emplace_back("QUERY_STRING", input.ConsumeRandomLengthString(512));
    for (const char* header : kHeaders) {
        if (input.ConsumeBool()) {
            source.variables.emplace_back(header, input.ConsumeRandomLengthString(128));
        }
    }
    source.body = input.ConsumeRemainingBytesAsString();
    source.variables.emplace_back("CONTENT_LENGTH", std::to_string(source.body.size()));

    RequestDecision decision = DecideRequest(&source, 1800000000);
    std::FILE* out = std::tmpfile();
    FUZZ_CHECK(out != nullptr);
    AnswerRequest(decision, out);
    // Whatever the input, something answers: a page, the built-in page, a
    // redirect, JSON or a preflight's status.
    FUZZ_CHECK(std::fflush(out) == 0 && std::ftell(out) > 0);
    std::fclose(out);
    FinishRequest(decision);
    return 0;
}
