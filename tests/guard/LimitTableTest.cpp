#include "guard/LimitTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class MemoryStorage : public LimitStorage {
  public:
    std::vector<unsigned char> bytes;
    bool failing = false;      // every call fails
    bool sizeFails = false;    // the size cannot be told (EIO on fstat)
    int64_t readFailsAt = -1;  // a read of a range holding this offset fails (EIO)

    int64_t Size() override {
        return failing || sizeFails ? -1 : static_cast<int64_t>(bytes.size());
    }
    bool Read(int64_t offset, void* buffer, std::size_t length) override {
        if (failing || offset < 0 || static_cast<std::size_t>(offset) + length > bytes.size()) {
            return false;
        }
        if (readFailsAt >= offset && readFailsAt < offset + static_cast<int64_t>(length)) {
            return false;
        }
        std::memcpy(buffer, bytes.data() + offset, length);
        return true;
    }
    bool Write(int64_t offset, const void* buffer, std::size_t length) override {
        if (failing || offset < 0 || static_cast<std::size_t>(offset) + length > bytes.size()) {
            return false;
        }
        std::memcpy(bytes.data() + offset, buffer, length);
        return true;
    }
    bool Resize(int64_t size) override {
        if (failing) {
            return false;
        }
        bytes.resize(static_cast<std::size_t>(size), 0);
        return true;
    }
};

constexpr int64_t kNow = 1700000000;
const LimitRules kRules{3600, 10, 3600, 0, 3600};
const unsigned char kClientA[4] = {192, 0, 2, 1};
const unsigned char kClientB[4] = {192, 0, 2, 2};

class LimitTableTest : public ::testing::Test {
  protected:
    MemoryStorage storage;

    // Opens a table on the storage and counts one submission, with a form
    // token (issued at kNow) when token is not empty.
    LimitVerdict Submit(const std::string& address, const unsigned char* client,
                        const LimitRules& rules = kRules, int64_t now = kNow, bool subscribe = true,
                        LimitPlace* place = nullptr, const LimitGeometry& geometry = kLimitGeometry,
                        const std::string& token = "") {
        LimitTable table(storage, geometry);
        bool rebuilt = false;
        if (!table.Open(&rebuilt)) {
            return LimitVerdict::Broken;
        }
        LimitSubject subject{};
        table.HashSubject("", 0, address.c_str(), subscribe, client, 4, &subject);
        if (!token.empty()) {
            table.HashToken("", 0, token.c_str(), kNow, &subject);
        }
        LimitPlace own;
        return table.Take(rules, subject, now, place != nullptr ? place : &own);
    }

    bool GiveBack(const LimitPlace& place) {
        // Opens with the standard geometry, so the place must come from a Submit that used the
        // same one.
        LimitTable table(storage, kLimitGeometry);
        bool rebuilt = false;
        return table.Open(&rebuilt) && table.GiveBack(place);
    }
};

TEST_F(LimitTableTest, BuildsAFileOfFixedSizeOnce) {
    LimitTable table(storage, kLimitGeometry);
    bool rebuilt = false;
    ASSERT_TRUE(table.Open(&rebuilt));
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(storage.bytes.size(), 3u * 1024 * 1024 + 512u * 1024 + 128);
    EXPECT_LE(LimitFileSize(kLimitGeometry), 4 * 1024 * 1024);
    LimitTable again(storage, kLimitGeometry);
    ASSERT_TRUE(again.Open(&rebuilt));
    EXPECT_FALSE(rebuilt);
}

