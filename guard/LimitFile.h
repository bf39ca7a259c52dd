#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "guard/LimitTable.h"

/// How long a submission waits for the state file's lock before it goes
/// ahead uncounted: a broken or stuck defence must not take the form down.
constexpr int32_t kLimitLockTimeoutMilliseconds = 1000;

/// The path of a list's state file in folder: "<folder>/list-<tag>.state",
/// the tag being ListTag of the number (guard/ListTag.h): the number
/// lower-cased when it is plain, else a hash of it, so no byte of the
/// request ever forms a path and "A" and "a" share one file.
std::string LimitFilePath(const char* folder, const char* number);

/// What happened to a submission at the state file, beyond the verdict.
enum class LimitTrouble {
    None,
    Unopenable,   ///< the file could not be opened or created
    LockTimeout,  ///< the lock was not had in time
    Storage,      ///< reading or writing failed (a failed read is not taken for damage)
};

/// What a submission carries that its list accepts once.
struct SingleUseNames {
    const char* token = nullptr;      ///< a verified form token's text; null: none
    int64_t tokenIssued = 0;          ///< the token's issue time
    const char* challenge = nullptr;  ///< a verified solution's challenge text; null: none
    std::size_t challengeLength = 0;
    int64_t challengeExpires = 0;  ///< the challenge's expiry
};

/// One submission's use of its list's state file: Take before connecting,
/// GiveBack when the mail server did not accept the mail.
class LimitGate {
  public:
    /// path: from LimitFilePath.
    explicit LimitGate(std::string path);

    /// Counts the submission under the file's lock, its form token and
    /// solved challenge (once) as accepted with it. Returns Admitted when it
    /// may go ahead (counted, or uncounted with *trouble set when the file
    /// could not be used); otherwise the refusing rule. *rebuilt tells
    /// whether the file had to be built anew.
    /// With count false the rules are only judged: nothing is counted, and
    /// GiveBack then has nothing to give back.
    LimitVerdict Take(const LimitRules& rules, const char* secret, std::size_t secretLength,
                      const char* address, bool subscribe, const char* remoteAddress,
                      const SingleUseNames& once, int64_t now, LimitTrouble* trouble, bool* rebuilt,
                      bool count = true);

    /// Takes back what Take counted, its token and challenge included; does
    /// nothing when it counted nothing.
    /// Returns None, or what went wrong.
    LimitTrouble GiveBack();

    /// Whether Take counted the submission (so that GiveBack has a place to
    /// give back).
    bool Counted() const { return place.taken; }

  private:
    std::string path;
    LimitPlace place;
};
