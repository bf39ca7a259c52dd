#include "platform/SettingsStore.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr char kNarrowHeader[] = "REGEDIT4";
constexpr char kWideHeader[] = "Windows Registry Editor Version 5.00";

struct RootEntry {
    SettingsRoot root;
    const char* name;
};

constexpr RootEntry kRoots[] = {
    {SettingsRoot::ClassesRoot, "HKEY_CLASSES_ROOT"},
    {SettingsRoot::CurrentUser, "HKEY_CURRENT_USER"},
    {SettingsRoot::LocalMachine, "HKEY_LOCAL_MACHINE"},
    {SettingsRoot::Users, "HKEY_USERS"},
    {SettingsRoot::CurrentConfig, "HKEY_CURRENT_CONFIG"},
};

// Shift_JIS (with the vendor rows of code page 932): a lead byte followed by a
// trail byte is one character, and the trail byte (0x40-0x7E, 0x80-0xFC) may
// look like '\\', '"' or a letter.
bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool IsTrailByte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// Length of the character at text[i]: 2 for a double-byte pair, else 1.
std::size_t CharLength(const std::string& text, std::size_t i) {
    if (i + 1 < text.size() && IsLeadByte(static_cast<unsigned char>(text[i])) &&
        IsTrailByte(static_cast<unsigned char>(text[i + 1]))) {
        return 2;
    }
    return 1;
}

// ASCII letters lower-cased; double-byte characters kept whole.
std::string Fold(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = CharLength(text, i);
        if (n == 1) {
            char c = text[i];
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

std::vector<std::string> FoldAll(const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    out.reserve(parts.size());
    for (const std::string& part : parts) {
        out.push_back(Fold(part));
    }
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool StartsWithNoCase(const std::string& text, std::size_t at, const char* word) {
    std::size_t n = std::strlen(word);
    if (text.size() - at < n) {
        return false;
    }
    return Fold(text.substr(at, n)) == Fold(word);
}

// One physical line of the file, without its line end.
struct Line {
    std::string text;
    int number;
};

// Cuts text into lines at LF; a CR just before the LF belongs to the line end.
std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    int number = 1;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        std::size_t stop = end == std::string::npos ? text.size() : end;
        if (end != std::string::npos && stop > start && text[stop - 1] == '\r') {
            --stop;
        }
        lines.push_back({text.substr(start, stop - start), number});
        ++number;
        start = next;
    }
    return lines;
}

std::string TrimRight(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

// Raised inside the parser; carries the line and the reason.
struct ParseError {
    int line;
    std::string message;
};

// Reads a quoted text starting at text[at] == '"'. Resolves \\ and \" and
// returns the position after the closing quote.
std::size_t ReadQuoted(const std::string& text, std::size_t at, int line, const char* what,
                       std::string* out) {
    std::size_t i = at + 1;
    while (i < text.size()) {
        std::size_t n = CharLength(text, i);
        if (n == 2) {
            out->append(text, i, 2);
            i += 2;
            continue;
        }
        char c = text[i];
        if (c == '"') {
            return i + 1;
        }
        if (c == '\\') {
            if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
                *out += text[i + 1];
                i += 2;
                continue;
            }
            throw ParseError{line, std::string("unknown escape in the ") + what +
                                       " (only \\\\ and \\\" are allowed)"};
        }
        *out += c;
        ++i;
    }
    throw ParseError{line, std::string("the ") + what + " has no closing quote"};
}

void ExpectLineEnd(const std::string& text, std::size_t at, int line) {
    for (std::size_t i = at; i < text.size(); ++i) {
        if (!IsBlank(text[i])) {
            throw ParseError{line, "unexpected text after the value"};
        }
    }
}

}  // namespace

const char* SettingsRootName(SettingsRoot root) {
    for (const RootEntry& entry : kRoots) {
        if (entry.root == root) {
            return entry.name;
        }
    }
    return nullptr;
}

bool SettingsStore::SplitKeyPath(const std::string& keyPath, std::vector<std::string>* parts) {
    parts->clear();
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < keyPath.size();) {
        std::size_t n = CharLength(keyPath, i);
        if (n == 1 && keyPath[i] == '\\') {
            if (current.empty()) {
                return false;
            }
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.append(keyPath, i, n);
        }
        i += n;
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    *parts = std::move(out);
    return true;
}