TEST_F(LimitTableTest, AnAddressAndActionOncePerWindow) {
    EXPECT_EQ(Submit("victim@example.net", kClientA), LimitVerdict::Admitted);
    EXPECT_EQ(Submit("victim@example.net", kClientB), LimitVerdict::Address);
    EXPECT_EQ(Submit("Victim@EXAMPLE.net", kClientB), LimitVerdict::Address);
    EXPECT_EQ(Submit("victim+1@example.net", kClientB), LimitVerdict::Address);
    EXPECT_EQ(Submit("VICTIM+news@Example.Net", kClientB), LimitVerdict::Address);
    EXPECT_EQ(Submit("victim1@example.net", kClientB), LimitVerdict::Admitted);
    EXPECT_EQ(Submit("victim@example.net", kClientB, kRules, kNow + 3599), LimitVerdict::Address);
    // The other action is counted apart.
    EXPECT_EQ(Submit("victim@example.net", kClientB, kRules, kNow, false), LimitVerdict::Admitted);
    EXPECT_EQ(Submit("victim@example.net", kClientB, kRules, kNow + 3600), LimitVerdict::Admitted);
}

TEST_F(LimitTableTest, AClientUpToItsLimitPerWindow) {
    int admitted = 0;
    // Every address is new, so only the client limit can refuse: the first 10 of the 50 pass.
    for (int i = 0; i < 50; ++i) {
        if (Submit("user" + std::to_string(i) + "@example.net", kClientA) ==
            LimitVerdict::Admitted) {
            ++admitted;
        }
    }
    EXPECT_EQ(admitted, 10);
    EXPECT_EQ(Submit("other@example.net", kClientA), LimitVerdict::Client);
    EXPECT_EQ(Submit("other@example.net", kClientB), LimitVerdict::Admitted);
    EXPECT_EQ(Submit("later@example.net", kClientA, kRules, kNow + 3600), LimitVerdict::Admitted);
}

TEST_F(LimitTableTest, RefusalsUseNoRoom) {
    // Nine refusals of one address leave the client nine more submissions.
    ASSERT_EQ(Submit("same@example.net", kClientA), LimitVerdict::Admitted);
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(Submit("same@example.net", kClientA), LimitVerdict::Address);
    }
    // The limit is 10 and one submission was admitted, so 9 remain. If the nine refusals had
    // counted, the client would already be at 10 and none would pass.
    int admitted = 0;
    for (int i = 0; i < 20; ++i) {
        admitted +=
            Submit("u" + std::to_string(i) + "@example.net", kClientA) == LimitVerdict::Admitted;
    }
    EXPECT_EQ(admitted, 9);
}

TEST_F(LimitTableTest, TheListUpToItsLimitPerWindow) {
    LimitRules rules = kRules;
    rules.listLimit = 3;
    // Shorter than the 3600-second address and client windows, so that at kNow + 60 only the
    // list's window has closed.
    rules.listWindow = 60;
    const unsigned char clients[5][4] = {
        {10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}, {10, 0, 0, 4}};
    int admitted = 0;
    for (int i = 0; i < 4; ++i) {
        admitted += Submit("u" + std::to_string(i) + "@example.net", clients[i], rules) ==
                    LimitVerdict::Admitted;
    }
    EXPECT_EQ(admitted, 3);
    EXPECT_EQ(Submit("x@example.net", clients[3], rules), LimitVerdict::List);
    EXPECT_EQ(Submit("x@example.net", clients[3], rules, kNow + 60), LimitVerdict::Admitted);
}

TEST_F(LimitTableTest, GivingBackMakesRoomAgain) {
    LimitRules rules = kRules;
    // With limits of one, a single count left behind in any of the tables would refuse the
    // submission after the give-back.
    rules.clientLimit = 1;
    rules.listLimit = 1;
    LimitPlace place;
    ASSERT_EQ(Submit("a@example.net", kClientA, rules, kNow, true, &place), LimitVerdict::Admitted);
    // The client and list limits are reached as well, but the address is reported first.
    ASSERT_EQ(Submit("a@example.net", kClientA, rules), LimitVerdict::Address);
    ASSERT_TRUE(GiveBack(place));
    EXPECT_EQ(Submit("a@example.net", kClientA, rules), LimitVerdict::Admitted);
    // New address and new client, so the list limit is the only one left to refuse it.
    EXPECT_EQ(Submit("b@example.net", kClientB, rules), LimitVerdict::List);
}

