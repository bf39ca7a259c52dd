#include "settings/SettingsStore.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "textbytes/TextBytes.h"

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

// Length of the character at text[i]: 2 for a double-byte pair, else 1. A
// trail byte may look like '\\', '"' or a letter; it is never read as one.
inline std::size_t CharLength(std::string_view text, std::size_t i) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
        return 1;
    }
    if (i + 1 < text.size() && IsSjisLeadByte(static_cast<unsigned char>(text[i])) &&
        IsSjisTrailByte(static_cast<unsigned char>(text[i + 1]))) {
        return 2;
    }
    return 1;
}

// ASCII letters lower-cased; double-byte characters kept whole.
std::string Fold(std::string_view text) {
    std::string out(text);
    LowerSjisBytes(out.data(), out.size());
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

// The physical lines of a text one at a time, each without its line end: the
// text is cut at LF, and a CR just before the LF belongs to the line end.
class LineReader {
  public:
    explicit LineReader(std::string_view all) : text(all) {}

    // Moves to the next line; false when the text holds no more.
    bool Next() {
        if (next >= text.size()) {
            return false;
        }
        std::size_t start = next;
        std::size_t end = text.find('\n', start);
        std::size_t stop = end == std::string_view::npos ? text.size() : end;
        next = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && stop > start && text[stop - 1] == '\r') {
            --stop;
        }
        line = text.substr(start, stop - start);
        ++number;
        return true;
    }

    std::string_view Text() const { return line; }
    int Number() const { return number; }  // 1 = first line

  private:
    std::string_view text;
    std::size_t next = 0;  // where the line after this one starts
    std::string_view line;
    int number = 0;
};

std::string_view TrimRight(std::string_view text) {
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

// True for a byte that stands for itself in a quoted text: ASCII other than
// the quote and the backslash.
bool IsPlainTextByte(char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\';
}

// The position of the first byte from text[i] on that is not plain text (or
// the end). Takes 8 bytes at a time while none of them needs a look: names
// and paths are mostly plain ASCII, and a large store is mostly such text.
std::size_t SkipPlainText(std::string_view text, std::size_t i) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (text.size() - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        // A byte of quote or backslash is 0 where word holds that character,
        // and (x - 1) & ~x sets the high bit of some byte of x exactly when x
        // has a 0 byte; word's own high bits mark bytes of 0x80 and above.
        std::uint64_t quote = word ^ (kOnes * '"');
        std::uint64_t backslash = word ^ (kOnes * '\\');
        std::uint64_t marks =
            ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | word;
        if ((marks & kHighBits) != 0) {
            break;
        }
        i += 8;
    }
    while (i < text.size() && IsPlainTextByte(text[i])) {
        ++i;
    }
    return i;
}

// Reads a quoted text starting at text[at] == '"' and appends it to out.
// Resolves \\ and \" and returns the position after the closing quote.
std::size_t ReadQuoted(std::string_view text, std::size_t at, int line, const char* what,
                       std::string* out) {
    std::size_t i = at + 1;
    std::size_t copied = i;  // bytes before this one are in out
    for (;;) {
        i = SkipPlainText(text, i);
        if (i == text.size()) {
            break;
        }
        char c = text[i];
        if (c != '"' && c != '\\') {
            i += CharLength(text, i);
            continue;
        }
        out->append(text.data() + copied, i - copied);
        if (c == '"') {
            return i + 1;
        }
        if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            *out += text[i + 1];
            i += 2;
            copied = i;
            continue;
        }
        throw ParseError{line, std::string("unknown escape in the ") + what +
                                   " (only \\\\ and \\\" are allowed)"};
    }
    throw ParseError{line, std::string("the ") + what + " has no closing quote"};
}

void ExpectLineEnd(std::string_view text, std::size_t at, int line) {
    for (std::size_t i = at; i < text.size(); ++i) {
        if (!IsBlank(text[i])) {
            throw ParseError{line, "unexpected text after the value"};
        }
    }
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    return at;
}