SettingsStore SettingsStore::Parse(const std::string& bytes, const std::string& sourcePath) {
    SettingsStore store;
    store.path = sourcePath;
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // UTF-16LE after its byte-order mark; only ASCII is taken, because the
        // system's text is Shift_JIS and this form cannot say which bytes of
        // it were meant.
        store.wideForm = true;
        if (bytes.size() % 2 != 0) {
            store.Fail(1, "the UTF-16 file has an odd number of bytes");
            return store;
        }
        int line = 1;
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            unsigned unit = static_cast<unsigned char>(bytes[i]) |
                            static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
            if (unit >= 0x80) {
                store.Fail(line,
                           "the UTF-16 file holds characters other than ASCII; save it in the "
                           "REGEDIT4 format");
                return store;
            }
            if (unit == '\n') {
                ++line;
            }
            text += static_cast<char>(unit);
        }
    } else {
        text = bytes;
    }
    try {
        store.ParseLines(text);
    } catch (const ParseError& error) {
        store.Fail(error.line, error.message);
        return store;
    }
    store.ok = true;
    return store;
}

void SettingsStore::Fail(int line, const std::string& message) {
    ok = false;
    errorLine = line;
    errorMessage = message;
    keys.clear();
}

void SettingsStore::ParseLines(const std::string& text) {
    std::vector<Line> lines = SplitLines(text);
    const char* header = wideForm ? kWideHeader : kNarrowHeader;
    if (lines.empty() || TrimRight(lines[0].text) != header) {
        throw ParseError{1, std::string("the first line is not \"") + header + "\"" +
                                (wideForm ? "" : " (save the file in the REGEDIT4 format)")};
    }
    Key* key = nullptr;
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const std::string& s = lines[index].text;
        int number = lines[index].number;
        std::size_t at = 0;
        while (at < s.size() && IsBlank(s[at])) {
            ++at;
        }
        if (at == s.size() || s[at] == ';') {
            continue;
        }
        if (s[at] == '[') {
            std::string body = TrimRight(s.substr(at + 1));
            // The key name runs to a closing ] that ends the line; a ] inside
            // it, or the trail byte 0x5D of a double-byte character, is part
            // of the name.
            std::size_t last = std::string::npos;
            for (std::size_t i = 0; i < body.size(); i += CharLength(body, i)) {
                last = i;
            }
            if (last == std::string::npos || last + 1 != body.size() || body[last] != ']') {
                throw ParseError{number, "the key line has no closing ]"};
            }
            body.pop_back();
            if (!body.empty() && body[0] == '-') {
                throw ParseError{number, "removing a key ([-...]) is not supported here"};
            }
            std::vector<std::string> parts;
            if (!SplitKeyPath(body, &parts) || parts.empty()) {
                throw ParseError{number, "the key name \"" + body + "\" has an empty part"};
            }
            const RootEntry* found = nullptr;
            for (const RootEntry& entry : kRoots) {
                if (Fold(parts[0]) == Fold(entry.name)) {
                    found = &entry;
                }
            }
            if (found == nullptr) {
                throw ParseError{number, "unknown root key \"" + parts[0] + "\""};
            }
            parts.erase(parts.begin());
            key = AddKey(found->root, std::move(parts));
            continue;
        }
        SettingsValue value{std::string(), kSettingsTypeNone, std::string(), number};
        if (s[at] == '"') {
            at = ReadQuoted(s, at, number, "value name", &value.name);
        } else if (s[at] == '@') {
            ++at;
        } else {
            throw ParseError{number,
                             "expected a [key] line, a \"name\"= or @= value, a ; comment or an "
                             "empty line"};
        }
        if (key == nullptr) {
            throw ParseError{number, "a value before the first [key] line"};
        }
        while (at < s.size() && IsBlank(s[at])) {
            ++at;
        }
        if (at == s.size() || s[at] != '=') {
            throw ParseError{number, "expected = after the value name"};
        }
        ++at;
        while (at < s.size() && IsBlank(s[at])) {
            ++at;
        }
        if (at < s.size() && s[at] == '"') {
            value.type = kSettingsTypeString;
            at = ReadQuoted(s, at, number, "text", &value.data);
            value.data += '\0';
            ExpectLineEnd(s, at, number);
        } else if (StartsWithNoCase(s, at, "dword:")) {
            at += 6;
            std::uint32_t n = 0;
            std::size_t digits = 0;
            while (at < s.size() && HexDigit(s[at]) >= 0) {
                if (++digits > 8) {
                    throw ParseError{number, "a dword has more than 8 hex digits"};
                }
                n = n << 4 | static_cast<std::uint32_t>(HexDigit(s[at]));
                ++at;
            }
            if (digits == 0) {
                throw ParseError{number, "a dword needs 1 to 8 hex digits"};
            }
            ExpectLineEnd(s, at, number);
            value.type = kSettingsTypeDword;
            for (int shift = 0; shift < 32; shift += 8) {
                value.data += static_cast<char>((n >> shift) & 0xFF);
            }
        } else if (StartsWithNoCase(s, at, "hex")) {
            at += 3;
            value.type = kSettingsTypeBinary;
            if (at < s.size() && s[at] == '(') {
                ++at;
                std::uint32_t n = 0;
                std::size_t digits = 0;
                while (at < s.size() && HexDigit(s[at]) >= 0) {
                    if (++digits > 8) {
                        throw ParseError{number, "a hex(N) type has more than 8 hex digits"};
                    }
                    n = n << 4 | static_cast<std::uint32_t>(HexDigit(s[at]));
                    ++at;
                }
                if (digits == 0 || at == s.size() || s[at] != ')') {
                    throw ParseError{number, "expected hex(N) with N in hex digits"};
                }
                ++at;
                value.type = n;
            }
            if (at == s.size() || s[at] != ':') {
                throw ParseError{number, "expected : after hex"};
            }
            ++at;
            // Bytes of one or two hex digits separated by commas; a line that
            // ends in a backslash goes on with the next line.
            const std::string* cur = &s;
            bool needByte = false;
            for (;;) {
                while (at < cur->size() && IsBlank((*cur)[at])) {
                    ++at;
                }
                if (at < cur->size() && (*cur)[at] == '\\' &&
                    TrimRight(cur->substr(at + 1)).empty()) {
                    if (index + 1 >= lines.size()) {
                        throw ParseError{number, "the file ends inside a continued value"};
                    }
                    ++index;
                    cur = &lines[index].text;
                    number = lines[index].number;
                    at = 0;
                    continue;
                }
                if (at == cur->size()) {
                    if (needByte) {
                        throw ParseError{number, "the byte list ends in a comma"};
                    }
                    break;
                }
                if (!needByte && !value.data.empty()) {
                    throw ParseError{number, "expected , between bytes"};
                }
                int high = HexDigit((*cur)[at]);
                if (high < 0) {
                    throw ParseError{number, "expected a byte in hex digits"};
                }
                ++at;
                int byte = high;
                if (at < cur->size() && HexDigit((*cur)[at]) >= 0) {
                    byte = high * 16 + HexDigit((*cur)[at]);
                    ++at;
                }
                value.data += static_cast<char>(byte);
                needByte = false;
                while (at < cur->size() && IsBlank((*cur)[at])) {
                    ++at;
                }
                if (at < cur->size() && (*cur)[at] == ',') {
                    ++at;
                    needByte = true;
                }
            }
            if (wideForm &&
                (value.type == kSettingsTypeString || value.type == kSettingsTypeExpandString ||
                 value.type == kSettingsTypeMultiString)) {
                // Text types hold UTF-16LE in this form; the reader gets bytes.
                if (value.data.size() % 2 != 0) {
                    throw ParseError{number, "UTF-16 text data has an odd number of bytes"};
                }
                std::string narrow;
                for (std::size_t i = 0; i < value.data.size(); i += 2) {
                    if (static_cast<unsigned char>(value.data[i]) >= 0x80 ||
                        value.data[i + 1] != '\0') {
                        throw ParseError{number,
                                         "the value holds characters other than ASCII; save "
                                         "the file in the REGEDIT4 format"};
                    }
                    narrow += value.data[i];
                }
                value.data = std::move(narrow);
            }
        } else if (at < s.size() && s[at] == '-') {
            throw ParseError{number, "removing a value (=-) is not supported here"};
        } else {
            throw ParseError{number, "unknown value type (expected \"text\", dword: or hex:)"};
        }
        bool replaced = false;
        std::string folded = Fold(value.name);
        for (SettingsValue& old : key->values) {
            if (Fold(old.name) == folded) {
                old.type = value.type;
                old.data = std::move(value.data);
                old.line = value.line;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            key->values.push_back(std::move(value));
        }
    }
}

