// The multipart/form-data reader over a fuzzed content type and body, and
// the request context over the same body, so that the fields it stores
// from a multipart body keep the table's rules.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cgi/MultipartBody.h"
#include "cgi/ZCgi.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Boundaries the body is likely to use: the input chooses one, or writes
// its own type.
const char* const kTypes[] = {
    "multipart/form-data; boundary=B",
    "multipart/form-data; boundary=\"----WebKitFormBoundaryX\"",
    "MULTIPART/FORM-DATA;BOUNDARY=x y",
};

class BodySource : public ZCgi::Source {
  public:
    std::string type;
    std::string length;
    std::vector<char> body;
    size_t position = 0;

    const char* GetVariable(const char* name) override {
        const std::string wanted(name);
        if (wanted == "REQUEST_METHOD") {
            return "POST";
        }
        if (wanted == "CONTENT_TYPE") {
            return type.c_str();
        }
        if (wanted == "CONTENT_LENGTH") {
            return length.c_str();
        }
        return nullptr;
    }
    int ReadByte() override {
        return position < body.size() ? static_cast<unsigned char>(body[position++]) : -1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    BodySource source;
    source.type = input.ConsumeBool() ? std::string(input.PickValueInArray(kTypes))
                                      : input.ConsumeRandomLengthString(100);
    source.body = input.ConsumeRemainingBytes<char>();
    const std::string body(source.body.begin(), source.body.end());

    std::vector<MultipartField> fields;
    const bool ok = ReadMultipartFields(source.type.c_str(), body.data(), body.size(), &fields);
    if (!ok) {
        FUZZ_CHECK(fields.empty());
    }
    // A field's content is a run of the body's own bytes.
    for (const MultipartField& field : fields) {
        FUZZ_CHECK(body.find(field.value) != std::string::npos);
    }

    source.length = std::to_string(source.body.size());
    ZCgi context(source);
    FUZZ_CHECK(context.bodyUnreadable ==
               (IsMultipartFormData(source.type.c_str()) && !ok && !source.body.empty()));
    if (context.bodyUnreadable) {
        FUZZ_CHECK(context.fields.empty());
    }
    for (const ZCgi::Field& field : context.fields) {
        FUZZ_CHECK(!field.name.empty());
        FUZZ_CHECK(field.removed == field.value.empty());
    }
    return 0;
}
