#pragma once

#include <cstddef>
#include <cstdint>

#include "guard/KeyedHash.h"

// The counts behind the submission limits of one list, kept in a file of a
// size fixed by its geometry, whatever the traffic. Callers hold the file's
// lock across Open and Take (or Open and GiveBack).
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
//   then single-use slots, 32 bytes each (Spend)
//     0  16  keyed hash of the name (a solved challenge)
//    16   8  expiry, seconds since 1970 UTC; passed, the slot is free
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
// submission and lasts the rule's window seconds.
//
// A file of the wrong size, with a bad magic, version, geometry or check, is
// rebuilt empty with a fresh key. A slot whose start lies in the future by
// more than a minute (garbage, or a clock set back) counts as free.
//
// A single-use name (Spend) is kept until its expiry in a bucket chosen by
// its hash like the others; a new name takes the bucket's first slot whose
// expiry has passed, else the one that expires first. So a name can be
// forgotten before its expiry only when more names than a bucket holds
// (8 of 16,384 slots) are alive at once in that bucket: with up to about
// 4,000 alive in the whole table that does not happen.

/// How many slots a state file holds; its size follows from them.
struct LimitGeometry {
    uint32_t addressSlots;    // multiple of bucketSlots
    uint32_t clientSlots;     // multiple of bucketSlots
    uint32_t bucketSlots;     // 1 or more
    uint32_t singleUseSlots;  // multiple of bucketSlots
};

/// The geometry of every list's state file: 3.5 MiB and 128 bytes. Room for
/// 65,536 addresses, 32,768 clients and 16,384 single-use names at once.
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
    uint32_t addressWindow;  // the same address and action once per this many seconds
    uint32_t clientLimit;    // at most this many submissions per client ...
    uint32_t clientWindow;   // ... per this many seconds
    uint32_t listLimit;      // at most this many submissions to the list (0: no limit) ...
    uint32_t listWindow;     // ... per this many seconds
};

/// The hashed names of one submission.
struct LimitSubject {
    unsigned char address[Guard::kHashSize];
    unsigned char client[Guard::kHashSize];
};

/// The outcome of LimitTable::Take.
enum class LimitVerdict {
    Admitted,  ///< counted; the submission may go ahead
    Address,   ///< the address and action were already sent in their window
    Client,    ///< the client has used up its submissions for its window
    List,      ///< the list has used up its submissions for its window
    Broken,    ///< the storage failed; nothing could be counted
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
};

/// The outcome of LimitTable::Spend.
enum class SpendVerdict {
    Fresh,   ///< not used before; now recorded until its expiry
    Spent,   ///< recorded already and not expired: used before
    Broken,  ///< the storage failed; nothing could be told
};

/// Seals a header (kLimitHeaderSize bytes) after its first 80 bytes changed:
/// writes the check. For tools and fuzzing that make headers by hand.
void SealLimitHeader(unsigned char* header);

class LimitTable {
  public:
    /// storage must outlive the table.
    LimitTable(LimitStorage& storage, const LimitGeometry& geometry);

    /// Reads the header; rebuilds the storage empty when it does not hold a
    /// table of this geometry. Sets *rebuilt accordingly. Returns false when
    /// the storage cannot be read or rebuilt.
    bool Open(bool* rebuilt);

    /// The hashed names of a submission of address (for subscribe or not)
    /// from the client named by clientBytes, under the open file's key and
    /// secret (secretLength bytes; 0 when the list has none). The address
    /// counts without regard to ASCII letter case.
    void HashSubject(const char* secret, std::size_t secretLength, const char* address,
                     bool subscribe, const unsigned char* clientBytes, std::size_t clientLength,
                     LimitSubject* subject) const;

    /// Counts a submission of subject at time now under rules when every rule
    /// leaves room for it (recording what it counted in *place); otherwise
    /// counts nothing and names the first rule that refused.
    LimitVerdict Take(const LimitRules& rules, const LimitSubject& subject, int64_t now,
                      LimitPlace* place);

    /// Takes back what Take counted in place, when the windows it counted in
    /// are still the current ones. Call it at most once for one place.
    /// Returns false when the storage failed.
    bool GiveBack(const LimitPlace& place);

    /// The hashed name of something that may be used once (name, length
    /// bytes), under the open file's key and secret (secretLength bytes; 0
    /// when the list has none).
    void HashSingleUse(const char* secret, std::size_t secretLength, const void* name,
                       std::size_t length, unsigned char* out) const;

    /// Records hash (kHashSize bytes, from HashSingleUse) as used until
    /// expires, unless it is recorded already with an expiry not passed at
    /// now.
    SpendVerdict Spend(const unsigned char* hash, int64_t expires, int64_t now);

  private:
    struct Slot {
        unsigned char hash[Guard::kHashSize];
        int64_t start;
        uint32_t count;
    };

    bool Rebuild();
    bool WriteHeader();
    int64_t SlotOffset(uint32_t slot) const;
    bool ReadSlot(uint32_t slot, Slot* out);
    bool WriteSlot(uint32_t slot, const Slot& value);
    // Finds where hash counts in the bucket of its table (first slot base,
    // slots slots); sets *slot and reads it into *value.
    bool FindSlot(uint32_t base, uint32_t slots, const unsigned char* hash, uint32_t window,
                  int64_t now, uint32_t* slot, Slot* value);

    LimitStorage& storage;
    LimitGeometry geometry;
    unsigned char header[kLimitHeaderSize];
};
