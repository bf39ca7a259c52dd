/*
 * Fills a table of function pointers from a shared library opened at run time.
 * LoadSodiumLibraryFrom resolves the symbols one by one into a local table and hands it over only
 * when complete. LoadSodiumLibrary runs that once, in the initializer of a function-local static,
 * and answers later calls from the stored result.
 */
#include "platform/SodiumLibrary.h"

#include <dlfcn.h>

const char* const kSodiumLibraryName = PORCHLIGHT_SODIUM_LIBRARY;

namespace {

// Takes the address of name from library into *slot; false when missing.
template <typename Function>
bool Resolve(void* library, const char* name, Function* slot, std::string* why) {
    void* address = dlsym(library, name);
    if (address == nullptr) {
        if (why != nullptr) {
            *why = std::string(name) + " is missing";
        }
        return false;
    }
    *slot = reinterpret_cast<Function>(address);
    return true;
}

}  // namespace

bool LoadSodiumLibraryFrom(const char* file, SodiumFunctions* functions, std::string* why) {
    // RTLD_LOCAL: the library's names stay out of the program's own lookups.
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (why != nullptr) {
            // dlerror clears its message as it returns it, so it is called once and the pointer
            // kept for both the test and the copy.
            const char* message = dlerror();
            *why = message != nullptr ? message : std::string("cannot load ") + file;
        }
        return false;
    }
    SodiumFunctions loaded{};
    // The chain stops at the first missing symbol, so why names that one alone, as in "sodium_init
    // is missing".
    bool complete =
        Resolve(library, "sodium_init", &loaded.init, why) &&
        Resolve(library, "crypto_generichash", &loaded.generichash, why) &&
        Resolve(library, "crypto_auth_hmacsha256_init", &loaded.hmacsha256Init, why) &&
        Resolve(library, "crypto_auth_hmacsha256_update", &loaded.hmacsha256Update, why) &&
        Resolve(library, "crypto_auth_hmacsha256_final", &loaded.hmacsha256Final, why) &&
        Resolve(library, "crypto_shorthash", &loaded.shorthash, why) &&
        Resolve(library, "crypto_hash_sha256", &loaded.hashSha256, why) &&
        Resolve(library, "sodium_memzero", &loaded.memzero, why) &&
        Resolve(library, "sodium_memcmp", &loaded.memcmp, why) &&
        Resolve(library, "randombytes_buf", &loaded.randomBytes, why) &&
        Resolve(library, "sodium_bin2base64", &loaded.bin2base64, why) &&
        Resolve(library, "sodium_base642bin", &loaded.base642bin, why);
    if (!complete) {
        if (why != nullptr) {
            *why = std::string(file) + ": " + *why;
        }
        // The addresses already resolved die with the local table; *functions has not been
        // touched.
        dlclose(library);
        return false;
    }
    *functions = loaded;
    return true;
}

const SodiumFunctions* LoadSodiumLibrary(std::string* why) {
    static std::string failure;
    // Concurrent first callers wait here until one of them has finished the load. The lambda
    // writes failure, which is therefore declared first.
    static const SodiumFunctions* const loaded = [] {
        static SodiumFunctions functions{};
        return LoadSodiumLibraryFrom(kSodiumLibraryName, &functions, &failure) ? &functions
                                                                               : nullptr;
    }();
    if (loaded == nullptr && why != nullptr) {
        *why = failure;
    }
    return loaded;
}
