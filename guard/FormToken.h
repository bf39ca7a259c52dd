#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "guard/KeyedHash.h"

// Signed form tokens. A token says "this form was handed out at time T by a
// holder of the secret": the program issues one in each form page it serves
// and accepts a submission only with a token old enough that a person could
// have typed the address, and young enough to be from a recent visit.
//
// Text form, URL-safe (only A-Z a-z 0-9 '-' '_' '.'), at most 64 bytes:
//
//   "1" "." <issued> "." <mac>
//
//   "1"       format version
//   <issued>  seconds since 1970-01-01 UTC, decimal, 1 to 18 digits, no
//             leading zero
//   <mac>     HMAC-SHA256 under the list's formsecret of the bytes
//             "porchlight-form-token.1." <issued>, in URL-safe base64
//             without padding (43 characters, the unused low bits 0)
//
// The token names no list, so lists that share a secret accept each other's
// tokens, and one form page can offer several of them.

/// The longest token text accepted; longer texts are malformed.
constexpr std::size_t kFormTokenMaxLength = 100;

/// The fewest bytes of a secret: 256 bits, the strength of the MAC itself.
constexpr std::size_t kFormSecretMinimum = 32;

/// How far in the future a token's time may lie and still count as now: the
/// clocks of several web servers sharing one secret drift a little.
constexpr int64_t kTokenFutureAllowance = 60;

/// What VerifyFormToken found.
enum class TokenVerdict {
    Valid,
    Missing,     ///< no token, or an empty one
    Malformed,   ///< not the text form above
    Forged,      ///< well formed, but the MAC is not the secret's
    TooEarly,    ///< younger than the smallest delay
    TooLate,     ///< older than the largest age
    FromFuture,  ///< issued more than kTokenFutureAllowance seconds from now
};

/// The parts of a well-formed token.
struct FormTokenParts {
    int64_t issued;
    unsigned char mac[Guard::kMacSize];
};

/// The token for time issued (0 or more) under secret.
std::string IssueFormToken(const char* secret, std::size_t secretLength, int64_t issued);

/// Parses text (NUL-terminated) as a token. Returns false, with parts left
/// undefined, when it is not exactly the text form above.
bool ParseFormToken(const char* text, FormTokenParts* parts);

/// Checks the token text against secret at time now: the MAC first (in
/// constant time), then its age: from the future by more than the allowance,
/// younger than minimumDelay, older than maximumAge.
TokenVerdict VerifyFormToken(const char* text, const char* secret, std::size_t secretLength,
                             int64_t now, uint32_t minimumDelay, uint32_t maximumAge);

/// A short lower-case name for verdict, for log lines ("valid", "missing",
/// "malformed", "forged", "early", "late", "future").
const char* TokenVerdictName(TokenVerdict verdict);
