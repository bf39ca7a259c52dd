/*
 * Wraps libsodium's BLAKE2b, HMAC-SHA256, comparison and random source behind plain byte pointers.
 * VerifyMac recomputes the tag through ComputeMac and compares, so making and checking a tag
 * cannot diverge.
 */
#include "guard/KeyedHash.h"

#include <sodium.h>

namespace Guard {

void InitialiseCrypto() {
    // Returns 1 when already done; -1 only when the random source is missing,
    // which randombytes_buf then reports by aborting rather than returning
    // predictable bytes.
    if (sodium_init() < 0) {
        return;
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
    // The state is derived from the key. sodium_memzero is used because a compiler may drop a
    // plain memset of a variable that is about to go out of scope.
    sodium_memzero(&state, sizeof state);
}

bool VerifyMac(const void* key, std::size_t keyLength, const void* data, std::size_t length,
               const unsigned char* mac) {
    unsigned char expected[kMacSize];
    ComputeMac(key, keyLength, data, length, expected);
    bool same = sodium_memcmp(expected, mac, kMacSize) == 0;
    // expected is the correct tag for this data even when mac was wrong, so it is wiped before
    // returning.
    sodium_memzero(expected, sizeof expected);
    return same;
}

bool EqualInConstantTime(const void* a, const void* b, std::size_t length) {
    return sodium_memcmp(a, b, length) == 0;
}

void SecureRandomBytes(unsigned char* out, std::size_t length) {
    // Repeating this is cheap: sodium_init returns at once when already done.
    InitialiseCrypto();
    randombytes_buf(out, length);
}

}  // namespace Guard
