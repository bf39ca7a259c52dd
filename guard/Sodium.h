#pragma once

#include <string>

#include "platform/SodiumLibrary.h"

// libsodium for the defences and the field table's keyed index, loaded at
// the first call that needs it. Nothing of the cryptography is written here.

namespace Guard {

/// Loads the library when not yet done; true when its functions can be
/// called. False when it cannot be loaded, with why (when given) saying
/// what the dynamic loader found. A request whose list needs the library
/// asks this first and fails, with a page and a log line, when it is false.
bool CryptoAvailable(std::string* why = nullptr);

/// The loaded library's functions. Ends the process (std::abort) when the
/// library cannot be loaded, rather than go on without the cryptography a
/// caller relies on: callers that can fail softly ask CryptoAvailable first.
const SodiumFunctions& Sodium();

}  // namespace Guard
