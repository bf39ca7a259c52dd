#pragma once

#include <cstddef>
#include <cstdint>

#include "guard/KeyedHash.h"

// The counts behind the submission limits of one list, and the names it
// accepts once (form tokens, solved challenges), kept in a file of a size
// fixed by its geometry, whatever the traffic. Callers hold the file's lock
// across Open and Take (or Open and GiveBack).
//
// Layout (integers little-endian):
//
//   header, 128 bytes
//     0   8  magic "PLLIMIT1"
//     8   4  format version, 2
//    12   4  address slots            (kLimitGeometry: 65536)
//    16   4  client slots             (kLimitGeometry: 32768)
//    20   4  slots per bucket         (kLimitGeometry: 8)
//    24  32  file key: random, drawn when the file is built
//    56   8  list window start, seconds since 1970 UTC
//    64   4  list count in that window
//    68   4  single-use slots         (kLimitGeometry: 16384)
//    72   8  zero
//    80  16  check: BLAKE2b-128 of bytes 0-79
//    96  32  zero
//   address slots, then client slots, 32 bytes each
//     0  16  keyed hash of the name (address and action, or client)
//    16   8  window start, seconds since 1970 UTC
//    24   4  count in that window; 0 marks a free slot
//    28   4  zero
//   then single-use slots, 32 bytes each
//     0  16  keyed hash of the name ("token" or "challenge", a 0 byte, its text)
//    16   8  kept until: seconds since 1970 UTC (a token: its issue time and
//            tokenmaxage; a challenge: its expiry); passed, the slot is free
//    24   8  zero
//
// Names are never stored: a slot holds a BLAKE2b-128 hash under a key derived
// from the file key and the list's formsecret (when it has one), so neither
// the file alone nor a list of candidate addresses tells who submitted.
//
// A name's slots are one bucket of consecutive slots chosen by its hash. A
// new name takes the bucket's first free or expired slot, else its oldest;
// so the table forgets the oldest names first when traffic outgrows it,
// while its size stays put. A window opens with a name's first counted
// submission and lasts the rule's window seconds. A single-use name is
// refused while a slot whose time has not passed holds it; a new one takes
// the bucket's first slot whose time has passed, else the one whose time
// ends first. Tokens and challenges share these slots: each kind's names
// begin with its own word, so no token can stand for a challenge or the
// other way round.
//
// A file that was read whole and is not a table of this geometry (the wrong
// size, a bad magic, version, geometry or check) is rebuilt empty with a
// fresh key; a file that cannot be read is left alone. A file of format 1
// (the same without single-use slots) gets its single-use slots added and
// keeps its counts. A slot whose start lies in the future by more than a
// minute (garbage, or a clock set back) counts as free, and so does a
// single-use slot kept until further ahead than any name lives.

/// How many slots a state file holds; its size follows from them.
struct LimitGeometry {
    uint32_t addressSlots;        // multiple of bucketSlots
    uint32_t clientSlots;         // multiple of bucketSlots
    uint32_t bucketSlots;         // 1 or more
    uint32_t singleUseSlots = 0;  // multiple of bucketSlots; 0: nothing is recorded as used
};

/// The geometry of every list's state file: 3.5 MiB and 128 bytes. Room for
/// 65,536 addresses, 32,768 clients and 16,384 accepted tokens and solved
/// challenges at once (each is recorded only with a submission the limits
/// let through: far more than a list takes in their lifetimes).
constexpr LimitGeometry kLimitGeometry{65536, 32768, 8, 16384};

constexpr std::size_t kLimitHeaderSize = 128;
constexpr std::size_t kLimitSlotSize = 32;

/// The size in bytes of a state file of geometry.
int64_t LimitFileSize(const LimitGeometry& geometry);

/// Where a table's bytes live: a file, or memory in tests.
class LimitStorage {
  public:
    virtual ~LimitStorage() = default;
    /// The size in bytes; -1 when unknown.
    virtual int64_t Size() = 0;
    /// Reads exactly length bytes at offset; false when they are not there.
    virtual bool Read(int64_t offset, void* buffer, std::size_t length) = 0;
    /// Writes exactly length bytes at offset.
    virtual bool Write(int64_t offset, const void* buffer, std::size_t length) = 0;
    /// Sets the size; new bytes read as 0.
    virtual bool Resize(int64_t size) = 0;
};

/// The list's limits, in seconds and submissions.
struct LimitRules {
    uint32_t addressWindow;       // the same address and action once per this many seconds
    uint32_t clientLimit;         // at most this many submissions per client ...
    uint32_t clientWindow;        // ... per this many seconds
    uint32_t listLimit;           // at most this many submissions to the list (0: no limit) ...
    uint32_t listWindow;          // ... per this many seconds
    uint32_t clientPrefix6 = 64;  // an IPv6 client is the prefix of this many bits
    uint32_t tokenMaxAge = 0;     // seconds a token is accepted after its issue time
};

/// The hashed names of one submission.
struct LimitSubject {
    unsigned char address[Guard::kHashSize];
    unsigned char client[Guard::kHashSize];
    bool hasToken = false;  // the submission carries a form token to accept once
    unsigned char token[Guard::kHashSize];
    int64_t tokenIssued = 0;    // the token's issue time
    bool hasChallenge = false;  // the submission carries a solved challenge to accept once
    unsigned char challenge[Guard::kHashSize];
    int64_t challengeExpires = 0;  // the challenge's expiry
};

/// The longest a single-use name is kept: a token accepted for up to
/// tokenmaxage's most (366 days). A slot kept until later is garbage.
constexpr int64_t kLongestSingleUse = 31622400;

