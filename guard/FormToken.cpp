/*
 * Issues and checks form tokens that carry their own issue time and an HMAC tag, so checking one
 * needs only the secret and the clock. Issuing joins the time and a nonce, prefixes them with a
 * version string, computes the MAC over that and appends it as base64. Verification runs the other
 * way: the parser splits the text and notes how many bytes were signed, the same signed text is
 * rebuilt and its MAC checked, and only then is the age judged. Version 1 tokens, which have no
 * nonce, are still accepted, but new ones are version 2.
 */
#include "guard/FormToken.h"

#include <sodium.h>

#include <cstring>

#include "guard/Sodium.h"

namespace {

constexpr char kSignedPrefix1[] = "porchlight-form-token.1.";
constexpr char kSignedPrefix2[] = "porchlight-form-token.2.";
// 18 digits hold any time up to the year 3 * 10^10 and cannot overflow int64.
constexpr std::size_t kMaxIssuedDigits = 18;
// URL-safe base64 of 32 bytes without padding.
constexpr std::size_t kMacTextLength = 43;
// URL-safe base64 of kTokenNonceSize bytes without padding.
constexpr std::size_t kNonceTextLength = 22;

std::string Base64(const unsigned char* bytes, std::size_t length) {
    char encoded[kMacTextLength + 1];
    // The buffer fits 32 bytes of input at most: 43 characters and the terminating NUL. libsodium
    // aborts the process when the output buffer is too small, so a longer input needs a larger
    // one.
    Guard::Sodium().bin2base64(encoded, sizeof encoded, bytes, length,
                               sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return encoded;
}

// Decodes exactly length characters of text as URL-safe base64 without
// padding into size bytes. Each byte string has one text: libsodium refuses
// non-zero unused bits itself; the alphabet is checked here, since
// libsodium 1.0.18 decodes any byte from 0x80 up as '_'.
bool DecodeBase64(const char* text, std::size_t length, unsigned char* out, std::size_t size) {
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!inAlphabet) {
            return false;
        }
    }
    std::size_t decoded = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium can return 0 after stopping early, so the decoded size
    // and the stopping point are compared as well.
    return Guard::Sodium().base642bin(out, size, text, length, nullptr, &decoded, &end,
                                      sodium_base64_VARIANT_URLSAFE_NO_PADDING) == 0 &&
           decoded == size && end == text + length;
}

// The bytes the MAC of a token of version covers: the prefix of the version,
// then the token's text from its issue time to the dot before the MAC.
std::string SignedText(int version, const char* text, std::size_t length) {
    std::string signedText(version == 1 ? kSignedPrefix1 : kSignedPrefix2);
    signedText.append(text, length);
    return signedText;
}

}  // namespace

std::string IssueFormToken(const char* secret, std::size_t secretLength, int64_t issued,
                           const unsigned char* nonce) {
    // A negative time becomes 0, since the parser accepts no sign.
    std::string body =
        std::to_string(issued < 0 ? 0 : issued) + "." + Base64(nonce, kTokenNonceSize);
    std::string signedText = SignedText(2, body.data(), body.size());
    unsigned char mac[Guard::kMacSize];
    Guard::ComputeMac(secret, secretLength, signedText.data(), signedText.size(), mac);
    return "2." + body + "." + Base64(mac, sizeof mac);
}

std::string IssueFormToken(const char* secret, std::size_t secretLength, int64_t issued) {
    unsigned char nonce[kTokenNonceSize];
    Guard::SecureRandomBytes(nonce, sizeof nonce);
    return IssueFormToken(secret, secretLength, issued, nonce);
}

// Needs a non-null text. After false, the nonce or MAC in parts may already be overwritten, so
// nothing in it should be used.
bool ParseFormToken(const char* text, FormTokenParts* parts) {
    std::size_t length = std::strlen(text);
    if (length > kFormTokenMaxLength || (text[0] != '1' && text[0] != '2') || text[1] != '.') {
        return false;
    }
    const int version = text[0] - '0';
    const char* digits = text + 2;
    std::size_t count = 0;
    int64_t issued = 0;
    while (digits[count] >= '0' && digits[count] <= '9') {
        // Tested before the multiplication, so a 19th digit is refused before it can overflow
        // issued.
        if (count == kMaxIssuedDigits) {
            return false;
        }
        issued = issued * 10 + (digits[count] - '0');
        ++count;
    }
    // "0" passes but "007" does not, which gives each time one spelling.
    if (count == 0 || (count > 1 && digits[0] == '0') || digits[count] != '.') {
        return false;
    }
    const char* macText = digits + count + 1;
    if (version == 2) {
        // The length test comes first, so that reading the dot at index 22 stays inside the text.
        if (std::strlen(macText) < kNonceTextLength + 1 || macText[kNonceTextLength] != '.' ||
            !DecodeBase64(macText, kNonceTextLength, parts->nonce, sizeof parts->nonce)) {
            return false;
        }
        macText += kNonceTextLength + 1;
    }
    if (std::strlen(macText) != kMacTextLength ||
        !DecodeBase64(macText, kMacTextLength, parts->mac, sizeof parts->mac)) {
        return false;
    }
    parts->version = version;
    parts->issued = issued;
    // Counts from the first digit up to, but not including, the dot before the MAC. A ten-digit
    // time gives 10 in version 1 and 10 + 1 + 22 = 33 in version 2.
    parts->signedLength = static_cast<std::size_t>(macText - 1 - digits);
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
    // Skips the version digit and its dot; the version is covered through the prefix instead, so
    // changing the digit breaks the MAC.
    std::string signedText = SignedText(parts.version, text + 2, parts.signedLength);
    if (!Guard::VerifyMac(secret, secretLength, signedText.data(), signedText.size(), parts.mac)) {
        return TokenVerdict::Forged;
    }
    if (parts.issued > now + kTokenFutureAllowance) {
        return TokenVerdict::FromFuture;
    }
    int64_t age = now - parts.issued;
    // Both limits are inclusive: with a delay of 3 and a maximum of 3600, ages 3 to 3600 are
    // valid.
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
    // Reached only by a value that no case names.
    return "malformed";
}
