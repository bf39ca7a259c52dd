#pragma once

#include <cstddef>

// Keyed hashing and message authentication through libsodium, the only
// cryptography the program uses. Nothing here is written by hand.

namespace Guard {

/// Bytes of a key for KeyedHash.
constexpr std::size_t kHashKeySize = 32;
/// Bytes of a KeyedHash result: 128 bits leave chance collisions between the
/// few hundred thousand names a state file meets out of reach.
constexpr std::size_t kHashSize = 16;
/// Bytes of an HMAC-SHA256 tag.
constexpr std::size_t kMacSize = 32;

/// Makes the library ready (sodium_init); safe to call any number of times.
/// Ends the process when the library cannot be made ready (it cannot lock
/// its own mutex). The hash, MAC and base64 calls need no set-up (their
/// portable code is chosen statically), so a request that only verifies
/// does not pay the tens of microseconds sodium_init takes to pick fast code
/// for every primitive of the library; SecureRandomBytes calls it first
/// when the kernel's source does not answer.
void InitialiseCrypto();

/// out (outLength bytes, 16 to 64) = BLAKE2b of data under key (keyLength
/// bytes, 0 or 16 to 64).
void KeyedHash(const unsigned char* key, std::size_t keyLength, const void* data,
               std::size_t length, unsigned char* out, std::size_t outLength);

/// out (kMacSize bytes) = HMAC-SHA256 of data under key (any length).
void ComputeMac(const void* key, std::size_t keyLength, const void* data, std::size_t length,
                unsigned char* out);

/// Whether mac (kMacSize bytes) is the HMAC-SHA256 of data under key; the
/// comparison takes the same time wherever the bytes differ.
bool VerifyMac(const void* key, std::size_t keyLength, const void* data, std::size_t length,
               const unsigned char* mac);

/// Writes length bytes to out from the system's secure random source: the
/// kernel's (getrandom), else the library's.
void SecureRandomBytes(unsigned char* out, std::size_t length);

}  // namespace Guard
