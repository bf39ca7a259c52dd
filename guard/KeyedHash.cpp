#include "guard/KeyedHash.h"

#include <sodium.h>

#include "guard/Sodium.h"
#include "platform/HostInfo.h"

namespace Guard {

void InitialiseCrypto() {
    // Returns 1 when already done; -1 only when the random source is missing,
    // which randombytes_buf then reports by aborting rather than returning
    // predictable bytes.
    if (Sodium().init() < 0) {
        return;
    }
}

void KeyedHash(const unsigned char* key, std::size_t keyLength, const void* data,
               std::size_t length, unsigned char* out, std::size_t outLength) {
    Sodium().generichash(out, outLength, static_cast<const unsigned char*>(data), length, key,
                         keyLength);
}

void ComputeMac(const void* key, std::size_t keyLength, const void* data, std::size_t length,
                unsigned char* out) {
    const SodiumFunctions& sodium = Sodium();
    crypto_auth_hmacsha256_state state;
    sodium.hmacsha256Init(&state, static_cast<const unsigned char*>(key), keyLength);
    sodium.hmacsha256Update(&state, static_cast<const unsigned char*>(data), length);
    sodium.hmacsha256Final(&state, out);
    sodium.memzero(&state, sizeof state);
}

bool VerifyMac(const void* key, std::size_t keyLength, const void* data, std::size_t length,
               const unsigned char* mac) {
    unsigned char expected[kMacSize];
    ComputeMac(key, keyLength, data, length, expected);
    bool same = Sodium().memcmp(expected, mac, kMacSize) == 0;
    Sodium().memzero(expected, sizeof expected);
    return same;
}

void SecureRandomBytes(unsigned char* out, std::size_t length) {
    // The kernel's source directly when it answers: the library's own needs
    // its set-up first, which costs more than the rest of a request's work
    // with the bytes.
    if (SecureHostRandomBytes(out, length)) {
        return;
    }
    InitialiseCrypto();
    Sodium().randomBytes(out, length);
}

}  // namespace Guard
