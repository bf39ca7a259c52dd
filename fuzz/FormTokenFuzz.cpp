// Form token texts of any bytes. A text the parser takes must be exactly the
// token issued for its time and nonce (so each time, nonce and MAC has one
// text), and only that text verifies under the secret. Version 1 tokens are
// no longer issued: one the parser takes here is a forgery.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "guard/FormToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string kSecret = "fuzzing-secret-of-thirty-two-bytes!";
    std::string text(reinterpret_cast<const char*>(data), size);
    FormTokenParts parts{};
    bool parsed = ParseFormToken(text.c_str(), &parts);
    TokenVerdict verdict =
        VerifyFormToken(text.c_str(), kSecret.data(), kSecret.size(), 1700000000, 3, 7200);
    if (!parsed) {
        FUZZ_CHECK(verdict == TokenVerdict::Malformed || verdict == TokenVerdict::Missing);
        return 0;
    }
    FUZZ_CHECK(parts.issued >= 0);
    FUZZ_CHECK(std::string(text.c_str()).size() <= kFormTokenMaxLength);
    if (parts.version == 1) {
        FUZZ_CHECK(verdict == TokenVerdict::Forged);
        return 0;
    }
    FUZZ_CHECK(parts.version == 2);
    std::string issued = IssueFormToken(kSecret.data(), kSecret.size(), parts.issued, parts.nonce);
    bool genuine = issued == text.c_str();
    FUZZ_CHECK(genuine == (verdict != TokenVerdict::Forged));
    // Same time, same layout: the texts differ only in the MAC.
    FUZZ_CHECK(issued.size() == std::string(text.c_str()).size());
    FUZZ_CHECK(issued.compare(0, issued.rfind('.'), text.c_str(), issued.rfind('.')) == 0);
    return 0;
}
