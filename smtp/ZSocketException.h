#pragma once

#include <cstdint>
#include <string>

/// Raised by value when a socket cannot be created, a server name cannot be
/// resolved, or a connect fails. Copying it copies its fields.
class ZSocketException {
  public:
    /// Size of each text field, terminator included.
    static constexpr int kTextSize = 20;

    /// Stores the host's error code and the two texts, each cut to fit its
    /// 20-byte field (the system's own texts all fit).
    ZSocketException(std::int32_t code, const char* operationText, const char* descriptionText);

    /// The same, with words for a person: what was tried and the host's or
    /// the resolver's words ("cannot connect to 192.0.2.1:25: connection
    /// refused").
    ZSocketException(std::int32_t code, const char* operationText, const char* descriptionText,
                     std::string words);

    std::int32_t errorCode;       // the host's error code, read right after the failing call
    char operation[kTextSize];    // the operation that failed: "Constracter" or "Open"
    char description[kTextSize];  // what failed: "Socket_Open Error", "Name Error", "Open Error"
    std::string detail;           // words for the log; empty when only the fields above are known

    /// What failed, for the log: detail, or when it is empty the description
    /// and the host's error code ("Open Error, error 111").
    std::string Words() const;
};
