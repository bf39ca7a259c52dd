#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/SettingsStoreFile.h"

// The settings store: one text file in the registry's export format, read
// whole each time a key is opened. The file starts with the line "REGEDIT4"
// and holds sections and values:
//
//   REGEDIT4
//   ; a comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Marrowbay\Porchlight\1]
//   "server"="mail.example.jp"
//   "port"=dword:00000019
//   "blob"=hex:41,42,\   (a backslash ending the line: the bytes go on)
//     43
//   "kind"=hex(2):41,00
//   @="the key's default value"
//
// Bytes are taken as they stand (Shift_JIS text): the trail byte of a
// double-byte character is never read as a backslash, a quote or a letter to
// fold. The form that newer systems export ("Windows Registry Editor Version
// 5.00", UTF-16LE with a byte-order mark) is read when every character in it is
// ASCII. Lines end in CR LF or LF.
//
// The parser is here; the file itself (where it is, reading it whole,
// rewriting it under a lock) is platform/SettingsStoreFile.h.

/// Root keys, by the registry's predefined handle values.
enum class SettingsRoot : std::uint32_t {
    ClassesRoot = 0x80000000u,    // HKEY_CLASSES_ROOT
    CurrentUser = 0x80000001u,    // HKEY_CURRENT_USER
    LocalMachine = 0x80000002u,   // HKEY_LOCAL_MACHINE
    Users = 0x80000003u,          // HKEY_USERS
    CurrentConfig = 0x80000005u,  // HKEY_CURRENT_CONFIG
};

/// The root's name as section lines write it ("HKEY_LOCAL_MACHINE"), or null
/// for a value that names no root.
const char* SettingsRootName(SettingsRoot root);

/// Value types, by the registry's type numbers. `hex(N):` gives type N.
constexpr std::uint32_t kSettingsTypeNone = 0;
constexpr std::uint32_t kSettingsTypeString = 1;        // "text": bytes, then one NUL
constexpr std::uint32_t kSettingsTypeExpandString = 2;  // hex(2):
constexpr std::uint32_t kSettingsTypeBinary = 3;        // hex:
constexpr std::uint32_t kSettingsTypeDword = 4;         // dword:xxxxxxxx, 4 bytes little-endian
constexpr std::uint32_t kSettingsTypeMultiString = 7;   // hex(7):

/// One value of a key.
struct SettingsValue {
    std::string name;    // as written, escapes resolved; empty for the default value (@)
    std::uint32_t type;  // one of the kSettingsType numbers, or N of hex(N)
    std::string data;    // the data bytes; a "text" value ends in its NUL
    int line;            // line of the file where the value was last set (1 = first line)
};

/// A loaded store file: whether it parsed, and the keys it holds.
///
/// A file that cannot be read (missing, not permitted, not a regular file,
/// larger than kSettingsStoreMaxBytes) or does not parse holds no keys; Ok()
/// is false, ErrorLine() names the line at fault (0 when the file could not
/// be read at all) and ErrorMessage() says why. Key paths given to the lookups are
/// relative to a root: components separated by `\`, compared without regard to
/// ASCII case; one trailing `\` is ignored; `.` and `..` are ordinary names.
/// The empty path names the root itself. A key exists when a section names it
/// or any key below it. Sections naming the same key add up; a value set twice
/// keeps the last data.
class SettingsStore {
  public:
    /// The file used when nothing else is said: the environment variable
    /// kSettingsStoreVariable (PORCHLIGHT_REGISTRY) when it is set and not
    /// empty, else DefaultPath().
    static std::string ActivePath();

    /// The location fixed at build time (<sysconfdir>/porchlight/registry.reg).
    static std::string DefaultPath();

    /// Reads and parses the file at path. Never throws for a bad file.
    static SettingsStore Load(const std::string& path);

    /// Load, keeping only the key at keyPath under root and the keys below
    /// it: Ok(), the error, and HasKey, Values, FindValue and Subkeys of
    /// those keys answer as they would after Load; other keys read as
    /// missing. Opening one key this way leaves the values of every other
    /// key unstored.
    static SettingsStore LoadKey(const std::string& path, SettingsRoot root,
                                 const std::string& keyPath);

    /// Parses the bytes of a store file; path is only recorded for messages.
    static SettingsStore Parse(const std::string& bytes, const std::string& path = std::string());

    /// Parse, keeping only the key at keyPath and the keys below it, as
    /// LoadKey does.
    static SettingsStore ParseKey(const std::string& bytes, SettingsRoot root,
                                  const std::string& keyPath,
                                  const std::string& path = std::string());

    /// Splits a key path into its components: drops one trailing `\`, then
    /// cuts at each `\` outside a double-byte character. Returns false (and
    /// leaves parts empty) when a component is empty, as in "a\\b" or "\a".
    static bool SplitKeyPath(const std::string& path, std::vector<std::string>* parts);

    /// True when the file was read and parsed.
    bool Ok() const { return ok; }

    /// The file this store came from.
    const std::string& Path() const { return path; }

    /// Line of the first fault (1 = first line), 0 when the file could not be
    /// read; 0 as well when Ok().
    int ErrorLine() const { return errorLine; }

    /// Why the file was refused; empty when Ok().
    const std::string& ErrorMessage() const { return errorMessage; }

    /// True for a file written in the UTF-16LE form.
    bool IsWideForm() const { return wideForm; }

