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
// Text form, URL-safe (only A-Z a-z 0-9 '-' '_' '.'), at most 80 bytes:
//
//   "2" "." <issued> "." <nonce> "." <mac>
//
//   "2"       format version
//   <issued>  seconds since 1970-01-01 UTC, decimal, 1 to 18 digits, no
//             leading zero
//   <nonce>   kTokenNonceSize random bytes drawn for this one form, in
//             URL-safe base64 without padding (22 characters, the unused low
//             bits 0): no two served forms share a token, so a list that
//             accepts each token once accepts each form once
//   <mac>     HMAC-SHA256 under the list's formsecret of the bytes
//             "porchlight-form-token.2." <issued> "." <nonce>, in URL-safe
//             base64 without padding (43 characters, the unused low bits 0)
//
// Version 1 ("1" "." <issued> "." <mac>, the MAC over
// "porchlight-form-token.1." <issued>) is no longer issued: every form served
// in one second carried the same one. Its tokens keep verifying until they
// are too old.
//
// The token names no list, so lists that share a secret accept each other's
// tokens, and one form page can offer several of them.

/// Random bytes of a version 2 token.
constexpr std::size_t kTokenNonceSize = 16;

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
    int version;  // 1 or 2
    int64_t issued;
    std::size_t signedLength;  // bytes of the text between the version and the MAC's dot
    unsigned char nonce[kTokenNonceSize];  // version 2 only
    unsigned char mac[Guard::kMacSize];
};

/// A version 2 token for time issued (0 or more) under secret, with nonce
/// (kTokenNonceSize bytes).
std::string IssueFormToken(const char* secret, std::size_t secretLength, int64_t issued,
                           const unsigned char* nonce);

/// A version 2 token for time issued under secret, its nonce drawn from the
/// system's secure random source.
std::string IssueFormToken(const char* secret, std::size_t secretLength, int64_t issued);

/// Parses text (NUL-terminated) as a token of either version. Returns false,
/// with parts left undefined, when it is not exactly one of the text forms
/// above.
bool ParseFormToken(const char* text, FormTokenParts* parts);

/// Checks the token text against secret at time now: the MAC first (in
/// constant time), then its age: from the future by more than the allowance,
/// younger than minimumDelay, older than maximumAge.
TokenVerdict VerifyFormToken(const char* text, const char* secret, std::size_t secretLength,
                             int64_t now, uint32_t minimumDelay, uint32_t maximumAge);

/// A short lower-case name for verdict, for log lines ("valid", "missing",
/// "malformed", "forged", "early", "late", "future").
const char* TokenVerdictName(TokenVerdict verdict);
