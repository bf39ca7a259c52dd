#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Proof-of-work challenges in the SHA-256 form that the ALTCHA widget
// solves. The program hands out a challenge; the visitor's browser finds the
// number that solves it and sends the solution back with the form; the
// program checks it without having kept anything of the challenge.
//
// The challenge, served as JSON (keys in this order, no white space):
//
//   {"algorithm":"SHA-256","challenge":<hash>,"maxnumber":<cost>,
//    "salt":<salt>,"signature":<mac>}
//
//   <salt>       <random> "?expires=" <expires> "&list=" <list> "&"
//     <random>   24 lower-case hex digits, 96 bits from the secure source
//     <expires>  seconds since 1970-01-01 UTC, decimal, after which the
//                challenge is refused
//     <list>     ListTag of the list's number (guard/ListTag.h)
//   <hash>       lower-case hex SHA-256 of the bytes <salt> <number>, where
//                <number> is the decimal text of a secret number drawn
//                evenly from 0..<cost>
//   <mac>        lower-case hex HMAC-SHA256 under the list's formsecret of
//                the 64 bytes of <hash>
//
// The solution (the widget's form field, standard base64 with padding of
// a JSON object of exactly these six keys, in any order):
//
//   {"algorithm":"SHA-256","challenge":<hash>,"number":<number>,
//    "salt":<salt>,"signature":<mac>,"took":<milliseconds>}
//
// Only the hash is signed, and the hash covers the salt, so the expiry and
// the list are as signed as the hash is. Every part of the hashed text is
// delimited: the salt ends in '&' and the number holds only digits, so the
// text splits into salt and number in exactly one way; inside the salt the
// random part holds no '?', '&' or '=', each parameter ends in '&', each
// name appears once, and no value holds '&' or '='. So no solution of one
// challenge can be respelled as another salt (a later expiry, another list)
// with another number.

/// The longest payload text accepted (base64); longer ones are malformed.
/// The widget's payload for the longest salt below is under 400 bytes.
constexpr std::size_t kChallengePayloadMaxLength = 1024;

/// The longest salt accepted: the random part may be up to 64 bytes (other
/// tools draw longer salts than the 24 digits served here), plus the two
/// parameters.
constexpr std::size_t kChallengeSaltMaxLength = 200;

/// The most digits of a number: 2^53 - 1, the largest integer a browser's
/// number holds exactly, has 16.
constexpr std::size_t kChallengeNumberMaxDigits = 16;

/// How far in the future a challenge's expiry may lie beyond the list's
/// largest age and still be taken: the clocks of several web servers sharing
/// one secret drift a little.
constexpr int64_t kChallengeFutureAllowance = 60;

/// What VerifyChallengePayload found.
enum class ChallengeVerdict {
    Valid,
    Missing,    ///< no payload, or an empty one
    Malformed,  ///< not base64, not the JSON object above, a key missing,
                ///< doubled, unknown, of the wrong type or too long, another
                ///< algorithm, a salt without its parameters
    Forged,     ///< the number does not solve the hash, the MAC is not the
                ///< secret's, or the challenge is another list's
    Expired,    ///< past its expiry, or living longer than the list allows
    Used,       ///< already accepted once (told by the state, not here)
};

/// The parts of a well-formed payload.
struct ChallengePayload {
    std::string challenge;  // <hash>, 64 lower-case hex digits
    std::string salt;       // <salt> as sent
    std::string number;     // <number> as sent: decimal digits, no leading zero
    std::string signature;  // <mac>, 64 lower-case hex digits
    int64_t expires = 0;    // from the salt
    std::string list;       // from the salt
};

/// The challenge JSON for the list tagged list, expiring at expires, with
/// the hex digits random (24 of them) and the secret number (0..maxNumber).
/// Given the same inputs, the same text: the parts that must be
/// unpredictable come from the caller.
std::string MakeChallenge(const char* secret, std::size_t secretLength, const std::string& list,
                          int64_t expires, uint32_t maxNumber, const std::string& random,
                          uint32_t number);

/// MakeChallenge with the random part and the number drawn from the secure
/// source.
std::string IssueChallenge(const char* secret, std::size_t secretLength, const std::string& list,
                           int64_t expires, uint32_t maxNumber);

/// Reads text (length bytes) as a payload: base64, then the JSON object
/// above, then the salt's parameters. Returns false, with *payload left
/// undefined, when it is anything else.
bool ReadChallengePayload(const char* text, std::size_t length, ChallengePayload* payload);

/// Checks the payload text (NUL-terminated) against secret for the list
/// tagged list at time now: the form first, then the MAC (in constant
/// time), the hash of salt and number, the list and the expiry, refusing a
/// challenge whose expiry lies more than maxAge seconds (plus the allowance)
/// ahead. On Valid, *payload (when not null) holds the solution, whose
/// challenge text names it for single use.
ChallengeVerdict VerifyChallengePayload(const char* text, const char* secret,
                                        std::size_t secretLength, const std::string& list,
                                        int64_t now, uint32_t maxAge, ChallengePayload* payload);

/// A short lower-case name for verdict, for log lines ("valid", "missing",
/// "malformed", "forged", "expired", "used").
const char* ChallengeVerdictName(ChallengeVerdict verdict);
