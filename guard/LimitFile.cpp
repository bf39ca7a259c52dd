/*
 * Runs one submission against its list's state file. Take and GiveBack each open and lock the
 * file, lay a LimitTable over it through a storage adapter, then unlock and close it, so no handle
 * or lock outlives a call. What links the two is place, which Take fills and GiveBack uses to find
 * the counts to withdraw. A file that cannot be used lets the submission through, with the reason
 * left in the trouble value.
 */
#include "guard/LimitFile.h"

#include <cstring>
#include <utility>

#include "guard/ListTag.h"
#include "platform/ClientAddress.h"
#include "platform/StateFile.h"

namespace {

// Borrows the handle: whoever opened it must also close it, and only after the table's last use.
class FileStorage : public LimitStorage {
  public:
    explicit FileStorage(StateFileHandle handle) : file(handle) {}
    int64_t Size() override { return StateFileSize(file); }
    bool Read(int64_t offset, void* buffer, std::size_t length) override {
        return ReadStateFile(file, offset, buffer, length);
    }
    bool Write(int64_t offset, const void* buffer, std::size_t length) override {
        return WriteStateFile(file, offset, buffer, length);
    }
    bool Resize(int64_t size) override { return ResizeStateFile(file, size); }

  private:
    StateFileHandle file;
};

// Opens and locks the file at path; kNoStateFile with *trouble set when
// either fails.
StateFileHandle OpenLocked(const std::string& path, LimitTrouble* trouble) {
    StateFileHandle file = OpenStateFile(path.c_str());
    if (file == kNoStateFile) {
        *trouble = LimitTrouble::Unopenable;
        return kNoStateFile;
    }
    if (!LockStateFile(file, kLimitLockTimeoutMilliseconds)) {
        CloseStateFile(file);
        *trouble = LimitTrouble::LockTimeout;
        return kNoStateFile;
    }
    return file;
}

}  // namespace

// "/srv/state" and "/srv/state/" give the same path. The empty check comes first because back()
// needs at least one character.
std::string LimitFilePath(const char* folder, const char* number) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    return path + "list-" + ListTag(number) + ".state";
}

LimitGate::LimitGate(std::string filePath) : path(std::move(filePath)) {}

LimitVerdict LimitGate::Take(const LimitRules& rules, const char* secret, std::size_t secretLength,
                             const char* address, bool subscribe, const char* remoteAddress,
                             const SingleUseNames& once, int64_t now, LimitTrouble* trouble,
                             bool* rebuilt, bool count) {
    *trouble = LimitTrouble::None;
    *rebuilt = false;
    // Cleared before anything can fail, so an early return leaves no earlier submission's place
    // for GiveBack to withdraw.
    place = LimitPlace{};
    StateFileHandle file = OpenLocked(path, trouble);
    if (file == kNoStateFile) {
        return LimitVerdict::Admitted;
    }
    FileStorage storage(file);
    LimitTable table(storage, kLimitGeometry);
    LimitVerdict verdict = LimitVerdict::Broken;
    if (table.Open(rebuilt)) {
        // A client without a readable address is named by its text.
        unsigned char client[kClientNetworkBytesMax];
        const char* remote = remoteAddress != nullptr ? remoteAddress : "";
        std::size_t clientLength = ClientNetworkBytes(remote, rules.clientPrefix6, client);
        LimitSubject subject{};
        if (clientLength > 0) {
            table.HashSubject(secret, secretLength, address, subscribe, client, clientLength,
                              &subject);
        } else {
            // A null remoteAddress was turned into "" above, so it shares the name "text:", and
            // thus one count, with an empty one.
            std::string text = std::string("text:") + remote;
            table.HashSubject(secret, secretLength, address, subscribe,
                              reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                              &subject);
        }
        if (once.token != nullptr) {
            table.HashToken(secret, secretLength, once.token, once.tokenIssued, &subject);
        }
        if (once.challenge != nullptr) {
            table.HashChallenge(secret, secretLength, once.challenge, once.challengeLength,
                                once.challengeExpires, &subject);
        }
        // Broken can come back with place.taken already set, when the slots were written but the
        // header was not; GiveBack can then still withdraw those slots.
        verdict = table.Take(rules, subject, now, &place, count);
    }
    UnlockStateFile(file);
    CloseStateFile(file);
    if (verdict == LimitVerdict::Broken) {
        *trouble = LimitTrouble::Storage;
        return LimitVerdict::Admitted;
    }
    return verdict;
}

LimitTrouble LimitGate::GiveBack() {
    if (!place.taken) {
        return LimitTrouble::None;
    }
    LimitTrouble trouble = LimitTrouble::None;
    StateFileHandle file = OpenLocked(path, &trouble);
    // The place is kept here, so a later call can try again.
    if (file == kNoStateFile) {
        return trouble;
    }
    FileStorage storage(file);
    LimitTable table(storage, kLimitGeometry);
    bool rebuilt = false;
    // If Open had to rebuild the file, its zeroed slots have count 0 and nothing is subtracted
    // from them.
    if (!table.Open(&rebuilt) || !table.GiveBack(place)) {
        trouble = LimitTrouble::Storage;
    }
    UnlockStateFile(file);
    CloseStateFile(file);
    // Cleared even after a storage failure, since part may already be withdrawn and a second call
    // would subtract it twice.
    place = LimitPlace{};
    return trouble;
}
