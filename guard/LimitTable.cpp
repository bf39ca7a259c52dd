#include "guard/LimitTable.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "guard/MailboxKey.h"

namespace {

constexpr unsigned char kMagic[8] = {'P', 'L', 'L', 'I', 'M', 'I', 'T', '1'};
constexpr uint32_t kVersion = 2;
// The format before single-use slots; upgraded in place.
constexpr uint32_t kFormatOne = 1;

// Header fields, by offset.
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kAddressSlotsAt = 12;
constexpr std::size_t kClientSlotsAt = 16;
constexpr std::size_t kBucketSlotsAt = 20;
constexpr std::size_t kFileKeyAt = 24;
constexpr std::size_t kListStartAt = 56;
constexpr std::size_t kListCountAt = 64;
constexpr std::size_t kSingleUseSlotsAt = 68;
// The list count ends at byte 68. Bytes 68 to 79 stay zero but are covered by the check, which
// itself fills bytes 80 to 95.
constexpr std::size_t kCheckedBytes = 80;
constexpr std::size_t kCheckAt = 80;

// A start further ahead than this is garbage or a clock set back.
constexpr int64_t kFutureAllowance = 60;

// The most slots one bucket may have: one bucket is read at once.
constexpr uint32_t kMaxBucketSlots = 64;

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void PutU32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void PutI64(unsigned char* at, int64_t value) {
    // Shifting the unsigned form gives the same bytes on any compiler; -1 becomes eight bytes of
    // 0xFF.
    auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

uint32_t GetU32(const unsigned char* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

int64_t GetI64(const unsigned char* at) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | at[i];
    }
    return static_cast<int64_t>(bits);
}

void ComputeCheck(const unsigned char* header, unsigned char* out) {
    Guard::KeyedHash(nullptr, 0, header, kCheckedBytes, out, Guard::kHashSize);
}

// Whether a window that opened at start is still open at now.
bool IsOpen(int64_t start, uint32_t count, uint32_t window, int64_t now) {
    // Written so that no start, however wild, overflows.
    return count > 0 && start <= now + kFutureAllowance &&
           start > now - static_cast<int64_t>(window);
}

bool IsValidGeometry(const LimitGeometry& g) {
    return g.bucketSlots >= 1 && g.bucketSlots <= kMaxBucketSlots && g.addressSlots > 0 &&
           g.clientSlots > 0 && g.addressSlots % g.bucketSlots == 0 &&
           g.clientSlots % g.bucketSlots == 0 && g.singleUseSlots % g.bucketSlots == 0;
}

// The size of a file of format 1 (no single-use slots) of geometry.
int64_t FormatOneSize(const LimitGeometry& geometry) {
    LimitGeometry withoutSingleUse = geometry;
    withoutSingleUse.singleUseSlots = 0;
    return LimitFileSize(withoutSingleUse);
}

// No slot: the single-use name of a submission that goes unrecorded.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// Whether a single-use slot kept until keptUntil still holds its name at
// now. Written so that no time, however wild, overflows.
bool IsKept(int64_t keptUntil, int64_t now) {
    return keptUntil >= now && keptUntil - now <= kLongestSingleUse + kFutureAllowance;
}

// Writes zeros over [from, to) of storage, so that the bytes take their room
// on disk now: later requests never wait for the file system to find room
// (nor fail for the lack of it) in the middle of a count.
bool WriteZeros(LimitStorage& storage, int64_t from, int64_t to) {
    // Not const, so that it lies in .bss: a const array of zeros would be
    // 64 KB of the program file (.rodata). Only ever read.
    static unsigned char zeros[64 * 1024];
    for (int64_t at = from; at < to;) {
        auto length = static_cast<std::size_t>(
            std::min<int64_t>(static_cast<int64_t>(sizeof zeros), to - at));
        if (!storage.Write(at, zeros, length)) {
            return false;
        }
        at += static_cast<int64_t>(length);
    }
    return true;
}

}  // namespace

int64_t LimitFileSize(const LimitGeometry& geometry) {
    return static_cast<int64_t>(kLimitHeaderSize) +
           (static_cast<int64_t>(geometry.addressSlots) + geometry.clientSlots +
            geometry.singleUseSlots) *
               static_cast<int64_t>(kLimitSlotSize);
}

