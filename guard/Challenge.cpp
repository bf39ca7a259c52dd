#include "guard/Challenge.h"

#include <sodium.h>

#include <cstring>

#include "guard/KeyedHash.h"
#include "guard/ListTag.h"
#include "guard/Sodium.h"

namespace {

constexpr char kAlgorithm[] = "SHA-256";
// Hex digits of a SHA-256 hash or HMAC-SHA256 tag.
constexpr std::size_t kHexLength = 2 * Guard::kMacSize;
// Random bytes of a salt served here: 96 bits, so two challenges never
// share a salt.
constexpr std::size_t kSaltRandomBytes = 12;
// The random part of a salt from elsewhere may be longer, up to this.
constexpr std::size_t kSaltRandomMaxLength = 64;
// 18 digits hold any time up to the year 3 * 10^10 and cannot overflow int64.
constexpr std::size_t kMaxExpiresDigits = 18;
// The most bytes of the JSON text a payload of kChallengePayloadMaxLength
// base64 bytes decodes to.
constexpr std::size_t kMaxJsonLength = kChallengePayloadMaxLength / 4 * 3;
// A "took" number as a browser writes it ("1234.5", "1.5e-7") is short;
// anything longer is not one.
constexpr std::size_t kMaxTookLength = 32;

constexpr char kHexDigits[] = "0123456789abcdef";

std::string Hex(const unsigned char* bytes, std::size_t length) {
    std::string text;
    text.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kHexDigits[bytes[i] >> 4]);
        text.push_back(kHexDigits[bytes[i] & 15]);
    }
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Lower-case hex of exactly 2 * length digits into out; false otherwise, so
// that each tag has one text.
bool ReadHex(const std::string& text, unsigned char* out, std::size_t length) {
    if (text.size() != 2 * length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        int high = HexValue(text[2 * i]);
        int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

bool IsLowerHex(const std::string& text) {
    for (char c : text) {
        if (HexValue(c) < 0) {
            return false;
        }
    }
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsSaltRandomByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c);
}

// Lower-case hex SHA-256 of salt and number: the challenge they solve.
std::string SolvedHash(const std::string& salt, const std::string& number) {
    std::string text = salt + number;
    unsigned char hash[crypto_hash_sha256_BYTES];
    Guard::Sodium().hashSha256(hash, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
    return Hex(hash, sizeof hash);
}

std::string Signature(const char* secret, std::size_t secretLength, const std::string& challenge) {
    unsigned char mac[Guard::kMacSize];
    Guard::ComputeMac(secret, secretLength, challenge.data(), challenge.size(), mac);
    return Hex(mac, sizeof mac);
}

// The salt's parameters: "?expires=<digits>&list=<tag>&" in either order,
// each once, after a random part of letters and digits.
bool ReadSalt(const std::string& salt, ChallengePayload* payload) {
    if (salt.size() > kChallengeSaltMaxLength || salt.empty() || salt.back() != '&') {
        return false;
    }
    std::size_t question = salt.find('?');
    if (question == std::string::npos || question == 0 || question > kSaltRandomMaxLength) {
        return false;
    }
    for (std::size_t i = 0; i < question; ++i) {
        if (!IsSaltRandomByte(salt[i])) {
            return false;
        }
    }
    bool haveExpires = false;
    bool haveList = false;
    std::size_t at = question + 1;
    while (at < salt.size()) {
        std::size_t end = salt.find('&', at);  // found: the salt ends in '&'
        std::size_t equals = salt.find('=', at);
        if (equals == std::string::npos || equals > end) {
            return false;
        }
        std::string name = salt.substr(at, equals - at);
        std::string value = salt.substr(equals + 1, end - equals - 1);
        if (name == "expires" && !haveExpires) {
            if (value.empty() || value.size() > kMaxExpiresDigits ||
                (value.size() > 1 && value[0] == '0')) {
                return false;
            }
            int64_t expires = 0;
            for (char c : value) {
                if (!IsDigit(c)) {
                    return false;
                }
                expires = expires * 10 + (c - '0');
            }
            payload->expires = expires;
            haveExpires = true;
        } else if (name == "list" && !haveList) {
            if (value.empty() || value.size() > kListTagMaxPlain + 1) {
                return false;
            }
            for (char c : value) {
                if (!IsListTagByte(c)) {
                    return false;
                }
            }
            payload->list = value;
            haveList = true;
        } else {
            return false;
        }
        at = end + 1;
    }
    return haveExpires && haveList;
}

// A strict reader of the payload's JSON object: the six keys, each once,
// string values of printable ASCII without escapes (no value of a genuine
// payload needs one), "number" an integer, "took" any JSON number.
class PayloadJson {
  public:
    PayloadJson(const char* text, std::size_t length) : at(text), end(text + length) {}

    bool Read(ChallengePayload* payload) {
        SkipSpace();
        if (!Take('{')) {
            return false;
        }
        unsigned seen = 0;
        SkipSpace();
        if (Take('}')) {
            return false;  // every key is needed
        }
        for (;;) {
            std::string key;
            SkipSpace();
            if (!ReadString(&key)) {
                return false;
            }
            SkipSpace();
            if (!Take(':')) {
                return false;
            }
            SkipSpace();
            unsigned bit = 0;
            bool read = false;
            std::string value;
            if (key == "algorithm") {
                bit = 1;
                read = ReadString(&value) && value == kAlgorithm;
            } else if (key == "challenge") {
                bit = 2;
                read = ReadString(&payload->challenge) && payload->challenge.size() == kHexLength &&
                       IsLowerHex(payload->challenge);
            } else if (key == "number") {
                bit = 4;
                read = ReadInteger(&payload->number);
            } else if (key == "salt") {
                bit = 8;
                read = ReadString(&payload->salt) && ReadSalt(payload->salt, payload);
            } else if (key == "signature") {
                bit = 16;
                read = ReadString(&payload->signature) && payload->signature.size() == kHexLength &&
                       IsLowerHex(payload->signature);
            } else if (key == "took") {
                bit = 32;
                read = SkipNumber();
            }
            if (!read || (seen & bit) != 0) {
                return false;
            }
            seen |= bit;
            SkipSpace();
            if (Take('}')) {
                break;
            }
            if (!Take(',')) {
                return false;
            }
        }
        SkipSpace();
        return at == end && seen == 63;
    }

  private:
    bool Take(char c) {
        if (at < end && *at == c) {
            ++at;
            return true;
        }
        return false;
    }

    void SkipSpace() {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) {
            ++at;
        }
    }

    bool ReadString(std::string* out) {
        if (!Take('"')) {
            return false;
        }
        const char* start = at;
        while (at < end && *at != '"') {
            auto c = static_cast<unsigned char>(*at);
            if (c < 0x20 || c > 0x7e || c == '\\') {
                return false;
            }
            ++at;
        }
        if (at == end) {
            return false;
        }
        out->assign(start, static_cast<std::size_t>(at - start));
        ++at;
        return true;
    }

    // A non-negative integer without sign, fraction or exponent, as a
    // browser writes one: the digits are what was hashed.
    bool ReadInteger(std::string* out) {
        const char* start = at;
        while (at < end && IsDigit(*at)) {
            ++at;
        }
        auto length = static_cast<std::size_t>(at - start);
        if (length == 0 || length > kChallengeNumberMaxDigits || (length > 1 && *start == '0')) {
            return false;
        }
        if (at < end && (*at == '.' || *at == 'e' || *at == 'E')) {
            return false;
        }
        out->assign(start, length);
        return true;
    }

    // A JSON number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool SkipNumber() {
        const char* start = at;
        Take('-');
        if (!Take('0') && !SkipDigits()) {
            return false;
        }
        if (Take('.') && !SkipDigits()) {
            return false;
        }
        if (Take('e') || Take('E')) {
            if (!Take('+')) {
                Take('-');
            }
            if (!SkipDigits()) {
                return false;
            }
        }
        return static_cast<std::size_t>(at - start) <= kMaxTookLength;
    }

    bool SkipDigits() {
        const char* start = at;
        while (at < end && IsDigit(*at)) {
            ++at;
        }
        return at != start;
    }

    const char* at;
    const char* end;
};

