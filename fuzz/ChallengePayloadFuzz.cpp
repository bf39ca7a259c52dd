// Challenge payloads of any bytes. The first input byte chooses how the
// rest is used: as the payload text itself (the base64 layer), or as the
// JSON text, which the target encodes in base64 first (so that the fuzzer
// reaches the JSON and salt readers directly). Whatever the bytes, a
// payload the reader takes has the form the verifier relies on, the
// verifier calls malformed exactly what the reader refuses, and writing the
// read values out again reads back to the same values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "guard/Challenge.h"
#include "tests/support/Base64.h"

namespace {

bool IsLowerHex64(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const std::string kSecret = "fuzzing-secret-of-thirty-two-bytes!";
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text = (data[0] & 1) != 0 ? Base64(rest) : rest;
    text = text.c_str();  // the form field ends at a NUL

    ChallengePayload payload;
    bool read = ReadChallengePayload(text.data(), text.size(), &payload);
    ChallengeVerdict verdict = VerifyChallengePayload(text.c_str(), kSecret.data(), kSecret.size(),
                                                      "1", 1700000000, 600, nullptr);
    if (!read) {
        FUZZ_CHECK(verdict == ChallengeVerdict::Malformed || verdict == ChallengeVerdict::Missing);
        return 0;
    }
    FUZZ_CHECK(verdict != ChallengeVerdict::Malformed && verdict != ChallengeVerdict::Missing);
    FUZZ_CHECK(text.size() <= kChallengePayloadMaxLength);
    FUZZ_CHECK(IsLowerHex64(payload.challenge));
    FUZZ_CHECK(IsLowerHex64(payload.signature));
    FUZZ_CHECK(!payload.salt.empty() && payload.salt.size() <= kChallengeSaltMaxLength);
    FUZZ_CHECK(payload.salt.back() == '&');
    FUZZ_CHECK(payload.salt.find("expires=" + std::to_string(payload.expires) + "&") !=
               std::string::npos);
    FUZZ_CHECK(payload.salt.find("list=" + payload.list + "&") != std::string::npos);
    FUZZ_CHECK(!payload.number.empty() && payload.number.size() <= kChallengeNumberMaxDigits);
    FUZZ_CHECK(payload.number.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(payload.number == "0" || payload.number[0] != '0');
    // Nothing the fuzzer finds solves a challenge signed with the secret.
    FUZZ_CHECK(verdict == ChallengeVerdict::Forged);

    std::string again = Base64("{\"algorithm\":\"SHA-256\",\"challenge\":\"" + payload.challenge +
                               "\",\"number\":" + payload.number + ",\"salt\":\"" + payload.salt +
                               "\",\"signature\":\"" + payload.signature + "\",\"took\":0}");
    ChallengePayload reread;
    FUZZ_CHECK(ReadChallengePayload(again.data(), again.size(), &reread));
    FUZZ_CHECK(reread.challenge == payload.challenge && reread.salt == payload.salt &&
               reread.number == payload.number && reread.signature == payload.signature &&
               reread.expires == payload.expires && reread.list == payload.list);
    return 0;
}