// Must follow the last change to the checked bytes; otherwise the next Open finds a mismatch and
// rebuilds the file, losing its counts.
void SealLimitHeader(unsigned char* header) {
    ComputeCheck(header, header + kCheckAt);
}

LimitTable::LimitTable(LimitStorage& where, const LimitGeometry& shape)
    : storage(where), geometry(shape), header{} {}

bool LimitTable::Open(bool* rebuilt) {
    *rebuilt = false;
    if (!IsValidGeometry(geometry)) {
        return false;
    }
    // Only what was read and found wrong is damage. A size or header that
    // cannot be read says nothing of the counts, which stay as they are.
    const int64_t size = storage.Size();
    if (size < 0) {
        return false;
    }
    const bool tableSize = size == LimitFileSize(geometry);
    const bool formatOneSize = size == FormatOneSize(geometry);
    if (tableSize || formatOneSize) {
        if (!storage.Read(0, header, sizeof header)) {
            return false;
        }
        if (tableSize && HeaderIsTable(kVersion)) {
            return true;
        }
        if (formatOneSize && HeaderIsTable(kFormatOne)) {
            return AddSingleUseSlots();
        }
    }
    *rebuilt = true;
    return Rebuild();
}

bool LimitTable::HeaderIsTable(uint32_t version) const {
    unsigned char check[Guard::kHashSize];
    ComputeCheck(header, check);
    const uint32_t singleUseSlots = version == kFormatOne ? 0 : geometry.singleUseSlots;
    return std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
           GetU32(header + kVersionAt) == version &&
           GetU32(header + kAddressSlotsAt) == geometry.addressSlots &&
           GetU32(header + kClientSlotsAt) == geometry.clientSlots &&
           GetU32(header + kBucketSlotsAt) == geometry.bucketSlots &&
           GetU32(header + kSingleUseSlotsAt) == singleUseSlots &&
           std::memcmp(check, header + kCheckAt, sizeof check) == 0;
}

bool LimitTable::AddSingleUseSlots() {
    // The single-use slots go after the others: the counts stay where they are.
    const int64_t from = FormatOneSize(geometry);
    const int64_t to = LimitFileSize(geometry);
    if (!storage.Resize(to) || !WriteZeros(storage, from, to)) {
        return false;
    }
    PutU32(header + kVersionAt, kVersion);
    PutU32(header + kSingleUseSlotsAt, geometry.singleUseSlots);
    return WriteHeader();
}

bool LimitTable::Rebuild() {
    std::memset(header, 0, sizeof header);
    std::memcpy(header, kMagic, sizeof kMagic);
    PutU32(header + kVersionAt, kVersion);
    PutU32(header + kAddressSlotsAt, geometry.addressSlots);
    PutU32(header + kClientSlotsAt, geometry.clientSlots);
    PutU32(header + kBucketSlotsAt, geometry.bucketSlots);
    PutU32(header + kSingleUseSlotsAt, geometry.singleUseSlots);
    Guard::SecureRandomBytes(header + kFileKeyAt, Guard::kHashKeySize);
    // Emptying first makes every slot read as 0 (free) after the resize; the
    // zeros are then written out.
    if (!storage.Resize(0) || !storage.Resize(LimitFileSize(geometry)) ||
        !WriteZeros(storage, kLimitHeaderSize, LimitFileSize(geometry))) {
        return false;
    }
    return WriteHeader();
}

bool LimitTable::WriteHeader() {
    SealLimitHeader(header);
    return storage.Write(0, header, sizeof header);
}

void LimitTable::NameKey(const char* secret, std::size_t secretLength, unsigned char* key) const {
    // The names' key: the file key, and the list's secret when it has one.
    std::string keyInput("porchlight-limits");
    keyInput.push_back('\0');
    keyInput.append(secret, secretLength);
    Guard::KeyedHash(header + kFileKeyAt, Guard::kHashKeySize, keyInput.data(), keyInput.size(),
                     key, Guard::kHashKeySize);
}

void LimitTable::HashSubject(const char* secret, std::size_t secretLength, const char* address,
                             bool subscribe, const unsigned char* clientBytes,
                             std::size_t clientLength, LimitSubject* subject) const {
    unsigned char key[Guard::kHashKeySize];
    NameKey(secret, secretLength, key);

    std::string name("address");
    name.push_back('\0');
    name.push_back(subscribe ? 'r' : 'd');
    name += MailboxKey(address);
    Guard::KeyedHash(key, sizeof key, name.data(), name.size(), subject->address, Guard::kHashSize);

    name.assign("client");
    name.push_back('\0');
    name.append(reinterpret_cast<const char*>(clientBytes), clientLength);
    Guard::KeyedHash(key, sizeof key, name.data(), name.size(), subject->client, Guard::kHashSize);
}