TEST_F(LimitTableTest, AGiveBackLeavesALaterWindowAlone) {
    LimitRules rules = kRules;
    rules.clientLimit = 1;
    rules.listLimit = 1;
    LimitPlace place;
    ASSERT_EQ(Submit("a@example.net", kClientA, rules, kNow, true, &place), LimitVerdict::Admitted);
    // The windows closed and opened again for another submission.
    ASSERT_EQ(Submit("a@example.net", kClientA, rules, kNow + 3600), LimitVerdict::Admitted);
    // The place belongs to windows that started at kNow, and those have since been replaced by
    // windows starting at kNow + 3600. The call still succeeds, but must not lower the newer
    // counts.
    ASSERT_TRUE(GiveBack(place));
    // The three checks show that each kind of count is still standing. They also fix the order of
    // verdicts: address before client, and client before list.
    EXPECT_EQ(Submit("a@example.net", kClientB, rules, kNow + 3601), LimitVerdict::Address);
    EXPECT_EQ(Submit("b@example.net", kClientA, rules, kNow + 3601), LimitVerdict::Client);
    EXPECT_EQ(Submit("c@example.net", kClientB, rules, kNow + 3601), LimitVerdict::List);
}

TEST_F(LimitTableTest, HoldsNoNameInTheClear) {
    ASSERT_EQ(Submit("victim@example.net", kClientA), LimitVerdict::Admitted);
    // Built from the whole range, so zero bytes do not end the string and find searches all of the
    // storage.
    std::string all(storage.bytes.begin(), storage.bytes.end());
    EXPECT_EQ(all.find("victim"), std::string::npos);
    EXPECT_EQ(all.find("example"), std::string::npos);
    EXPECT_EQ(all.find(std::string(reinterpret_cast<const char*>(kClientA), 4)), std::string::npos);
}

