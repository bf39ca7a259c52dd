#pragma once

#include <cstdint>

#include "settings/SettingsStore.h"
#include "settings/ZRegistryException.h"

/// Root key handles, by the registry's predefined values.
constexpr SettingsRoot kHkeyClassesRoot = SettingsRoot::ClassesRoot;      // 0x80000000
constexpr SettingsRoot kHkeyCurrentUser = SettingsRoot::CurrentUser;      // 0x80000001
constexpr SettingsRoot kHkeyLocalMachine = SettingsRoot::LocalMachine;    // 0x80000002
constexpr SettingsRoot kHkeyUsers = SettingsRoot::Users;                  // 0x80000003
constexpr SettingsRoot kHkeyCurrentConfig = SettingsRoot::CurrentConfig;  // 0x80000005

/// Reads string and DWORD values from one key of the settings store.
///
/// Reading is two-staged: a probe says whether a value exists and fits, and a
/// read raises ZRegistryException when the store refuses. The Load operations
/// combine both and leave the destination alone when the value is missing.
/// The key's values are taken from the store file once, when the key opens.
/// Calling order: constructor, loads and reads, Close, deletion; the
/// destructor does not close the key.
class ZRegistry {
  public:
    /// Bytes of keyPath, terminator included.
    static constexpr int32_t kKeyPathSize = 360;
    /// Bytes of the probe and work area of the string operations.
    static constexpr int32_t kStringAreaSize = 256;
    /// Bytes of a DWORD.
    static constexpr int32_t kDwordSize = 4;

    /// Opens the key at path under root for reading. When it cannot be opened
    /// (missing key, store file unreadable or not parsing) and create is 0,
    /// isOpen is 0 and every probe answers false. When create is not 0 and the
    /// key cannot be opened for reading, it is opened with full access and made
    /// when missing; failing that, isOpen is 0 and ZRegistryException is
    /// thrown. A path that does not fit keyPath (359 bytes and its terminator)
    /// is not opened and never cut: the key counts as missing, and with create
    /// set ZRegistryException is thrown.
    ZRegistry(SettingsRoot root, const char* path, int32_t create);

    ZRegistry(const ZRegistry&) = delete;
    ZRegistry& operator=(const ZRegistry&) = delete;

    /// Closes the key when isOpen is set; does nothing otherwise.
    void Close();

    /// True when the key is open and the value exists with at most 256 bytes
    /// of data (a text's terminator counts). The value's type is ignored.
    bool HasStringValue(const char* name);

    /// True when the key is open and the value exists with at most 4 bytes of
    /// data. The value's type is ignored.
    bool HasDwordValue(const char* name);

    /// Null when the key is not open. Otherwise reads the value, of at most
    /// min(size, 256) bytes, and stores it in destination as a NUL-terminated
    /// text (its bytes up to the first NUL of the data); data of size 0 fills
    /// the destination with size zero bytes. Returns destination. Throws
    /// ZRegistryException when the value is missing or larger than that limit,
    /// or when its text and terminator do not fit size bytes (a size below 1
    /// included): nothing is written past destination + size, and nothing is
    /// cut.
    char* ReadString(const char* name, char* destination, int32_t size);

    /// 0 when the key is not open. Otherwise reads a value of at most 4 bytes
    /// (little-endian; shorter data fills the low bytes) and returns it.
    /// Throws ZRegistryException when the value is missing or larger.
    uint32_t ReadDword(const char* name);

    /// ReadString when the key is open and HasStringValue says yes; otherwise
    /// the destination stays untouched.
    void LoadString(const char* name, char* destination, int32_t size);

    /// Stores ReadDword in *value when the key is open and HasDwordValue says
    /// yes; otherwise *value stays untouched.
    void LoadDword(const char* name, int32_t* value);
    void LoadDword(const char* name, uint32_t* value);

    SettingsKey* keyHandle;      // the open key; null when none
    char keyPath[kKeyPathSize];  // the path given, NUL-terminated; empty when it did not fit
    int32_t isOpen;              // 1 while keyHandle is valid, else 0
};