bool IsBase64Byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '+' || c == '/';
}

}  // namespace

std::string MakeChallenge(const char* secret, std::size_t secretLength, const std::string& list,
                          int64_t expires, uint32_t maxNumber, const std::string& random,
                          uint32_t number) {
    std::string salt =
        random + "?expires=" + std::to_string(expires < 0 ? 0 : expires) + "&list=" + list + "&";
    std::string challenge = SolvedHash(salt, std::to_string(number));
    return std::string("{\"algorithm\":\"") + kAlgorithm + "\",\"challenge\":\"" + challenge +
           "\",\"maxnumber\":" + std::to_string(maxNumber) + ",\"salt\":\"" + salt +
           "\",\"signature\":\"" + Signature(secret, secretLength, challenge) + "\"}";
}

std::string IssueChallenge(const char* secret, std::size_t secretLength, const std::string& list,
                           int64_t expires, uint32_t maxNumber) {
    // Eight bytes for the number leave the bias of the remainder below
    // 2^-39 for any maxNumber.
    unsigned char drawn[kSaltRandomBytes + 8];
    Guard::SecureRandomBytes(drawn, sizeof drawn);
    uint64_t wide = 0;
    for (std::size_t i = kSaltRandomBytes; i < sizeof drawn; ++i) {
        wide = (wide << 8) | drawn[i];
    }
    auto number = static_cast<uint32_t>(wide % (static_cast<uint64_t>(maxNumber) + 1));
    std::string challenge = MakeChallenge(secret, secretLength, list, expires, maxNumber,
                                          Hex(drawn, kSaltRandomBytes), number);
    Guard::Sodium().memzero(drawn, sizeof drawn);
    return challenge;
}