TEST_F(LimitTableTest, DamagedFilesAreRebuilt) {
    ASSERT_EQ(Submit("victim@example.net", kClientA), LimitVerdict::Admitted);
    const std::vector<unsigned char> good = storage.bytes;
    struct Damage {
        const char* why;
        void (*apply)(std::vector<unsigned char>&);
    } damages[] = {
        {"truncated", [](std::vector<unsigned char>& b) { b.resize(b.size() / 2); }},
        {"empty", [](std::vector<unsigned char>& b) { b.clear(); }},
        {"one byte longer", [](std::vector<unsigned char>& b) { b.push_back(0); }},
        {"magic", [](std::vector<unsigned char>& b) { b[0] = 'X'; }},
        {"list count", [](std::vector<unsigned char>& b) { b[64] ^= 1; }},
        {"single-use slots", [](std::vector<unsigned char>& b) { b[68] ^= 1; }},
        {"garbage",
         [](std::vector<unsigned char>& b) {
             for (std::size_t i = 0; i < b.size(); ++i) {
                 b[i] = static_cast<unsigned char>(i * 131 + 7);
             }
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.why);
        storage.bytes = good;
        d.apply(storage.bytes);
        LimitTable table(storage, kLimitGeometry);
        bool rebuilt = false;
        ASSERT_TRUE(table.Open(&rebuilt));
        EXPECT_TRUE(rebuilt);
        EXPECT_EQ(static_cast<int64_t>(storage.bytes.size()), LimitFileSize(kLimitGeometry));
        // Rebuilt empty: the address counts anew.
        EXPECT_EQ(Submit("victim@example.net", kClientA), LimitVerdict::Admitted);
    }
}

TEST_F(LimitTableTest, SizeStaysFixedUnderManyAddresses) {
    LimitRules rules = kRules;
    rules.clientLimit = 0xffffffffu;
    for (int i = 0; i < 100000; ++i) {
        // Time advances one second per 100 submissions, so the last one falls at kNow + 999. All
        // of them lie inside one 3600-second window, and later names have later or equal starts.
        ASSERT_EQ(Submit("u" + std::to_string(i) + "@example.net", kClientA, rules, kNow + i / 100),
                  LimitVerdict::Admitted);
    }
    EXPECT_EQ(static_cast<int64_t>(storage.bytes.size()), LimitFileSize(kLimitGeometry));
    // The most recent addresses are still remembered.
    EXPECT_EQ(Submit("u99999@example.net", kClientB, rules, kNow + 1000), LimitVerdict::Address);
}

TEST_F(LimitTableTest, AFullBucketForgetsItsOldestName) {
    const LimitGeometry tiny{2, 2, 2, 2};  // one bucket of two slots per table
    LimitRules rules = kRules;
    rules.clientLimit = 100;
    auto submit = [&](const char* address, int64_t now) {
        return Submit(address, kClientA, rules, now, true, nullptr, tiny);
    };
    ASSERT_EQ(submit("a@x", kNow), LimitVerdict::Admitted);
    ASSERT_EQ(submit("b@x", kNow + 1), LimitVerdict::Admitted);
    ASSERT_EQ(submit("c@x", kNow + 2), LimitVerdict::Admitted);  // "a" goes
    EXPECT_EQ(submit("b@x", kNow + 3), LimitVerdict::Address);
    EXPECT_EQ(submit("c@x", kNow + 3), LimitVerdict::Address);
    EXPECT_EQ(submit("a@x", kNow + 3), LimitVerdict::Admitted);
}

TEST_F(LimitTableTest, StartsFarInTheFutureCountAsFree) {
    // The stored start lies 100000 seconds ahead of the next call. If it stood, the address would
    // stay refused until the clock reached kNow + 103600.
    ASSERT_EQ(Submit("victim@example.net", kClientA, kRules, kNow + 100000),
              LimitVerdict::Admitted);
    // The clock went back a day: the window from "the future" does not stand.
    EXPECT_EQ(Submit("victim@example.net", kClientA, kRules, kNow), LimitVerdict::Admitted);
}

TEST_F(LimitTableTest, FailingStorageIsBroken) {
    // Size gives -1 and Resize fails too, so the table can be neither read nor built anew.
    storage.failing = true;
    EXPECT_EQ(Submit("victim@example.net", kClientA), LimitVerdict::Broken);
}

// A read that fails is no proof of damage: the file is left as it was, the
// submission is not counted (Broken), and once the storage reads again the
// counts are all there. Only a file read whole and found wrong is rebuilt.
TEST_F(LimitTableTest, AReadErrorIsNotDamage) {
    ASSERT_EQ(Submit("victim@example.net", kClientA), LimitVerdict::Admitted);
    const std::vector<unsigned char> counted = storage.bytes;
    struct Fault {
        const char* why;
        bool sizeFails;
        int64_t readFailsAt;
    } faults[] = {
        {"size", true, -1},
        {"header", false, 0},
        {"header's check", false, 90},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.why);
        storage.sizeFails = f.sizeFails;
        storage.readFailsAt = f.readFailsAt;
        LimitTable table(storage, kLimitGeometry);
        bool rebuilt = true;
        EXPECT_FALSE(table.Open(&rebuilt));
        EXPECT_FALSE(rebuilt);
        EXPECT_EQ(Submit("victim@example.net", kClientB), LimitVerdict::Broken);
        EXPECT_EQ(storage.bytes, counted);
        storage.sizeFails = false;
        storage.readFailsAt = -1;
        EXPECT_EQ(Submit("victim@example.net", kClientB), LimitVerdict::Address);
    }
    // The storage fails between the header and the slots.
    LimitTable table(storage, kLimitGeometry);
    bool rebuilt = false;
    ASSERT_TRUE(table.Open(&rebuilt));
    LimitSubject subject{};
    table.HashSubject("", 0, "other@example.net", true, kClientB, 4, &subject);
    storage.failing = true;
    LimitPlace place;
    EXPECT_EQ(table.Take(kRules, subject, kNow, &place), LimitVerdict::Broken);
    EXPECT_FALSE(place.taken);
    storage.failing = false;
    EXPECT_EQ(storage.bytes, counted);
}