void LimitTable::HashToken(const char* secret, std::size_t secretLength, const char* token,
                           int64_t issued, LimitSubject* subject) const {
    unsigned char key[Guard::kHashKeySize];
    NameKey(secret, secretLength, key);
    // "token" and "challenge" share the single-use slots; the word and its
    // 0 byte keep the two kinds of names apart.
    std::string name("token");
    name.push_back('\0');
    name += token;
    Guard::KeyedHash(key, sizeof key, name.data(), name.size(), subject->token, Guard::kHashSize);
    subject->hasToken = true;
    subject->tokenIssued = issued;
}

void LimitTable::HashChallenge(const char* secret, std::size_t secretLength, const char* challenge,
                               std::size_t length, int64_t expires, LimitSubject* subject) const {
    unsigned char key[Guard::kHashKeySize];
    NameKey(secret, secretLength, key);
    std::string name("challenge");
    name.push_back('\0');
    name.append(challenge, length);
    Guard::KeyedHash(key, sizeof key, name.data(), name.size(), subject->challenge,
                     Guard::kHashSize);
    subject->hasChallenge = true;
    subject->challengeExpires = expires;
}

// Slot numbers run through both ranges: 0 up to addressSlots for addresses, then on for clients.
int64_t LimitTable::SlotOffset(uint32_t slot) const {
    return static_cast<int64_t>(kLimitHeaderSize) +
           static_cast<int64_t>(slot) * static_cast<int64_t>(kLimitSlotSize);
}

// A slot holds the hash in bytes 0 to 15, the start in 16 to 23 and the count in 24 to 27.
// Anything after that is written as zero and not read.
bool LimitTable::ReadSlot(uint32_t slot, Slot* out) {
    unsigned char bytes[kLimitSlotSize];
    if (!storage.Read(SlotOffset(slot), bytes, sizeof bytes)) {
        return false;
    }
    std::memcpy(out->hash, bytes, Guard::kHashSize);
    out->start = GetI64(bytes + 16);
    out->count = GetU32(bytes + 24);
    return true;
}

bool LimitTable::WriteSlot(uint32_t slot, const Slot& value) {
    unsigned char bytes[kLimitSlotSize] = {};
    std::memcpy(bytes, value.hash, Guard::kHashSize);
    PutI64(bytes + 16, value.start);
    PutU32(bytes + 24, value.count);
    return storage.Write(SlotOffset(slot), bytes, sizeof bytes);
}

bool LimitTable::ReadBucket(uint32_t base, uint32_t slots, const unsigned char* hash,
                            uint32_t* first, unsigned char* bytes) {
    uint64_t spread = 0;
    for (int i = 7; i >= 0; --i) {
        spread = (spread << 8) | hash[i];
    }
    uint32_t buckets = slots / geometry.bucketSlots;
    *first = base + static_cast<uint32_t>(spread % buckets) * geometry.bucketSlots;
    return storage.Read(SlotOffset(*first), bytes, geometry.bucketSlots * kLimitSlotSize);
}

bool LimitTable::FindSlot(uint32_t base, uint32_t slots, const unsigned char* hash, uint32_t window,
                          int64_t now, uint32_t* slot, Slot* value) {
    uint32_t first = 0;
    unsigned char bytes[kMaxBucketSlots * kLimitSlotSize];
    if (!ReadBucket(base, slots, hash, &first, bytes)) {
        return false;
    }
    // The name's own slot; else the first one whose window is over; else
    // the one whose window opened longest ago.
    int32_t own = -1;
    int32_t free = -1;
    int32_t oldest = 0;
    int64_t oldestStart = 0;
    for (uint32_t i = 0; i < geometry.bucketSlots; ++i) {
        const unsigned char* at = bytes + i * kLimitSlotSize;
        int64_t start = GetI64(at + 16);
        uint32_t count = GetU32(at + 24);
        if (std::memcmp(at, hash, Guard::kHashSize) == 0) {
            own = static_cast<int32_t>(i);
            break;
        }
        if (free < 0 && !IsOpen(start, count, window, now)) {
            free = static_cast<int32_t>(i);
        }
        if (i == 0 || start < oldestStart) {
            oldest = static_cast<int32_t>(i);
            oldestStart = start;
        }
    }
    int32_t chosen = own >= 0 ? own : (free >= 0 ? free : oldest);
    const unsigned char* at = bytes + static_cast<uint32_t>(chosen) * kLimitSlotSize;
    *slot = first + static_cast<uint32_t>(chosen);
    std::memcpy(value->hash, hash, Guard::kHashSize);
    if (own >= 0 && IsOpen(GetI64(at + 16), GetU32(at + 24), window, now)) {
        value->start = GetI64(at + 16);
        value->count = GetU32(at + 24);
    } else {
        // A new window for this name, in a slot it now owns.
        value->start = now;
        value->count = 0;
    }
    return true;
}