SettingsStore::Key* SettingsStore::AddKey(SettingsRoot root, std::vector<std::string> parts) {
    std::vector<std::string> folded = FoldAll(parts);
    for (Key& key : keys) {
        if (key.root == root && key.folded == folded) {
            return &key;
        }
    }
    keys.push_back(Key{root, std::move(parts), std::move(folded), {}});
    return &keys.back();
}

const SettingsStore::Key* SettingsStore::FindKey(SettingsRoot root,
                                                 const std::vector<std::string>& folded) const {
    for (const Key& key : keys) {
        if (key.root == root && key.folded == folded) {
            return &key;
        }
    }
    return nullptr;
}

bool SettingsStore::HasKey(SettingsRoot root, const std::string& keyPath) const {
    std::vector<std::string> parts;
    if (!ok || SettingsRootName(root) == nullptr || !SplitKeyPath(keyPath, &parts)) {
        return false;
    }
    std::vector<std::string> folded = FoldAll(parts);
    if (folded.empty()) {
        return true;
    }
    for (const Key& key : keys) {
        if (key.root == root && key.folded.size() >= folded.size() &&
            std::equal(folded.begin(), folded.end(), key.folded.begin())) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> SettingsStore::Subkeys(SettingsRoot root,
                                                const std::string& keyPath) const {
    std::vector<std::string> names;
    std::vector<std::string> seen;
    std::vector<std::string> parts;
    if (!ok || !SplitKeyPath(keyPath, &parts)) {
        return names;
    }
    std::vector<std::string> folded = FoldAll(parts);
    for (const Key& key : keys) {
        if (key.root == root && key.folded.size() > folded.size() &&
            std::equal(folded.begin(), folded.end(), key.folded.begin())) {
            const std::string& child = key.folded[folded.size()];
            bool known = false;
            for (const std::string& s : seen) {
                known = known || s == child;
            }
            if (!known) {
                seen.push_back(child);
                names.push_back(key.parts[folded.size()]);
            }
        }
    }
    return names;
}

std::vector<SettingsValue> SettingsStore::Values(SettingsRoot root,
                                                 const std::string& keyPath) const {
    std::vector<std::string> parts;
    if (!ok || !SplitKeyPath(keyPath, &parts)) {
        return {};
    }
    const Key* key = FindKey(root, FoldAll(parts));
    return key == nullptr ? std::vector<SettingsValue>() : key->values;
}

const SettingsValue* SettingsStore::FindValue(SettingsRoot root, const std::string& keyPath,
                                              const std::string& name) const {
    std::vector<std::string> parts;
    if (!ok || !SplitKeyPath(keyPath, &parts)) {
        return nullptr;
    }
    const Key* key = FindKey(root, FoldAll(parts));
    if (key == nullptr) {
        return nullptr;
    }
    std::string folded = Fold(name);
    for (const SettingsValue& value : key->values) {
        if (Fold(value.name) == folded) {
            return &value;
        }
    }
    return nullptr;
}

SettingsQuery QuerySettingsValue(const SettingsKey* key, const char* name, unsigned char* area,
                                 std::size_t areaSize) {
    SettingsQuery result{SettingsQueryStatus::NotFound, kSettingsTypeNone, 0};
    if (key == nullptr) {
        return result;
    }
    std::string wanted = Fold(name == nullptr ? std::string() : std::string(name));
    for (const SettingsValue& value : key->values) {
        if (Fold(value.name) != wanted) {
            continue;
        }
        result.type = value.type;
        result.size = value.data.size();
        if (value.data.size() > areaSize) {
            result.status = SettingsQueryStatus::MoreData;
            return result;
        }
        if (!value.data.empty()) {
            std::memcpy(area, value.data.data(), value.data.size());
        }
        result.status = SettingsQueryStatus::Ok;
        return result;
    }
    return result;
}