// Judged only, a submission is refused or admitted as it would be, and
// nothing is counted.
TEST_F(LimitTableTest, JudgingCountsNothing) {
    LimitRules rules = kRules;
    rules.clientLimit = 1;
    ASSERT_EQ(Submit("taken@example.net", kClientA, rules), LimitVerdict::Admitted);
    const std::vector<unsigned char> counted = storage.bytes;
    LimitTable table(storage, kLimitGeometry);
    bool rebuilt = false;
    ASSERT_TRUE(table.Open(&rebuilt));
    auto judge = [&](const char* address, const unsigned char* client) {
        LimitSubject subject{};
        table.HashSubject("", 0, address, true, client, 4, &subject);
        LimitPlace place;
        LimitVerdict verdict = table.Take(rules, subject, kNow, &place, false);
        EXPECT_FALSE(place.taken);
        return verdict;
    };
    EXPECT_EQ(judge("taken@example.net", kClientB), LimitVerdict::Address);
    EXPECT_EQ(judge("new@example.net", kClientA), LimitVerdict::Client);
    EXPECT_EQ(judge("new@example.net", kClientB), LimitVerdict::Admitted);
    EXPECT_EQ(storage.bytes, counted);
    EXPECT_EQ(Submit("new@example.net", kClientB, rules), LimitVerdict::Admitted);
}

// A form token is accepted with one submission only, whatever its address
// and client, until it is too old; a mail that was not sent gives it back.
TEST_F(LimitTableTest, AFormTokenOnce) {
    LimitRules rules = kRules;
    rules.tokenMaxAge = 7200;
    LimitPlace place;
    ASSERT_EQ(Submit("a@example.net", kClientA, rules, kNow + 5, true, &place, kLimitGeometry,
                     "2.token-one"),
              LimitVerdict::Admitted);
    EXPECT_EQ(Submit("b@example.net", kClientB, rules, kNow + 6, true, nullptr, kLimitGeometry,
                     "2.token-one"),
              LimitVerdict::TokenUsed);
    EXPECT_EQ(Submit("b@example.net", kClientB, rules, kNow + 7200, false, nullptr, kLimitGeometry,
                     "2.token-one"),
              LimitVerdict::TokenUsed);
    EXPECT_EQ(Submit("b@example.net", kClientB, rules, kNow + 6, true, nullptr, kLimitGeometry,
                     "2.token-two"),
              LimitVerdict::Admitted);
    // A refusal by another rule leaves the token unused.
    EXPECT_EQ(Submit("a@example.net", kClientB, rules, kNow + 6, true, nullptr, kLimitGeometry,
                     "2.token-three"),
              LimitVerdict::Address);
    EXPECT_EQ(Submit("c@example.net", kClientB, rules, kNow + 6, true, nullptr, kLimitGeometry,
                     "2.token-three"),
              LimitVerdict::Admitted);
    // Past its age its slot is free (the token itself no longer verifies).
    EXPECT_EQ(Submit("d@example.net", kClientB, rules, kNow + 7201, true, nullptr, kLimitGeometry,
                     "2.token-one"),
              LimitVerdict::Admitted);
    // Given back, the first place and its token are free again.
    ASSERT_TRUE(GiveBack(place));
    EXPECT_EQ(Submit("a@example.net", kClientA, rules, kNow + 8, true, nullptr, kLimitGeometry,
                     "2.token-one"),
              LimitVerdict::Admitted);
}

