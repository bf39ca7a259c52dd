// The settings-store parser over any bytes, then every lookup over what it
// kept: the key tree walked from each root, every value found by name and
// queried into areas of exactly its size, one byte less and none; the first
// keys of the walk and the input's first line as a key path are also parsed
// alone (as a request opens one key) and must answer as the whole store.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "settings/SettingsStore.h"

namespace {

constexpr SettingsRoot kRoots[] = {SettingsRoot::ClassesRoot, SettingsRoot::CurrentUser,
                                   SettingsRoot::LocalMachine, SettingsRoot::Users,
                                   SettingsRoot::CurrentConfig};

// Bounds on the walk, so that a store of many keys stays fast.
constexpr int kMaxDepth = 8;
constexpr int kMaxKeys = 256;
// Keys of the walk that are also parsed alone (each costs a parse).
constexpr int kMaxKeysParsedAlone = 4;

bool SameValues(const std::vector<SettingsValue>& a, const std::vector<SettingsValue>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data ||
            a[i].line != b[i].line) {
            return false;
        }
    }
    return true;
}

// The store parsed keeping one key answers about that key as the whole
// store does.
void CompareKeyAlone(const std::string& bytes, const SettingsStore& whole, SettingsRoot root,
                     const std::string& path) {
    const SettingsStore alone = SettingsStore::ParseKey(bytes, root, path, "fuzz.reg");
    FUZZ_CHECK(alone.Ok() == whole.Ok());
    FUZZ_CHECK(alone.ErrorLine() == whole.ErrorLine());
    FUZZ_CHECK(alone.ErrorMessage() == whole.ErrorMessage());
    FUZZ_CHECK(alone.HasKey(root, path) == whole.HasKey(root, path));
    FUZZ_CHECK(SameValues(alone.Values(root, path), whole.Values(root, path)));
    FUZZ_CHECK(alone.Subkeys(root, path) == whole.Subkeys(root, path));
}

bool IsAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

void QueryEveryWay(const std::vector<SettingsValue>& values, const SettingsValue& value) {
    SettingsKey key{values};
    const char* name = value.name.c_str();
    SettingsQuery sizing = QuerySettingsValue(&key, name, nullptr, 0);
    FUZZ_CHECK(sizing.status != SettingsQueryStatus::NotFound);
    if (sizing.status == SettingsQueryStatus::Ok) {
        FUZZ_CHECK(sizing.size == 0);
        return;
    }
    std::unique_ptr<unsigned char[]> exact(new unsigned char[sizing.size]);
    SettingsQuery full = QuerySettingsValue(&key, name, exact.get(), sizing.size);
    FUZZ_CHECK(full.status == SettingsQueryStatus::Ok && full.size == sizing.size);
    std::unique_ptr<unsigned char[]> shorter(new unsigned char[sizing.size - 1 + 1]);
    SettingsQuery tooSmall = QuerySettingsValue(&key, name, shorter.get(), sizing.size - 1);
    FUZZ_CHECK(tooSmall.status == SettingsQueryStatus::MoreData);
}

void Walk(const std::string& bytes, const SettingsStore& store, SettingsRoot root,
          const std::string& path, int depth, int& budget) {
    if (depth > kMaxDepth || budget <= 0) {
        return;
    }
    if (kMaxKeys - budget < kMaxKeysParsedAlone) {
        CompareKeyAlone(bytes, store, root, path);
    }
    --budget;
    // Paths rebuilt from names are only certain to name the same key when no
    // byte of them can start a double-byte character.
    const bool plain = !path.empty() && IsAscii(path);
    if (plain) {
        FUZZ_CHECK(store.HasKey(root, path));
        FUZZ_CHECK(store.HasKey(root, UpperAscii(path)));
        FUZZ_CHECK(store.HasKey(root, path + "\\"));
    }
    const std::vector<SettingsValue> values = store.Values(root, path);
    for (const SettingsValue& value : values) {
        const SettingsValue* found = store.FindValue(root, path, value.name);
        FUZZ_CHECK(found != nullptr);
        store.FindValue(root, path, UpperAscii(value.name));
        // A query names the value by a C string, so a name holding a NUL
        // byte (the parser keeps the bytes as they stand) cannot be asked for.
        if (value.name.find('\0') == std::string::npos) {
            QueryEveryWay(values, value);
        }
    }
    for (const std::string& subkey : store.Subkeys(root, path)) {
        const std::string below = path.empty() ? subkey : path + "\\" + subkey;
        Walk(bytes, store, root, below, depth + 1, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const SettingsStore store = SettingsStore::Parse(bytes, "fuzz.reg");
    if (!store.Ok()) {
        FUZZ_CHECK(store.ErrorLine() >= 0);
        FUZZ_CHECK(!store.ErrorMessage().empty());
        FUZZ_CHECK(store.Subkeys(SettingsRoot::LocalMachine, "").empty());
    }
    int budget = kMaxKeys;
    for (SettingsRoot root : kRoots) {
        Walk(bytes, store, root, "", 0, budget);
    }
    store.FindValue(SettingsRoot::LocalMachine, "SOFTWARE\\Marrowbay\\Porchlight\\1",
                    "smtpaddress");

    // The input's first line, taken as a key path.
    const std::string firstLine = bytes.substr(0, bytes.find('\n'));
    std::vector<std::string> parts;
    if (SettingsStore::SplitKeyPath(firstLine, &parts)) {
        for (const std::string& part : parts) {
            FUZZ_CHECK(!part.empty());
        }
    } else {
        FUZZ_CHECK(parts.empty());
    }
    store.HasKey(SettingsRoot::LocalMachine, firstLine);
    store.Values(SettingsRoot::CurrentUser, firstLine);
    CompareKeyAlone(bytes, store, SettingsRoot::LocalMachine, firstLine);
    return 0;
}