// A number of 1 to 8 hex digits from text[*at] on (both "dword:" and
// "hex(N)" carry 32 bits); *at moves past the digits. Returns how many digits
// there were, 0 when none. A ninth digit is a fault; what names the field in
// the message.
std::size_t ReadHexNumber(std::string_view text, std::size_t* at, int line, const char* what,
                          std::uint32_t* number) {
    std::uint32_t n = 0;
    std::size_t digits = 0;
    while (*at < text.size() && HexDigit(text[*at]) >= 0) {
        if (++digits > 8) {
            throw ParseError{line, std::string("a ") + what + " has more than 8 hex digits"};
        }
        n = n << 4 | static_cast<std::uint32_t>(HexDigit(text[*at]));
        ++*at;
    }
    *number = n;
    return digits;
}

// Cuts a key path into views of its components, as SettingsStore::SplitKeyPath
// does.
bool SplitKeyPathViews(std::string_view keyPath, std::vector<std::string_view>* parts) {
    parts->clear();
    std::size_t start = 0;  // where the current component starts
    for (std::size_t i = 0; i < keyPath.size();) {
        std::size_t n = CharLength(keyPath, i);
        if (n == 1 && keyPath[i] == '\\') {
            if (i == start) {
                parts->clear();
                return false;
            }
            parts->push_back(keyPath.substr(start, i - start));
            start = i + 1;
        }
        i += n;
    }
    if (start < keyPath.size()) {
        parts->push_back(keyPath.substr(start));
    }
    return true;
}

// True when Fold(text) equals folded, without making the copy.
bool FoldsTo(std::string_view text, std::string_view folded) {
    if (text.size() != folded.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = CharLength(text, i);
        bool same = n == 1 ? LowerAscii(text[i]) == folded[i]
                           : text[i] == folded[i] && text[i + 1] == folded[i + 1];
        if (!same) {
            return false;
        }
        i += n;
    }
    return true;
}

// The key a section line names: its root and its components below the root,
// as views into the line. Only a key that is kept is copied out of them.
struct SectionName {
    SettingsRoot root;
    std::vector<std::string_view> parts;
};

// section line: "[" ROOT { "\" name } "]", from the '[' at text[at].
void ParseSectionLine(std::string_view text, std::size_t at, int line, SectionName* section) {
    std::string_view body = TrimRight(text.substr(at + 1));
    // The key name runs to a closing ] that ends the line; a ] inside it, or
    // the trail byte 0x5D of a double-byte character, is part of the name.
    std::size_t last = std::string::npos;
    for (std::size_t i = 0; i < body.size(); i += CharLength(body, i)) {
        last = i;
    }
    if (last == std::string::npos || last + 1 != body.size() || body[last] != ']') {
        throw ParseError{line, "the key line has no closing ]"};
    }
    body.remove_suffix(1);
    if (!body.empty() && body[0] == '-') {
        throw ParseError{line, "removing a key ([-...]) is not supported here"};
    }
    std::vector<std::string_view>& parts = section->parts;
    if (!SplitKeyPathViews(body, &parts) || parts.empty()) {
        throw ParseError{line, "the key name \"" + std::string(body) + "\" has an empty part"};
    }
    const RootEntry* found = nullptr;
    for (const RootEntry& entry : kRoots) {
        if (EqualNoCase(parts[0], entry.name)) {
            found = &entry;
        }
    }
    if (found == nullptr) {
        throw ParseError{line, "unknown root key \"" + std::string(parts[0]) + "\""};
    }
    parts.erase(parts.begin());
    section->root = found->root;
}

// value name: "\"" text "\"" or "@" (the default value, an empty name), from
// text[at]; appended to name. Returns the position after it.
std::size_t ParseValueName(std::string_view text, std::size_t at, int line, std::string* name) {
    if (text[at] == '"') {
        return ReadQuoted(text, at, line, "value name", name);
    }
    if (text[at] == '@') {
        return at + 1;
    }
    throw ParseError{line,
                     "expected a [key] line, a \"name\"= or @= value, a ; comment or an empty "
                     "line"};
}

// The "=" between a value's name and its data, blanks allowed around it.
// Returns the position of the data.
std::size_t ParseEquals(std::string_view text, std::size_t at, int line) {
    at = SkipBlanks(text, at);
    if (at == text.size() || text[at] != '=') {
        throw ParseError{line, "expected = after the value name"};
    }
    return SkipBlanks(text, at + 1);
}

// text: a quoted text to the end of the line; the data is its bytes and one
// NUL, appended to data.
void ParseText(std::string_view text, std::size_t at, int line, std::string* data) {
    at = ReadQuoted(text, at, line, "text", data);
    *data += '\0';
    ExpectLineEnd(text, at, line);
}