// A file of format 1 (no single-use slots), read whole and valid, gets its
// single-use slots and keeps every count; it is not rebuilt.
TEST_F(LimitTableTest, AFormatOneFileKeepsItsCounts) {
    ASSERT_EQ(Submit("victim@example.net", kClientA), LimitVerdict::Admitted);
    LimitGeometry formatOne = kLimitGeometry;
    formatOne.singleUseSlots = 0;
    storage.bytes.resize(static_cast<std::size_t>(LimitFileSize(formatOne)));
    storage.bytes[8] = 1;   // version 1
    storage.bytes[68] = 0;  // no single-use slots
    storage.bytes[69] = 0;
    SealLimitHeader(storage.bytes.data());
    LimitTable table(storage, kLimitGeometry);
    bool rebuilt = true;
    ASSERT_TRUE(table.Open(&rebuilt));
    EXPECT_FALSE(rebuilt);
    EXPECT_EQ(static_cast<int64_t>(storage.bytes.size()), LimitFileSize(kLimitGeometry));
    EXPECT_EQ(Submit("victim@example.net", kClientB), LimitVerdict::Address);
    LimitTable again(storage, kLimitGeometry);
    ASSERT_TRUE(again.Open(&rebuilt));
    EXPECT_FALSE(rebuilt);
}

// Single-use names: a solved challenge is taken once until its expiry, with
// the submission's place in the limits.
class SingleUseTest : public LimitTableTest {
  protected:
    int submissions = 0;

    // Submits a fresh address (address, when given) from a client of its
    // own with the solved challenge name, valid until expires, and the form
    // token when token is not empty; no client or list limit gets in the way.
    LimitVerdict Solve(const std::string& name, int64_t expires, int64_t now,
                       const LimitGeometry& geometry = kLimitGeometry,
                       const std::string& secret = "", const std::string& token = "",
                       LimitPlace* place = nullptr, std::string address = "") {
        LimitTable table(storage, geometry);
        bool rebuilt = false;
        if (!table.Open(&rebuilt)) {
            return LimitVerdict::Broken;
        }
        if (address.empty()) {
            address = "solver" + std::to_string(++submissions) + "@example.net";
        }
        LimitRules rules = kRules;
        rules.clientLimit = 0xffffffffu;
        rules.tokenMaxAge = 7200;
        LimitSubject subject{};
        const unsigned char client[4] = {198, 51, 100, 1};
        table.HashSubject(secret.data(), secret.size(), address.c_str(), true, client, 4, &subject);
        if (!token.empty()) {
            table.HashToken(secret.data(), secret.size(), token.c_str(), kNow, &subject);
        }
        table.HashChallenge(secret.data(), secret.size(), name.data(), name.size(), expires,
                            &subject);
        LimitPlace own;
        return table.Take(rules, subject, now, place != nullptr ? place : &own);
    }

    // How many single-use slots of geometry hold a record.
    std::size_t SingleUseRecords(const LimitGeometry& geometry) const {
        const std::size_t first =
            kLimitHeaderSize + (geometry.addressSlots + geometry.clientSlots) * kLimitSlotSize;
        std::size_t records = 0;
        for (std::size_t slot = first; slot < storage.bytes.size(); slot += kLimitSlotSize) {
            records += GetKeptUntil(slot) != 0;
        }
        return records;
    }

    int64_t GetKeptUntil(std::size_t slot) const {
        int64_t value = 0;
        for (int i = 7; i >= 0; --i) {
            value = (value << 8) | storage.bytes[slot + 16 + static_cast<std::size_t>(i)];
        }
        return value;
    }
};

TEST_F(SingleUseTest, ANameOnceUntilItsExpiry) {
    EXPECT_EQ(Solve("challenge-a", kNow + 600, kNow), LimitVerdict::Admitted);
    EXPECT_EQ(Solve("challenge-a", kNow + 600, kNow + 1), LimitVerdict::ChallengeUsed);
    EXPECT_EQ(Solve("challenge-a", kNow + 600, kNow + 600), LimitVerdict::ChallengeUsed);
    EXPECT_EQ(Solve("challenge-b", kNow + 600, kNow + 1), LimitVerdict::Admitted);
    // Past its expiry the record is gone (the challenge itself is refused
    // as expired by then).
    EXPECT_EQ(Solve("challenge-a", kNow + 1200, kNow + 601), LimitVerdict::Admitted);
    // Under another list's secret the same name is another name.
    EXPECT_EQ(Solve("challenge-b", kNow + 600, kNow + 2, kLimitGeometry, "secret"),
              LimitVerdict::Admitted);
}