/// The outcome of LimitTable::Take.
enum class LimitVerdict {
    Admitted,       ///< counted; the submission may go ahead
    Address,        ///< the address and action were already sent in their window
    Client,         ///< the client has used up its submissions for its window
    List,           ///< the list has used up its submissions for its window
    TokenUsed,      ///< a submission with the same form token was accepted already
    ChallengeUsed,  ///< a submission with the same solved challenge was accepted already
    Broken,         ///< the storage failed; nothing could be counted
};

/// What Take counted, so that GiveBack can take exactly that back.
struct LimitPlace {
    bool taken = false;
    LimitSubject subject{};
    uint32_t addressSlot = 0;
    int64_t addressStart = 0;
    uint32_t clientSlot = 0;
    int64_t clientStart = 0;
    bool listTaken = false;
    int64_t listStart = 0;
    bool tokenTaken = false;
    uint32_t tokenSlot = 0;
    int64_t tokenKeptUntil = 0;
    bool challengeTaken = false;
    uint32_t challengeSlot = 0;
};

/// Seals a header (kLimitHeaderSize bytes) after its first 80 bytes changed:
/// writes the check. For tools and fuzzing that make headers by hand.
void SealLimitHeader(unsigned char* header);

class LimitTable {
  public:
    /// storage must outlive the table.
    LimitTable(LimitStorage& storage, const LimitGeometry& geometry);

    /// Reads the header; rebuilds the storage empty when its size and header,
    /// both read, show it does not hold a table of this geometry. Sets
    /// *rebuilt accordingly. Returns false, having changed nothing, when the
    /// storage's size or header cannot be read (a failed read is no proof of
    /// damage, and a rebuild would forget every count), and false when a
    /// rebuild fails.
    bool Open(bool* rebuilt);

    /// The hashed names of a submission of address (for subscribe or not)
    /// from the client named by clientBytes, under the open file's key and
    /// secret (secretLength bytes; 0 when the list has none). The address
    /// counts as its MailboxKey: one mailbox however it is spelled.
    void HashSubject(const char* secret, std::size_t secretLength, const char* address,
                     bool subscribe, const unsigned char* clientBytes, std::size_t clientLength,
                     LimitSubject* subject) const;

    /// Adds the form token text (issued at issued) to subject, hashed under
    /// the same key, so that Take accepts it once while it is young enough
    /// (rules.tokenMaxAge). Without single-use slots the token is not
    /// recorded.
    void HashToken(const char* secret, std::size_t secretLength, const char* token, int64_t issued,
                   LimitSubject* subject) const;

    /// Adds the solved challenge (its challenge text, length bytes, valid
    /// until expires) to subject, hashed under the same key, so that Take
    /// accepts it once until its expiry.
    void HashChallenge(const char* secret, std::size_t secretLength, const char* challenge,
                       std::size_t length, int64_t expires, LimitSubject* subject) const;

    /// Counts a submission of subject at time now under rules when every rule
    /// leaves room for it (recording what it counted in *place, its token and
    /// challenge as accepted included); otherwise counts nothing and names
    /// the first rule that refused: the token first, then the challenge,
    /// address, client and list. With count false the rules are judged the
    /// same way and nothing is counted (a decoy takes no place).
    LimitVerdict Take(const LimitRules& rules, const LimitSubject& subject, int64_t now,
                      LimitPlace* place, bool count = true);

    /// Takes back what Take counted in place, when the windows it counted in
    /// are still the current ones, and forgets its token and challenge, so
    /// that the form may be sent again. Call it at most once for one place.
    /// Returns false when the storage failed.
    bool GiveBack(const LimitPlace& place);

  private:
    struct Slot {
        unsigned char hash[Guard::kHashSize];
        int64_t start;
        uint32_t count;
    };

    bool Rebuild();
    bool AddSingleUseSlots();
    bool HeaderIsTable(uint32_t version) const;
    bool WriteHeader();
    int64_t SlotOffset(uint32_t slot) const;
    bool ReadSlot(uint32_t slot, Slot* out);
    bool WriteSlot(uint32_t slot, const Slot& value);
    // Reads the bucket of hash in the table of slots slots from slot base
    // (bucketSlots slots into bytes); sets *first to its first slot.
    bool ReadBucket(uint32_t base, uint32_t slots, const unsigned char* hash, uint32_t* first,
                    unsigned char* bytes);
    // Finds where hash counts in the bucket of its table (first slot base,
    // slots slots); sets *slot and reads it into *value.
    bool FindSlot(uint32_t base, uint32_t slots, const unsigned char* hash, uint32_t window,
                  int64_t now, uint32_t* slot, Slot* value);
    // Finds where the single-use hash is, or would go (never the slot
    // taken, which another name of the same submission goes to): sets
    // *slot, and *used when a slot holds it with a time not passed at now.
    bool FindSingleUse(const unsigned char* hash, int64_t now, uint32_t taken, uint32_t* slot,
                       bool* used);
    // Forgets the single-use record in slot when it is still hash's, kept
    // until keptUntil.
    bool ForgetSingleUse(uint32_t slot, const unsigned char* hash, int64_t keptUntil);
    bool WriteSingleUse(uint32_t slot, const unsigned char* hash, int64_t keptUntil);
    // The key the names of the table are hashed under.
    void NameKey(const char* secret, std::size_t secretLength, unsigned char* key) const;

    LimitStorage& storage;
    LimitGeometry geometry;
    unsigned char header[kLimitHeaderSize];
};
