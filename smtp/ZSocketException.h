#pragma once

#include <cstdint>

/// Raised by value when a socket cannot be created, a server name cannot be
/// resolved, or a connect fails. Copying it copies its fields.
class ZSocketException {
  public:
    /// Size of each text field, terminator included.
    static constexpr int kTextSize = 20;

    /// Stores the host's error code and the two texts, each cut to fit its
    /// 20-byte field (the system's own texts all fit).
    ZSocketException(std::int32_t code, const char* operationText, const char* descriptionText);

    std::int32_t errorCode;       // the host's error code, read right after the failing call
    char operation[kTextSize];    // the operation that failed: "Constracter" or "Open"
    char description[kTextSize];  // what failed: "Socket_Open Error", "Name Error", "Open Error"
};