// A solution is spent only by a submission the limits let through, and a
// mail that was not sent gives it back with the place.
TEST_F(SingleUseTest, ASolutionGoesWithThePlace) {
    ASSERT_EQ(Submit("taken@example.net", kClientB), LimitVerdict::Admitted);
    EXPECT_EQ(
        Solve("solved", kNow + 600, kNow, kLimitGeometry, "", "", nullptr, "taken@example.net"),
        LimitVerdict::Address);
    LimitPlace place;
    ASSERT_EQ(Solve("solved", kNow + 600, kNow, kLimitGeometry, "", "", &place),
              LimitVerdict::Admitted);
    EXPECT_EQ(Solve("solved", kNow + 600, kNow + 1), LimitVerdict::ChallengeUsed);
    ASSERT_TRUE(GiveBack(place));
    EXPECT_EQ(SingleUseRecords(kLimitGeometry), 0u);
    EXPECT_EQ(Solve("solved", kNow + 600, kNow + 2), LimitVerdict::Admitted);
}

TEST_F(SingleUseTest, NamesAndCountsDoNotMeet) {
    // A flood of solutions leaves another address's count alone, and the
    // other way round.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(Solve("c" + std::to_string(i), kNow + 600, kNow), LimitVerdict::Admitted);
    }
    EXPECT_EQ(Submit("victim@example.net", kClientA), LimitVerdict::Admitted);
    EXPECT_EQ(Submit("victim@example.net", kClientB), LimitVerdict::Address);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(Solve("c" + std::to_string(i), kNow + 600, kNow + 1), LimitVerdict::ChallengeUsed)
            << i;
    }
    EXPECT_EQ(static_cast<int64_t>(storage.bytes.size()), LimitFileSize(kLimitGeometry));
}

TEST_F(SingleUseTest, AFullBucketForgetsTheNameThatExpiresFirst) {
    const LimitGeometry tiny{2, 2, 2, 2};  // one bucket of two slots per table
    ASSERT_EQ(Solve("a", kNow + 500, kNow, tiny), LimitVerdict::Admitted);
    ASSERT_EQ(Solve("b", kNow + 400, kNow, tiny), LimitVerdict::Admitted);
    ASSERT_EQ(Solve("c", kNow + 600, kNow, tiny), LimitVerdict::Admitted);  // "b" goes
    EXPECT_EQ(Solve("a", kNow + 500, kNow, tiny), LimitVerdict::ChallengeUsed);
    EXPECT_EQ(Solve("c", kNow + 600, kNow, tiny), LimitVerdict::ChallengeUsed);
    EXPECT_EQ(Solve("b", kNow + 400, kNow, tiny), LimitVerdict::Admitted);
    // An expired record makes room before any live one goes.
    ASSERT_EQ(Solve("d", kNow + 900, kNow + 550, tiny), LimitVerdict::Admitted);  // over "b" or "a"
    EXPECT_EQ(Solve("c", kNow + 600, kNow + 550, tiny), LimitVerdict::ChallengeUsed);
}

