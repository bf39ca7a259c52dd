#include "stream/ZFileInputStream.h"

#include "stream/ZEOFException.h"
#include "stream/ZFileNotFoundException.h"

namespace {

bool CreationOf(uint32_t creationDisposition, HostFileCreation* creation) {
    switch (creationDisposition) {
        case CREATE_NEW:
            *creation = HostFileCreation::CreateNew;
            return true;
        case CREATE_ALWAYS:
            *creation = HostFileCreation::CreateAlways;
            return true;
        case OPEN_EXISTING:
            *creation = HostFileCreation::OpenExisting;
            return true;
        case OPEN_ALWAYS:
            *creation = HostFileCreation::OpenAlways;
            return true;
        case TRUNCATE_EXISTING:
            *creation = HostFileCreation::TruncateExisting;
            return true;
        default:
            return false;
    }
}

}  // namespace

ZFileInputStream::ZFileInputStream(const char* path, uint32_t creationDisposition)
    : handle(kNoHostFile), markPosition(0) {
    HostFileCreation creation = HostFileCreation::OpenExisting;
    if (CreationOf(creationDisposition, &creation)) {
        handle = OpenHostFileForReading(path, creation);
    }
    if (handle == kNoHostFile) {
        throw new ZFileNotFoundException;
    }
}

ZFileInputStream::~ZFileInputStream() {
    Close();
}

int32_t ZFileInputStream::Available() {
    const int32_t position = MoveHostFilePosition(handle, 0, HostFileOrigin::Current);
    const int32_t size = HostFileSize(handle);
    if (position == kHostPositionFailed || size == kHostPositionFailed) {
        return 0;
    }
    return size - position;  // both lie in 0 to INT32_MAX
}

void ZFileInputStream::Close() {
    if (handle != kNoHostFile) {
        CloseHostFile(handle);
    }
    handle = kNoHostFile;
}

void ZFileInputStream::Mark(int32_t /*limit*/) {
    markPosition = MoveHostFilePosition(handle, 0, HostFileOrigin::Current);
}

bool ZFileInputStream::MarkSupported() {
    return true;
}

int32_t ZFileInputStream::Read(char* buffer, int32_t offset, int32_t length) {
    if (offset < 0 || length < 0) {
        return 0;
    }
    if (length == 0) {
        return 0;  // nothing asked, nothing read: not the end of the data
    }
    int32_t count = 0;
    if (!ReadHostFile(handle, buffer + offset, length, &count)) {
        return 0;
    }
    if (count == 0) {
        throw ZEOFException();
    }
    return count;
}

int32_t ZFileInputStream::Read(char* buffer, int32_t length) {
    return Read(buffer, 0, length);
}

int32_t ZFileInputStream::Read() {
    char byte = 0;
    int32_t count = 0;
    if (!ReadHostFile(handle, &byte, 1, &count)) {
        return kReadFailed;
    }
    if (count == 0) {
        throw ZEOFException();
    }
    const int32_t value = static_cast<unsigned char>(byte);
    return value >= 0x80 ? value - 0x100 : value;
}

bool ZFileInputStream::Reset() {
    return MoveHostFilePosition(handle, markPosition, HostFileOrigin::Start) != kHostPositionFailed;
}

int32_t ZFileInputStream::Skip(int32_t count) {
    // A failed move leaves the position where it was; the query below then
    // reports that position.
    MoveHostFilePosition(handle, count, HostFileOrigin::Current);
    const int32_t position = MoveHostFilePosition(handle, 0, HostFileOrigin::Current);
    if (position == kHostPositionFailed) {
        throw ZEOFException();
    }
    return position;
}