bool ReadChallengePayload(const char* text, std::size_t length, ChallengePayload* payload) {
    if (length == 0 || length > kChallengePayloadMaxLength || length % 4 != 0) {
        return false;
    }
    // The alphabet is checked here: libsodium 1.0.18 decodes any byte from
    // 0x80 up as '/'. Padding is one or two '=' at the very end. libsodium
    // refuses non-zero unused bits itself, so each JSON text has one payload.
    std::size_t padding = 0;
    while (padding < 2 && text[length - 1 - padding] == '=') {
        ++padding;
    }
    for (std::size_t i = 0; i < length - padding; ++i) {
        if (!IsBase64Byte(text[i])) {
            return false;
        }
    }
    unsigned char json[kMaxJsonLength];
    std::size_t jsonLength = 0;
    const char* stop = nullptr;
    if (Guard::Sodium().base642bin(json, sizeof json, text, length, nullptr, &jsonLength, &stop,
                                   sodium_base64_VARIANT_ORIGINAL) != 0 ||
        stop != text + length) {
        return false;
    }
    *payload = ChallengePayload{};
    PayloadJson reader(reinterpret_cast<const char*>(json), jsonLength);
    return reader.Read(payload);
}

ChallengeVerdict VerifyChallengePayload(const char* text, const char* secret,
                                        std::size_t secretLength, const std::string& list,
                                        int64_t now, uint32_t maxAge, ChallengePayload* payload) {
    if (text == nullptr || text[0] == '\0') {
        return ChallengeVerdict::Missing;
    }
    ChallengePayload read;
    if (!ReadChallengePayload(text, std::strlen(text), &read)) {
        return ChallengeVerdict::Malformed;
    }
    unsigned char mac[Guard::kMacSize];
    if (!ReadHex(read.signature, mac, sizeof mac) ||
        !Guard::VerifyMac(secret, secretLength, read.challenge.data(), read.challenge.size(),
                          mac)) {
        return ChallengeVerdict::Forged;
    }
    // Public values, so a plain comparison tells an attacker nothing.
    if (SolvedHash(read.salt, read.number) != read.challenge || read.list != list) {
        return ChallengeVerdict::Forged;
    }
    if (read.expires < now || read.expires > now + maxAge + kChallengeFutureAllowance) {
        return ChallengeVerdict::Expired;
    }
    if (payload != nullptr) {
        *payload = read;
    }
    return ChallengeVerdict::Valid;
}

const char* ChallengeVerdictName(ChallengeVerdict verdict) {
    switch (verdict) {
        case ChallengeVerdict::Valid:
            return "valid";
        case ChallengeVerdict::Missing:
            return "missing";
        case ChallengeVerdict::Malformed:
            return "malformed";
        case ChallengeVerdict::Forged:
            return "forged";
        case ChallengeVerdict::Expired:
            return "expired";
        case ChallengeVerdict::Used:
            return "used";
    }
    return "malformed";
}
