#include "guard/FormToken.h"

#include <sodium.h>

#include <cstring>

#include "guard/Sodium.h"

namespace {

constexpr char kVersion[] = "1.";
constexpr char kSignedPrefix[] = "porchlight-form-token.1.";
// 18 digits hold any time up to the year 3 * 10^10 and cannot overflow int64.
constexpr std::size_t kMaxIssuedDigits = 18;
// URL-safe base64 of 32 bytes without padding.
constexpr std::size_t kMacTextLength = 43;

// The signed bytes for issued, given as its decimal digits.
std::string SignedText(const char* digits, std::size_t length) {
    std::string text(kSignedPrefix);
    text.append(digits, length);
    return text;
}

}  // namespace

std::string IssueFormToken(const char* secret, std::size_t secretLength, int64_t issued) {
    std::string digits = std::to_string(issued < 0 ? 0 : issued);
    std::string text = SignedText(digits.data(), digits.size());
    unsigned char mac[Guard::kMacSize];
    Guard::ComputeMac(secret, secretLength, text.data(), text.size(), mac);
    char encoded[kMacTextLength + 1];
    Guard::Sodium().bin2base64(encoded, sizeof encoded, mac, sizeof mac,
                               sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return kVersion + digits + "." + encoded;
}

bool ParseFormToken(const char* text, FormTokenParts* parts) {
    std::size_t length = std::strlen(text);
    if (length > kFormTokenMaxLength || std::strncmp(text, kVersion, 2) != 0) {
        return false;
    }
    const char* digits = text + 2;
    std::size_t count = 0;
    int64_t issued = 0;
    while (digits[count] >= '0' && digits[count] <= '9') {
        if (count == kMaxIssuedDigits) {
            return false;
        }
        issued = issued * 10 + (digits[count] - '0');
        ++count;
    }
    if (count == 0 || (count > 1 && digits[0] == '0') || digits[count] != '.') {
        return false;
    }
    const char* macText = digits + count + 1;
    if (std::strlen(macText) != kMacTextLength) {
        return false;
    }
    // The alphabet is checked here: libsodium 1.0.18 decodes any byte from
    // 0x80 up as '_'. It refuses non-zero unused bits itself, so each MAC has
    // exactly one text.
    for (std::size_t i = 0; i < kMacTextLength; ++i) {
        char c = macText[i];
        bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!inAlphabet) {
            return false;
        }
    }
    std::size_t macLength = 0;
    const char* end = nullptr;
    if (Guard::Sodium().base642bin(parts->mac, sizeof parts->mac, macText, kMacTextLength, nullptr,
                                   &macLength, &end,
                                   sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        macLength != sizeof parts->mac || end != macText + kMacTextLength) {
        return false;
    }
    parts->issued = issued;
    return true;
}

TokenVerdict VerifyFormToken(const char* text, const char* secret, std::size_t secretLength,
                             int64_t now, uint32_t minimumDelay, uint32_t maximumAge) {
    if (text == nullptr || text[0] == '\0') {
        return TokenVerdict::Missing;
    }
    FormTokenParts parts{};
    if (!ParseFormToken(text, &parts)) {
        return TokenVerdict::Malformed;
    }
    const char* digits = text + 2;
    std::string signedText =
        SignedText(digits, static_cast<std::size_t>(std::strchr(digits, '.') - digits));
    if (!Guard::VerifyMac(secret, secretLength, signedText.data(), signedText.size(), parts.mac)) {
        return TokenVerdict::Forged;
    }
    if (parts.issued > now + kTokenFutureAllowance) {
        return TokenVerdict::FromFuture;
    }
    int64_t age = now - parts.issued;
    if (age < static_cast<int64_t>(minimumDelay)) {
        return TokenVerdict::TooEarly;
    }
    if (age > static_cast<int64_t>(maximumAge)) {
        return TokenVerdict::TooLate;
    }
    return TokenVerdict::Valid;
}

const char* TokenVerdictName(TokenVerdict verdict) {
    switch (verdict) {
        case TokenVerdict::Valid:
            return "valid";
        case TokenVerdict::Missing:
            return "missing";
        case TokenVerdict::Malformed:
            return "malformed";
        case TokenVerdict::Forged:
            return "forged";
        case TokenVerdict::TooEarly:
            return "early";
        case TokenVerdict::TooLate:
            return "late";
        case TokenVerdict::FromFuture:
            return "future";
    }
    return "malformed";
}
