// State files of any bytes, read and used by the limits' table. The first
// input byte chooses whether the header is given a valid magic, geometry and
// check (so that the slots' bytes are read as they stand) or left as it is;
// the rest is the file. Whatever the bytes, the table opens, ends at its
// fixed size, and never admits one address twice in a window, nor one form
// token or one solved challenge twice while it is kept.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "guard/LimitTable.h"

namespace {

class MemoryStorage : public LimitStorage {
  public:
    std::vector<unsigned char> bytes;
    int64_t Size() override { return static_cast<int64_t>(bytes.size()); }
    bool Read(int64_t offset, void* buffer, std::size_t length) override {
        if (offset < 0 || static_cast<std::size_t>(offset) + length > bytes.size()) {
            return false;
        }
        std::memcpy(buffer, bytes.data() + offset, length);
        return true;
    }
    bool Write(int64_t offset, const void* buffer, std::size_t length) override {
        if (offset < 0 || static_cast<std::size_t>(offset) + length > bytes.size()) {
            return false;
        }
        std::memcpy(bytes.data() + offset, buffer, length);
        return true;
    }
    bool Resize(int64_t size) override {
        bytes.resize(static_cast<std::size_t>(size), 0);
        return true;
    }
};

// Small enough that inputs cover every slot.
constexpr LimitGeometry kGeometry{16, 8, 4, 8};

void PutU32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    MemoryStorage storage;
    storage.bytes.assign(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        storage.bytes.resize(static_cast<std::size_t>(LimitFileSize(kGeometry)), 0);
        unsigned char* header = storage.bytes.data();
        std::memcpy(header, "PLLIMIT1", 8);
        PutU32(header + 8, 2);
        PutU32(header + 12, kGeometry.addressSlots);
        PutU32(header + 16, kGeometry.clientSlots);
        PutU32(header + 20, kGeometry.bucketSlots);
        PutU32(header + 68, kGeometry.singleUseSlots);
        SealLimitHeader(header);
    }
    const int64_t now = 1700000000 + (data[0] >> 1) * 997;
    LimitRules rules{3600, 1u + (data[0] >> 5u), 600, (data[0] >> 3u) & 3u, 60};
    rules.tokenMaxAge = 7200;
    const unsigned char clients[3][4] = {{10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}};
    const char* addresses[3] = {"a@example.net", "b@example.net", "c@example.net"};

    for (int round = 0; round < 3; ++round) {
        LimitTable table(storage, kGeometry);
        bool rebuilt = false;
        FUZZ_CHECK(table.Open(&rebuilt));
        FUZZ_CHECK(storage.Size() == LimitFileSize(kGeometry));
        LimitSubject subject{};
        table.HashSubject("", 0, addresses[round], true, clients[round], 4, &subject);
        table.HashToken("", 0, addresses[round], now, &subject);
        LimitPlace place;
        LimitVerdict first = table.Take(rules, subject, now, &place);
        FUZZ_CHECK(first != LimitVerdict::Broken);
        if (first == LimitVerdict::Admitted) {
            LimitPlace again;
            FUZZ_CHECK(table.Take(rules, subject, now, &again) == LimitVerdict::TokenUsed);
            LimitSubject withoutToken = subject;
            withoutToken.hasToken = false;
            FUZZ_CHECK(table.Take(rules, withoutToken, now, &again) == LimitVerdict::Address);
            if (round == 1) {
                FUZZ_CHECK(table.GiveBack(place));
            }
        }
        // The file's bytes may already hold the name (the fuzzer learns a
        // hash from the comparison); either way, once spent it stays spent,
        // and a token of the same text is another name.
        LimitSubject solver{};
        table.HashSubject("", 0, addresses[round], false, clients[round], 4, &solver);
        table.HashChallenge("", 0, addresses[round], 13, now + 600, &solver);
        FUZZ_CHECK(std::memcmp(solver.challenge, subject.token, Guard::kHashSize) != 0);
        LimitRules open = rules;
        open.clientLimit = 0xffffffffu;
        open.listLimit = 0;
        LimitPlace spent;
        LimitVerdict solved = table.Take(open, solver, now, &spent);
        FUZZ_CHECK(solved != LimitVerdict::Broken);
        if (solved == LimitVerdict::Admitted) {
            LimitPlace again;
            LimitSubject other = solver;
            table.HashSubject("", 0, "z@example.net", false, clients[round], 4, &other);
            table.HashChallenge("", 0, addresses[round], 13, now + 600, &other);
            FUZZ_CHECK(table.Take(open, other, now, &again) == LimitVerdict::ChallengeUsed);
        }
        FUZZ_CHECK(storage.Size() == LimitFileSize(kGeometry));
    }
    return 0;
}
