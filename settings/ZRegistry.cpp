/*
 * Opens one settings key and copies string and DWORD values out of it. The constructor fixes
 * keyHandle and isOpen, and every other method tests isOpen before it touches the handle. The Has
 * methods query into a scratch buffer just for the status, the Read methods query again for the
 * data, and the Load methods chain the two so that a missing value keeps the caller's default.
 * Close must be called explicitly to give the handle back.
 */
#include "settings/ZRegistry.h"

#include <cstring>

ZRegistry::ZRegistry(SettingsRoot root, const char* path, int32_t create)
    : keyHandle(nullptr), keyPath{}, isOpen(0) {
    std::size_t length = path == nullptr ? 0 : std::strlen(path);
    // One byte is kept for the terminator: 359 characters fit, 360 do not.
    bool fits = path != nullptr && length < static_cast<std::size_t>(kKeyPathSize);
    if (fits) {
        std::memcpy(keyPath, path, length + 1);
        // Read access only: this program never writes settings.
        keyHandle = OpenSettingsKey(root, keyPath);
        // Creation is tried only after a plain open has failed, so an existing readable key is
        // never opened through the create call.
        if (keyHandle == nullptr && create != 0) {
            keyHandle = CreateSettingsKey(root, keyPath);
        }
    }
    if (keyHandle != nullptr) {
        isOpen = 1;
        return;
    }
    if (create != 0) {
        throw ZRegistryException();
    }
}

void ZRegistry::Close() {
    if (isOpen != 0) {
        CloseSettingsKey(keyHandle);
        // Clearing both fields makes a second Close harmless and turns later reads into null or 0.
        keyHandle = nullptr;
        isOpen = 0;
    }
}

bool ZRegistry::HasStringValue(const char* name) {
    if (isOpen == 0) {
        return false;
    }
    unsigned char probe[kStringAreaSize];
    return QuerySettingsValue(keyHandle, name, probe, sizeof probe).status ==
           SettingsQueryStatus::Ok;
}

bool ZRegistry::HasDwordValue(const char* name) {
    if (isOpen == 0) {
        return false;
    }
    unsigned char probe[kDwordSize];
    return QuerySettingsValue(keyHandle, name, probe, sizeof probe).status ==
           SettingsQueryStatus::Ok;
}

char* ZRegistry::ReadString(const char* name, char* destination, int32_t size) {
    if (isOpen == 0) {
        return nullptr;
    }
    if (destination == nullptr || size < 1) {
        throw ZRegistryException();  // no room even for the terminator
    }
    std::size_t room = static_cast<std::size_t>(size);
    unsigned char work[kStringAreaSize];
    // The limit never exceeds the work area, whatever size the caller gives.
    std::size_t limit = room < sizeof work ? room : sizeof work;
    SettingsQuery query = QuerySettingsValue(keyHandle, name, work, limit);
    if (query.status != SettingsQueryStatus::Ok) {
        throw ZRegistryException();
    }
    // Nothing was stored in work, so it must not be searched; the whole destination is zeroed
    // instead.
    if (query.size == 0) {
        std::memset(destination, 0, room);
        return destination;
    }
    const void* nul = std::memchr(work, 0, query.size);
    std::size_t length =
        nul == nullptr ? query.size
                       : static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - work);
    // With size 4, the data "abc" plus NUL gives length 3 and fits, while "abcd" without a NUL
    // gives length 4, needs 5 bytes and throws.
    if (length + 1 > room) {
        throw ZRegistryException();  // data without a terminator that fills the destination
    }
    std::memcpy(destination, work, length);
    destination[length] = '\0';
    return destination;
}

uint32_t ZRegistry::ReadDword(const char* name) {
    if (isOpen == 0) {
        return 0;
    }
    unsigned char data[kDwordSize] = {0, 0, 0, 0};
    SettingsQuery query = QuerySettingsValue(keyHandle, name, data, sizeof data);
    if (query.status != SettingsQueryStatus::Ok) {
        throw ZRegistryException();
    }
    // Bytes 10 27 hex with the other two left at zero give 0x2710, or 10000. The casts come before
    // the shifts so that a high top byte cannot overflow a signed int.
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

void ZRegistry::LoadString(const char* name, char* destination, int32_t size) {
    // The probe allows 256 bytes whatever size is, so an existing value too long for destination
    // still throws from ReadString.
    if (isOpen != 0 && HasStringValue(name)) {
        ReadString(name, destination, size);
    }
}

void ZRegistry::LoadDword(const char* name, int32_t* value) {
    if (isOpen != 0 && HasDwordValue(name)) {
        *value = static_cast<int32_t>(ReadDword(name));
    }
}

void ZRegistry::LoadDword(const char* name, uint32_t* value) {
    if (isOpen != 0 && HasDwordValue(name)) {
        *value = ReadDword(name);
    }
}