    /// True when the key exists (see the class comment).
    bool HasKey(SettingsRoot root, const std::string& keyPath) const;

    /// Names of the keys directly below keyPath, each spelled as first
    /// written, in the order of first appearance. Empty for a missing key.
    std::vector<std::string> Subkeys(SettingsRoot root, const std::string& keyPath) const;

    /// The values of the key, in the order of first appearance. Empty for a
    /// missing key or one without values.
    std::vector<SettingsValue> Values(SettingsRoot root, const std::string& keyPath) const;

    /// The value of that name (compared without regard to ASCII case; empty
    /// for the default value), or null when the key or the value is missing.
    const SettingsValue* FindValue(SettingsRoot root, const std::string& keyPath,
                                   const std::string& name) const;

  private:
    struct Key {
        SettingsRoot root;
        std::vector<std::string> parts;   // components as written
        std::vector<std::string> folded;  // components with ASCII letters lower-cased
        std::vector<SettingsValue> values;
        std::unordered_map<std::string, std::size_t> valueIndex;  // folded name -> values index
    };

    // Which keys a parse keeps: the key at a path and the keys below it.
    struct KeyFilter {
        SettingsRoot root;
        std::vector<std::string> folded;  // the path's components, folded
        bool valid;                       // false for a path that names no key: none is kept
        // keyParts: a key's components as written.
        bool Covers(SettingsRoot keyRoot, const std::vector<std::string_view>& keyParts) const;
    };

    SettingsStore() = default;
    static KeyFilter FilterFor(SettingsRoot root, const std::string& keyPath);
    // Parse, keeping only the keys that `only` covers (every key when null).
    static SettingsStore ParseKeeping(const std::string& bytes, const std::string& path,
                                      const KeyFilter* only);
    static SettingsStore LoadKeeping(const std::string& path, const KeyFilter* only);
    const Key* FindKey(SettingsRoot root, const std::vector<std::string>& folded) const;
    std::size_t AddKey(SettingsRoot root, std::vector<std::string> parts,
                       std::vector<std::string> folded);
    static void SetValue(Key* key, SettingsValue&& value);
    void Fail(int line, const std::string& message);
    void ParseLines(const std::string& text, const KeyFilter* only);

    bool ok = false;
    bool wideForm = false;
    int errorLine = 0;
    std::string path;
    std::string errorMessage;
    std::vector<Key> keys;
    // Every key a section names, by IndexName of its root and folded path
    // -> index in keys: a section or a lookup finds its key at once.
    std::unordered_map<std::string, std::size_t> keyIndex;
};

/// An open key: its values as the store held them when the key was opened.
struct SettingsKey {
    std::vector<SettingsValue> values;
};

/// Outcome of a value query.
enum class SettingsQueryStatus {
    Ok,        // the data was copied; size says how many bytes
    NotFound,  // no such value, or no key
    MoreData,  // the data is larger than the area; size says how large
};

struct SettingsQuery {
    SettingsQueryStatus status;
    std::uint32_t type;  // the value's type (Ok and MoreData)
    std::size_t size;    // the value's data size in bytes (Ok and MoreData)
};

/// Opens a key for reading: reads storeFile once and keeps the key's values.
/// Returns null when the file cannot be read, does not parse, or the key does
/// not exist. The caller releases the key with CloseSettingsKey.
SettingsKey* OpenSettingsKey(const std::string& storeFile, SettingsRoot root,
                             const std::string& keyPath);

/// OpenSettingsKey on SettingsStore::ActivePath().
SettingsKey* OpenSettingsKey(SettingsRoot root, const std::string& keyPath);

/// Opens a key with full access, creating it when it does not exist. Full
/// access needs the store file (when it exists) and its folder to be writable
/// by this process. A new key is added at the end of the file as a section
/// line; the file is rewritten atomically (a temporary file in the same
/// folder, then rename) under an exclusive lock on "<storeFile>.lock", and
/// every other byte of it stays as it was. A missing file is created. Returns
/// null when access is refused, the file cannot be read (see SettingsStore)
/// or does not parse, the new file would be larger than
/// kSettingsStoreMaxBytes, the path names no key
/// (empty component, CR or LF in a name), a section line naming the key would
/// not read back as that key (a name ending in a Shift_JIS lead byte), or the
/// file cannot be written.
SettingsKey* CreateSettingsKey(const std::string& storeFile, SettingsRoot root,
                               const std::string& keyPath);

/// CreateSettingsKey on SettingsStore::ActivePath().
SettingsKey* CreateSettingsKey(SettingsRoot root, const std::string& keyPath);

/// Releases a key from OpenSettingsKey or CreateSettingsKey; null is ignored.
void CloseSettingsKey(SettingsKey* key);

/// The value of that name in key, names compared as the store compares
/// them (without regard to ASCII case; an empty or null name is the default
/// value); null when key is null or has none.
const SettingsValue* FindSettingsValue(const SettingsKey* key, const char* name);

/// Queries a value the way the registry does: when the value exists and its
/// data fits areaSize bytes, copies it into area (which may be null only when
/// areaSize is 0) and answers Ok; when it is larger, copies nothing and
/// answers MoreData. Both report the type and the full size; a "text" value's
/// size counts its NUL. Value names are compared without regard to ASCII case;
/// an empty or null name asks for the default value.
SettingsQuery QuerySettingsValue(const SettingsKey* key, const char* name, unsigned char* area,
                                 std::size_t areaSize);