// dword: 1 to 8 hex digits after "dword:" at text[at], to the end of the
// line; the data is the number in 4 bytes, least significant first.
void ParseDword(std::string_view text, std::size_t at, int line, std::string* data) {
    std::uint32_t n = 0;
    if (ReadHexNumber(text, &at, line, "dword", &n) == 0) {
        throw ParseError{line, "a dword needs 1 to 8 hex digits"};
    }
    ExpectLineEnd(text, at, line);
    for (int shift = 0; shift < 32; shift += 8) {
        *data += static_cast<char>((n >> shift) & 0xFF);
    }
}

// The type of hex data: "hex:" is binary, "hex(N):" type N. Starts after
// "hex" at text[at]; returns the position after the ':'.
std::size_t ParseHexType(std::string_view text, std::size_t at, int line, std::uint32_t* type) {
    *type = kSettingsTypeBinary;
    if (at < text.size() && text[at] == '(') {
        ++at;
        std::uint32_t n = 0;
        if (ReadHexNumber(text, &at, line, "hex(N) type", &n) == 0 || at == text.size() ||
            text[at] != ')') {
            throw ParseError{line, "expected hex(N) with N in hex digits"};
        }
        ++at;
        *type = n;
    }
    if (at == text.size() || text[at] != ':') {
        throw ParseError{line, "expected : after hex"};
    }
    return at + 1;
}

// hex data: bytes of one or two hex digits separated by commas, from the
// current line's text[at] on, appended to data (empty at the start). A line
// that ends in a backslash goes on with the next line; lines stops at the
// last line of the value. Returns that line's number.
int ParseHexBytes(LineReader* lines, std::size_t at, std::string* data) {
    std::string_view text = lines->Text();
    int number = lines->Number();
    bool needByte = false;
    for (;;) {
        at = SkipBlanks(text, at);
        if (at < text.size() && text[at] == '\\' && TrimRight(text.substr(at + 1)).empty()) {
            if (!lines->Next()) {
                throw ParseError{number, "the file ends inside a continued value"};
            }
            text = lines->Text();
            number = lines->Number();
            at = 0;
            continue;
        }
        if (at == text.size()) {
            if (needByte) {
                throw ParseError{number, "the byte list ends in a comma"};
            }
            return number;
        }
        if (!needByte && !data->empty()) {
            throw ParseError{number, "expected , between bytes"};
        }
        int high = HexDigit(text[at]);
        if (high < 0) {
            throw ParseError{number, "expected a byte in hex digits"};
        }
        ++at;
        int byte = high;
        if (at < text.size() && HexDigit(text[at]) >= 0) {
            byte = high * 16 + HexDigit(text[at]);
            ++at;
        }
        *data += static_cast<char>(byte);
        needByte = false;
        at = SkipBlanks(text, at);
        if (at < text.size() && text[at] == ',') {
            ++at;
            needByte = true;
        }
    }
}

bool IsTextType(std::uint32_t type) {
    return type == kSettingsTypeString || type == kSettingsTypeExpandString ||
           type == kSettingsTypeMultiString;
}

// UTF-16 text: the hex data of a text type holds UTF-16LE in the wide form;
// the reader gets bytes, so only ASCII is taken, one byte a character.
void NarrowWideText(std::string* data, int line) {
    if (data->size() % 2 != 0) {
        throw ParseError{line, "UTF-16 text data has an odd number of bytes"};
    }
    for (std::size_t i = 0; i < data->size(); i += 2) {
        if (static_cast<unsigned char>((*data)[i]) >= 0x80 || (*data)[i + 1] != '\0') {
            throw ParseError{line,
                             "the value holds characters other than ASCII; save the file in the "
                             "REGEDIT4 format"};
        }
        (*data)[i / 2] = (*data)[i];
    }
    data->resize(data->size() / 2);
}

