#include "guard/Sodium.h"

#include <sodium.h>

#include <cstdlib>

namespace {

// The table's types are written out in the platform layer, which does not
// see the library's header: each must be the type of the function the
// library declares, or calls through it would pass the wrong arguments.
// Declared only: a call in sizeof compiles only when the library's function
// converts to the slot's type without a cast, that is when the types agree.
template <typename Slot>
char Fits(Slot function);

#define PORCHLIGHT_SLOT_FITS(slot, function) \
    static_assert(sizeof(Fits<decltype(SodiumFunctions::slot)>(&function)) == 1, #function)

PORCHLIGHT_SLOT_FITS(init, sodium_init);
PORCHLIGHT_SLOT_FITS(generichash, crypto_generichash);
PORCHLIGHT_SLOT_FITS(hmacsha256Init, crypto_auth_hmacsha256_init);
PORCHLIGHT_SLOT_FITS(hmacsha256Update, crypto_auth_hmacsha256_update);
PORCHLIGHT_SLOT_FITS(hmacsha256Final, crypto_auth_hmacsha256_final);
PORCHLIGHT_SLOT_FITS(shorthash, crypto_shorthash);
PORCHLIGHT_SLOT_FITS(hashSha256, crypto_hash_sha256);
PORCHLIGHT_SLOT_FITS(memzero, sodium_memzero);
PORCHLIGHT_SLOT_FITS(memcmp, sodium_memcmp);
PORCHLIGHT_SLOT_FITS(randomBytes, randombytes_buf);
PORCHLIGHT_SLOT_FITS(bin2base64, sodium_bin2base64);
PORCHLIGHT_SLOT_FITS(base642bin, sodium_base642bin);

#undef PORCHLIGHT_SLOT_FITS

}  // namespace

namespace Guard {

bool CryptoAvailable(std::string* why) {
    return LoadSodiumLibrary(why) != nullptr;
}

const SodiumFunctions& Sodium() {
    const SodiumFunctions* functions = LoadSodiumLibrary();
    if (functions == nullptr) {
        std::abort();
    }
    return *functions;
}

}  // namespace Guard
