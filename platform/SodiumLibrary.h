#pragma once

#include <cstddef>
#include <string>

// The cryptographic library (libsodium), loaded from its shared library at
// the first call that needs it rather than linked into the program: an
// ordinary request uses none of it and so neither maps nor relocates it.
// Only guard/ calls these functions; it checks the types below against the
// library's own declarations when it is compiled.

/// The library's HMAC-SHA256 state; its layout is the library's business.
struct crypto_auth_hmacsha256_state;

/// The functions of the library the program calls, with the types the
/// library declares them with.
struct SodiumFunctions {
    int (*init)();
    int (*generichash)(unsigned char* out, std::size_t outLength, const unsigned char* in,
                       unsigned long long inLength, const unsigned char* key,
                       std::size_t keyLength);
    int (*hmacsha256Init)(crypto_auth_hmacsha256_state* state, const unsigned char* key,
                          std::size_t keyLength);
    int (*hmacsha256Update)(crypto_auth_hmacsha256_state* state, const unsigned char* in,
                            unsigned long long inLength);
    int (*hmacsha256Final)(crypto_auth_hmacsha256_state* state, unsigned char* out);
    int (*shorthash)(unsigned char* out, const unsigned char* in, unsigned long long inLength,
                     const unsigned char* key);
    int (*hashSha256)(unsigned char* out, const unsigned char* in, unsigned long long inLength);
    void (*memzero)(void* area, std::size_t length);
    int (*memcmp)(const void* a, const void* b, std::size_t length);
    void (*randomBytes)(void* out, std::size_t length);
    char* (*bin2base64)(char* out, std::size_t outLength, const unsigned char* in,
                        std::size_t inLength, int variant);
    int (*base642bin)(unsigned char* out, std::size_t outCapacity, const char* in,
                      std::size_t inLength, const char* ignore, std::size_t* outLength,
                      const char** end, int variant);
};

/// The shared library's file name as the dynamic loader looks it up (its
/// soname), fixed at build time.
extern const char* const kSodiumLibraryName;

/// The library's functions, loaded on the first call and kept for the
/// process (later calls return the same table at once; the library is never
/// unloaded). Null when it cannot be loaded: the shared library is missing
/// or unreadable, or lacks one of the functions; why (when given) then says
/// which, with the dynamic loader's message. A failed load is not tried
/// again. Loading does not call init: the caller does, before the first
/// function that needs it (randomBytes).
const SodiumFunctions* LoadSodiumLibrary(std::string* why = nullptr);

/// Loads the library from file (a name the dynamic loader looks up, or a
/// path) into *functions, for tests that load other files. The same
/// failures as LoadSodiumLibrary; on success the library stays loaded.
bool LoadSodiumLibraryFrom(const char* file, SodiumFunctions* functions, std::string* why);