// value data: text, dword or hex data from the current line's text[at],
// into value's type and (empty) data; lines moves past continuation lines.
void ParseValueData(LineReader* lines, std::size_t at, bool wideForm, SettingsValue* value) {
    std::string_view text = lines->Text();
    int line = lines->Number();
    if (at < text.size() && text[at] == '"') {
        value->type = kSettingsTypeString;
        ParseText(text, at, line, &value->data);
    } else if (StartsWithNoCase(text.substr(at), "dword:")) {
        value->type = kSettingsTypeDword;
        ParseDword(text, at + 6, line, &value->data);
    } else if (StartsWithNoCase(text.substr(at), "hex")) {
        at = ParseHexType(text, at + 3, line, &value->type);
        int last = ParseHexBytes(lines, at, &value->data);
        if (wideForm && IsTextType(value->type)) {
            NarrowWideText(&value->data, last);
        }
    } else if (at < text.size() && text[at] == '-') {
        throw ParseError{line, "removing a value (=-) is not supported here"};
    } else {
        throw ParseError{line, "unknown value type (expected \"text\", dword: or hex:)"};
    }
}

// The name a key is indexed by: its root and folded components, each
// component preceded by its length so that no two keys share one.
std::string IndexName(SettingsRoot root, const std::vector<std::string>& folded) {
    std::string name = std::to_string(static_cast<std::uint32_t>(root));
    for (const std::string& part : folded) {
        name += '/';
        name += std::to_string(part.size());
        name += ':';
        name += part;
    }
    return name;
}

// The line end the file already uses (that of its first line), CR LF for a
// new file as the export format writes it.
std::string LineEndOf(const std::string& text) {
    std::string::size_type lf = text.find('\n');
    if (lf == std::string::npos) {
        return "\r\n";
    }
    return lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string Widen(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The file's bytes with a section line for the new key appended.
bool ComposeWithKey(const std::string& original, bool exists, bool wide,
                    const std::string& sectionName, std::string* out) {
    if (!exists) {
        *out = "REGEDIT4\r\n\r\n[" + sectionName + "]\r\n";
        return true;
    }
    std::string text;
    if (wide) {
        for (char c : sectionName) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;  // the wide form holds ASCII only
            }
        }
        for (std::size_t i = 2; i + 1 < original.size(); i += 2) {
            text += original[i];
        }
    } else {
        text = original;
    }
    std::string eol = LineEndOf(text);
    std::string added;
    if (!text.empty() && text.back() != '\n') {
        added += eol;
    }
    added += eol + "[" + sectionName + "]" + eol;
    *out = original + (wide ? Widen(added) : added);
    return true;
}

SettingsKey* KeyFrom(const SettingsStore& store, SettingsRoot root, const std::string& keyPath) {
    return new SettingsKey{store.Values(root, keyPath)};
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
    std::vector<std::string_view> views;
    parts->clear();
    if (!SplitKeyPathViews(keyPath, &views)) {
        return false;
    }
    parts->assign(views.begin(), views.end());
    return true;
}

SettingsStore::KeyFilter SettingsStore::FilterFor(SettingsRoot root, const std::string& keyPath) {
    KeyFilter filter{root, {}, false};
    std::vector<std::string> parts;
    if (SettingsRootName(root) != nullptr && SplitKeyPath(keyPath, &parts)) {
        filter.folded = FoldAll(parts);
        filter.valid = true;
    }
    return filter;
}

bool SettingsStore::KeyFilter::Covers(SettingsRoot keyRoot,
                                      const std::vector<std::string_view>& keyParts) const {
    if (!valid || keyRoot != root || keyParts.size() < folded.size()) {
        return false;
    }
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (!FoldsTo(keyParts[i], folded[i])) {
            return false;
        }
    }
    return true;
}

SettingsStore SettingsStore::Parse(const std::string& bytes, const std::string& sourcePath) {
    return ParseKeeping(bytes, sourcePath, nullptr);
}

SettingsStore SettingsStore::ParseKey(const std::string& bytes, SettingsRoot root,
                                      const std::string& keyPath, const std::string& sourcePath) {
    KeyFilter only = FilterFor(root, keyPath);
    return ParseKeeping(bytes, sourcePath, &only);
}

SettingsStore SettingsStore::ParseKeeping(const std::string& bytes, const std::string& sourcePath,
                                          const KeyFilter* only) {
    SettingsStore store;
    store.path = sourcePath;
    const std::string* text = &bytes;
    std::string narrowed;  // the UTF-16LE form's text, one byte a character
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
        narrowed.reserve(bytes.size() / 2);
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
            narrowed += static_cast<char>(unit);
        }
        text = &narrowed;
    }
    try {
        store.ParseLines(*text, only);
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
    keyIndex.clear();
}

