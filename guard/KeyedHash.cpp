#include "guard/KeyedHash.h"

#include <sodium.h>

#include <cstdlib>

namespace Guard {

void InitialiseCrypto() {
    // Returns 1 when already done and -1 only when the library cannot lock
    // its own mutex; a library that is not ready draws no key.
    if (sodium_init() < 0) {
        std::abort();
    }
}

void KeyedHash(const unsigned char* key, std::size_t keyLength, const void* data,
               std::size_t length, unsigned char* out, std::size_t outLength) {
    crypto_generichash(out, outLength, static_cast<const unsigned char*>(data), length, key,
                       keyLength);
}

void ComputeMac(const void* key, std::size_t keyLength, const void* data, std::size_t length,
                unsigned char* out) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, static_cast<const unsigned char*>(key), keyLength);
    crypto_auth_hmacsha256_update(&state, static_cast<const unsigned char*>(data), length);
    crypto_auth_hmacsha256_final(&state, out);
    sodium_memzero(&state, sizeof state);
}

bool VerifyMac(const void* key, std::size_t keyLength, const void* data, std::size_t length,
               const unsigned char* mac) {
    unsigned char expected[kMacSize];
    ComputeMac(key, keyLength, data, length, expected);
    bool same = sodium_memcmp(expected, mac, kMacSize) == 0;
    sodium_memzero(expected, sizeof expected);
    return same;
}

void SecureRandomBytes(unsigned char* out, std::size_t length) {
    InitialiseCrypto();
    randombytes_buf(out, length);
}

}  // namespace Guard