bool LimitTable::FindSingleUse(const unsigned char* hash, int64_t now, uint32_t taken,
                               uint32_t* slot, bool* used) {
    uint32_t first = 0;
    unsigned char bytes[kMaxBucketSlots * kLimitSlotSize];
    if (!ReadBucket(geometry.addressSlots + geometry.clientSlots, geometry.singleUseSlots, hash,
                    &first, bytes)) {
        return false;
    }
    // The name's own slot; else the first one whose time has passed; else
    // the one whose time ends first.
    int32_t own = -1;
    int32_t free = -1;
    int32_t soonest = -1;
    int64_t soonestEnd = 0;
    for (uint32_t i = 0; i < geometry.bucketSlots; ++i) {
        const unsigned char* at = bytes + i * kLimitSlotSize;
        const int64_t keptUntil = GetI64(at + 16);
        const bool kept = IsKept(keptUntil, now);
        if (std::memcmp(at, hash, Guard::kHashSize) == 0) {
            own = static_cast<int32_t>(i);
            *used = kept;
            break;
        }
        if (first + i == taken) {
            continue;
        }
        if (free < 0 && !kept) {
            free = static_cast<int32_t>(i);
        }
        if (soonest < 0 || keptUntil < soonestEnd) {
            soonest = static_cast<int32_t>(i);
            soonestEnd = keptUntil;
        }
    }
    if (own < 0 && free < 0 && soonest < 0) {
        // A bucket of one slot, already taken: the second name goes unrecorded
        // rather than push out the first.
        *used = false;
        *slot = kNoSlot;
        return true;
    }
    if (own < 0) {
        *used = false;
    }
    *slot = first + static_cast<uint32_t>(own >= 0 ? own : (free >= 0 ? free : soonest));
    return true;
}

bool LimitTable::WriteSingleUse(uint32_t slot, const unsigned char* hash, int64_t keptUntil) {
    unsigned char bytes[kLimitSlotSize] = {};
    if (hash != nullptr) {
        std::memcpy(bytes, hash, Guard::kHashSize);
        PutI64(bytes + 16, keptUntil);
    }
    return storage.Write(SlotOffset(slot), bytes, sizeof bytes);
}

bool LimitTable::ForgetSingleUse(uint32_t slot, const unsigned char* hash, int64_t keptUntil) {
    unsigned char bytes[kLimitSlotSize];
    if (!storage.Read(SlotOffset(slot), bytes, sizeof bytes)) {
        return false;
    }
    // Only the record this submission wrote is forgotten.
    if (std::memcmp(bytes, hash, Guard::kHashSize) == 0 && GetI64(bytes + 16) == keptUntil) {
        return WriteSingleUse(slot, nullptr, 0);
    }
    return true;
}