void SettingsStore::ParseLines(const std::string& text, const KeyFilter* only) {
    LineReader lines(text);
    const char* header = wideForm ? kWideHeader : kNarrowHeader;
    if (!lines.Next() || TrimRight(lines.Text()) != header) {
        throw ParseError{1, std::string("the first line is not \"") + header + "\"" +
                                (wideForm ? "" : " (save the file in the REGEDIT4 format)")};
    }
    constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
    bool inSection = false;
    std::size_t key = kNoKey;  // index in keys of the last section's key; none when not kept
    // One value read at a time. Its name and data keep their room from line to
    // line, so the values of keys that are not kept cost no allocation.
    SettingsValue value{std::string(), kSettingsTypeNone, std::string(), 0};
    SectionName section{SettingsRoot::LocalMachine, {}};  // reused likewise
    while (lines.Next()) {
        std::string_view s = lines.Text();
        int number = lines.Number();
        std::size_t at = SkipBlanks(s, 0);
        if (at == s.size() || s[at] == ';') {
            continue;
        }
        if (s[at] == '[') {
            ParseSectionLine(s, at, number, &section);
            inSection = true;
            key = kNoKey;
            if (only == nullptr || only->Covers(section.root, section.parts)) {
                std::vector<std::string> parts(section.parts.begin(), section.parts.end());
                std::vector<std::string> folded = FoldAll(parts);
                key = AddKey(section.root, std::move(parts), std::move(folded));
            }
            continue;
        }
        value.name.clear();
        value.type = kSettingsTypeNone;
        value.data.clear();
        value.line = number;
        at = ParseValueName(s, at, number, &value.name);
        if (!inSection) {
            throw ParseError{number, "a value before the first [key] line"};
        }
        at = ParseEquals(s, at, number);
        ParseValueData(&lines, at, wideForm, &value);
        if (key != kNoKey) {
            SetValue(&keys[key], std::move(value));
        }
    }
}

void SettingsStore::SetValue(Key* key, SettingsValue&& value) {
    auto inserted = key->valueIndex.emplace(Fold(value.name), key->values.size());
    if (inserted.second) {
        key->values.push_back(std::move(value));
        return;
    }
    // Set again: the name stays as first written and in its first place.
    SettingsValue& old = key->values[inserted.first->second];
    old.type = value.type;
    old.data = std::move(value.data);
    old.line = value.line;
}

std::size_t SettingsStore::AddKey(SettingsRoot root, std::vector<std::string> parts,
                                  std::vector<std::string> folded) {
    auto inserted = keyIndex.emplace(IndexName(root, folded), keys.size());
    if (inserted.second) {
        keys.push_back(Key{root, std::move(parts), std::move(folded), {}, {}});
    }
    return inserted.first->second;
}

const SettingsStore::Key* SettingsStore::FindKey(SettingsRoot root,
                                                 const std::vector<std::string>& folded) const {
    auto found = keyIndex.find(IndexName(root, folded));
    return found == keyIndex.end() ? nullptr : &keys[found->second];
}