// Form tokens and solved challenges share the single-use slots, each slot
// holding its name's hash and the time until which it is kept. A token and a
// challenge of the same text are two names; neither reads the other's
// record as free, and a full bucket gives up whichever name's time ends
// first, whatever its kind.
TEST_F(SingleUseTest, TokensAndChallengesShareTheSlots) {
    const LimitGeometry tiny{2, 2, 2, 2};  // one bucket of two slots per table
    LimitRules rules = kRules;
    rules.tokenMaxAge = 7200;
    auto token = [&](const char* address, int64_t now) {
        return Submit(address, kClientA, rules, now, true, nullptr, tiny, "2.same-text");
    };
    ASSERT_EQ(token("a@example.net", kNow + 5), LimitVerdict::Admitted);
    // The slot holds the token's hash and its issue time plus tokenmaxage.
    ASSERT_EQ(SingleUseRecords(tiny), 1u);
    const std::size_t first = kLimitHeaderSize + 4 * kLimitSlotSize;
    EXPECT_EQ(std::max(GetKeptUntil(first), GetKeptUntil(first + kLimitSlotSize)), kNow + 7200);

    EXPECT_EQ(Solve("2.same-text", kNow + 600, kNow + 6, tiny), LimitVerdict::Admitted);
    EXPECT_EQ(token("b@example.net", kNow + 7), LimitVerdict::TokenUsed);
    EXPECT_EQ(Solve("2.same-text", kNow + 600, kNow + 7, tiny), LimitVerdict::ChallengeUsed);
    // The bucket is full: a new challenge takes the place of the one that
    // ends first (the challenge, not the token).
    EXPECT_EQ(Solve("other", kNow + 900, kNow + 8, tiny), LimitVerdict::Admitted);
    EXPECT_EQ(token("c@example.net", kNow + 9), LimitVerdict::TokenUsed);
    EXPECT_EQ(Solve("other", kNow + 900, kNow + 9, tiny), LimitVerdict::ChallengeUsed);
}

// One submission with a token and a solution records both, in two slots of
// the bucket, even when both would take the same free slot; a bucket of one
// slot keeps the token and lets the solution go unrecorded.
TEST_F(SingleUseTest, ATokenAndASolutionOfOneSubmission) {
    const LimitGeometry tiny{2, 2, 2, 2};
    LimitPlace place;
    ASSERT_EQ(Solve("both", kNow + 600, kNow, tiny, "", "2.both", &place), LimitVerdict::Admitted);
    EXPECT_EQ(SingleUseRecords(tiny), 2u);
    EXPECT_EQ(Solve("fresh", kNow + 600, kNow + 1, tiny, "", "2.both"), LimitVerdict::TokenUsed);
    EXPECT_EQ(Solve("both", kNow + 600, kNow + 1, tiny), LimitVerdict::ChallengeUsed);
    {
        // Given back, both are forgotten.
        LimitTable table(storage, tiny);
        bool rebuilt = false;
        ASSERT_TRUE(table.Open(&rebuilt));
        ASSERT_TRUE(table.GiveBack(place));
    }
    EXPECT_EQ(SingleUseRecords(tiny), 0u);

    storage.bytes.clear();
    const LimitGeometry single{1, 1, 1, 1};
    ASSERT_EQ(Solve("both", kNow + 600, kNow, single, "", "2.both"), LimitVerdict::Admitted);
    EXPECT_EQ(SingleUseRecords(single), 1u);
    EXPECT_EQ(Solve("fresh", kNow + 600, kNow + 1, single, "", "2.both"), LimitVerdict::TokenUsed);
}

// A record kept further ahead than any name lives is garbage (a damaged
// slot, or a clock set back by years): it refuses nothing.
TEST_F(SingleUseTest, ARecordKeptBeyondAnyLifeIsFree) {
    const int64_t far = kNow + kLongestSingleUse + 24 * 3600;
    ASSERT_EQ(Solve("wild", far, kNow), LimitVerdict::Admitted);
    EXPECT_EQ(Solve("wild", far, kNow + 1), LimitVerdict::Admitted);
    ASSERT_EQ(Solve("tame", kNow + kLongestSingleUse, kNow), LimitVerdict::Admitted);
    EXPECT_EQ(Solve("tame", kNow + kLongestSingleUse, kNow + 1), LimitVerdict::ChallengeUsed);
}

TEST_F(SingleUseTest, FailingStorageIsBroken) {
    ASSERT_EQ(Solve("a", kNow + 600, kNow), LimitVerdict::Admitted);
    storage.failing = true;
    EXPECT_EQ(Solve("a", kNow + 600, kNow + 1), LimitVerdict::Broken);
}

}  // namespace