LimitVerdict LimitTable::Take(const LimitRules& rules, const LimitSubject& subject, int64_t now,
                              LimitPlace* place, bool count) {
    *place = LimitPlace{};
    // A token is accepted once while it is young enough to be accepted at
    // all: it is kept until its issue time and tokenmaxage.
    bool recordToken = subject.hasToken && geometry.singleUseSlots > 0;
    uint32_t tokenSlot = kNoSlot;
    const int64_t tokenKeptUntil = subject.tokenIssued + static_cast<int64_t>(rules.tokenMaxAge);
    if (recordToken) {
        bool used = false;
        if (!FindSingleUse(subject.token, now, kNoSlot, &tokenSlot, &used)) {
            return LimitVerdict::Broken;
        }
        if (used) {
            return LimitVerdict::TokenUsed;
        }
    }
    // A solved challenge likewise, until its expiry; never in the slot the
    // token goes to.
    bool recordChallenge = subject.hasChallenge && geometry.singleUseSlots > 0;
    uint32_t challengeSlot = kNoSlot;
    if (recordChallenge) {
        bool used = false;
        if (!FindSingleUse(subject.challenge, now, tokenSlot, &challengeSlot, &used)) {
            return LimitVerdict::Broken;
        }
        if (used) {
            return LimitVerdict::ChallengeUsed;
        }
        recordChallenge = challengeSlot != kNoSlot;
    }
    uint32_t addressSlot = 0;
    Slot address{};
    if (!FindSlot(0, geometry.addressSlots, subject.address, rules.addressWindow, now, &addressSlot,
                  &address)) {
        return LimitVerdict::Broken;
    }
    if (address.count >= 1) {
        return LimitVerdict::Address;
    }
    uint32_t clientSlot = 0;
    Slot client{};
    if (!FindSlot(geometry.addressSlots, geometry.clientSlots, subject.client, rules.clientWindow,
                  now, &clientSlot, &client)) {
        return LimitVerdict::Broken;
    }
    if (client.count >= rules.clientLimit) {
        return LimitVerdict::Client;
    }
    int64_t listStart = GetI64(header + kListStartAt);
    uint32_t listCount = GetU32(header + kListCountAt);
    if (rules.listLimit > 0) {
        if (!IsOpen(listStart, listCount, rules.listWindow, now)) {
            listStart = now;
            listCount = 0;
        }
        if (listCount >= rules.listLimit) {
            return LimitVerdict::List;
        }
    }

    if (!count) {
        return LimitVerdict::Admitted;  // judged only: nothing is written
    }
    address.count += 1;
    client.count += 1;
    if (!WriteSlot(addressSlot, address) || !WriteSlot(clientSlot, client) ||
        (recordToken && !WriteSingleUse(tokenSlot, subject.token, tokenKeptUntil)) ||
        (recordChallenge &&
         !WriteSingleUse(challengeSlot, subject.challenge, subject.challengeExpires))) {
        return LimitVerdict::Broken;
    }
    place->taken = true;
    place->tokenTaken = recordToken;
    place->tokenSlot = tokenSlot;
    place->tokenKeptUntil = tokenKeptUntil;
    place->challengeTaken = recordChallenge;
    place->challengeSlot = challengeSlot;
    place->subject = subject;
    place->addressSlot = addressSlot;
    place->addressStart = address.start;
    place->clientSlot = clientSlot;
    place->clientStart = client.start;
    if (rules.listLimit > 0) {
        PutI64(header + kListStartAt, listStart);
        PutU32(header + kListCountAt, listCount + 1);
        if (!WriteHeader()) {
            return LimitVerdict::Broken;
        }
        place->listTaken = true;
        place->listStart = listStart;
    }
    return LimitVerdict::Admitted;
}

bool LimitTable::GiveBack(const LimitPlace& place) {
    if (!place.taken) {
        return true;
    }
    struct Counted {
        uint32_t slot;
        const unsigned char* hash;
        int64_t start;
    };
    const Counted counted[] = {{place.addressSlot, place.subject.address, place.addressStart},
                               {place.clientSlot, place.subject.client, place.clientStart}};
    for (const Counted& c : counted) {
        Slot slot{};
        if (!ReadSlot(c.slot, &slot)) {
            return false;
        }
        // Another submission may have reused the slot since; then the count
        // this one went into is gone already.
        if (std::memcmp(slot.hash, c.hash, Guard::kHashSize) == 0 && slot.start == c.start &&
            slot.count > 0) {
            slot.count -= 1;
            if (!WriteSlot(c.slot, slot)) {
                return false;
            }
        }
    }
    if (place.tokenTaken &&
        !ForgetSingleUse(place.tokenSlot, place.subject.token, place.tokenKeptUntil)) {
        return false;
    }
    if (place.challengeTaken && !ForgetSingleUse(place.challengeSlot, place.subject.challenge,
                                                 place.subject.challengeExpires)) {
        return false;
    }
    if (place.listTaken && GetI64(header + kListStartAt) == place.listStart) {
        uint32_t listCount = GetU32(header + kListCountAt);
        if (listCount > 0) {
            PutU32(header + kListCountAt, listCount - 1);
            return WriteHeader();
        }
    }
    return true;
}