bool SettingsStore::HasKey(SettingsRoot root, const std::string& keyPath) const {
    std::vector<std::string> parts;
    if (!ok || SettingsRootName(root) == nullptr || !SplitKeyPath(keyPath, &parts)) {
        return false;
    }
    std::vector<std::string> folded = FoldAll(parts);
    if (folded.empty() || FindKey(root, folded) != nullptr) {
        return true;
    }
    // Known only through a key below it.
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
    std::unordered_set<std::string> seen;
    std::vector<std::string> parts;
    if (!ok || !SplitKeyPath(keyPath, &parts)) {
        return names;
    }
    std::vector<std::string> folded = FoldAll(parts);
    for (const Key& key : keys) {
        if (key.root == root && key.folded.size() > folded.size() &&
            std::equal(folded.begin(), folded.end(), key.folded.begin())) {
            if (seen.insert(key.folded[folded.size()]).second) {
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
    auto found = key->valueIndex.find(Fold(name));
    return found == key->valueIndex.end() ? nullptr : &key->values[found->second];
}

const SettingsValue* FindSettingsValue(const SettingsKey* key, const char* name) {
    if (key == nullptr) {
        return nullptr;
    }
    std::string wanted = Fold(name == nullptr ? std::string_view() : std::string_view(name));
    for (const SettingsValue& value : key->values) {
        if (FoldsTo(value.name, wanted)) {
            return &value;
        }
    }
    return nullptr;
}

SettingsQuery QuerySettingsValue(const SettingsKey* key, const char* name, unsigned char* area,
                                 std::size_t areaSize) {
    SettingsQuery result{SettingsQueryStatus::NotFound, kSettingsTypeNone, 0};
    const SettingsValue* value = FindSettingsValue(key, name);
    if (value == nullptr) {
        return result;
    }
    result.type = value->type;
    result.size = value->data.size();
    if (value->data.size() > areaSize) {
        result.status = SettingsQueryStatus::MoreData;
        return result;
    }
    if (!value->data.empty()) {
        std::memcpy(area, value->data.data(), value->data.size());
    }
    result.status = SettingsQueryStatus::Ok;
    return result;
}

std::string SettingsStore::DefaultPath() {
    return SettingsStoreDefaultPath();
}

std::string SettingsStore::ActivePath() {
    return SettingsStoreActivePath();
}

SettingsStore SettingsStore::LoadKeeping(const std::string& file, const KeyFilter* only) {
    std::string bytes;
    std::string why = ReadSettingsStoreFile(file, &bytes);
    if (!why.empty()) {
        SettingsStore store;
        store.path = file;
        store.Fail(0, "cannot read " + file + ": " + why);
        return store;
    }
    return ParseKeeping(bytes, file, only);
}

SettingsStore SettingsStore::Load(const std::string& file) {
    return LoadKeeping(file, nullptr);
}

SettingsStore SettingsStore::LoadKey(const std::string& file, SettingsRoot root,
                                     const std::string& keyPath) {
    KeyFilter only = FilterFor(root, keyPath);
    return LoadKeeping(file, &only);
}

SettingsKey* OpenSettingsKey(const std::string& storeFile, SettingsRoot root,
                             const std::string& keyPath) {
    SettingsStore store = SettingsStore::LoadKey(storeFile, root, keyPath);
    if (!store.HasKey(root, keyPath)) {
        return nullptr;
    }
    return KeyFrom(store, root, keyPath);
}

SettingsKey* OpenSettingsKey(SettingsRoot root, const std::string& keyPath) {
    return OpenSettingsKey(SettingsStore::ActivePath(), root, keyPath);
}

SettingsKey* CreateSettingsKey(const std::string& storeFile, SettingsRoot root,
                               const std::string& keyPath) {
    const char* rootName = SettingsRootName(root);
    std::vector<std::string> parts;
    if (rootName == nullptr || !SettingsStore::SplitKeyPath(keyPath, &parts) ||
        keyPath.find_first_of("\r\n") != std::string::npos) {
        return nullptr;
    }
    // Holds the lock until the key is made; the file is read opened for
    // writing, the test of write access to it.
    SettingsStoreRewrite rewrite(storeFile);
    if (!rewrite.Ready()) {
        return nullptr;
    }
    const std::string& original = rewrite.Bytes();
    const bool exists = rewrite.Exists();
    SettingsStore store = SettingsStore::Parse(original, storeFile);
    if (exists && !store.Ok()) {
        return nullptr;  // a section added to a file that does not parse would stay unread
    }
    if (exists && store.HasKey(root, keyPath)) {
        return KeyFrom(store, root, keyPath);
    }
    std::string sectionName = rootName;
    for (const std::string& part : parts) {
        sectionName += "\\" + part;
    }
    std::string bytes;
    if (!ComposeWithKey(original, exists, store.IsWideForm(), sectionName, &bytes)) {
        return nullptr;
    }
    // Section lines have no escapes: a name the parser would read otherwise
    // (one ending in a lead byte swallows the closing ]) is refused rather
    // than written into a file that would then hold no keys at all; so is a
    // section that would take the file past the size readers accept.
    SettingsStore rewritten = SettingsStore::Parse(bytes, storeFile);
    if (bytes.size() > kSettingsStoreMaxBytes || !rewritten.Ok() ||
        !rewritten.HasKey(root, keyPath) || !rewrite.Replace(bytes)) {
        return nullptr;
    }
    return new SettingsKey{};
}

SettingsKey* CreateSettingsKey(SettingsRoot root, const std::string& keyPath) {
    return CreateSettingsKey(SettingsStore::ActivePath(), root, keyPath);
}

void CloseSettingsKey(SettingsKey* key) {
    delete key;
}
