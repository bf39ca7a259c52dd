/*
 * Serves file bytes out of a block area that is refilled from the host only once it is empty. The
 * host's offset therefore runs ahead of what callers have received, so Position subtracts the
 * unread bytes, and Available, Mark and Skip build on it. A successful seek in Reset or Skip also
 * empties the area. Failed host reads come back as return values, while the end of the data is
 * thrown.
 */
#include "stream/ZFileInputStream.h"

#include <cstring>

#include "stream/ZEOFException.h"
#include "stream/ZFileNotFoundException.h"

namespace {

// An unknown value gives false and leaves creation untouched; the constructor then skips the open,
// and its handle check raises the exception.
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
    : handle(kNoHostFile), markPosition(0), blockStart(0), blockEnd(0), block{} {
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

// Call this only with an empty area, since a successful read overwrites block from its start. On
// End or Failed both indices stay as they were, so the area still counts as empty.
ZFileInputStream::Fill ZFileInputStream::FillBlock() {
    int32_t count = 0;
    if (!ReadHostFile(handle, block, kBlockSize, &count)) {
        return Fill::Failed;
    }
    if (count == 0) {
        return Fill::End;
    }
    blockStart = 0;
    blockEnd = count;
    return Fill::Bytes;
}

int32_t ZFileInputStream::Position() {
    const int32_t host = MoveHostFilePosition(handle, 0, HostFileOrigin::Current);
    if (host == kHostPositionFailed) {
        return kHostPositionFailed;
    }
    // With the host at 4096, blockStart at 100 and blockEnd at 4096, 3996 bytes are unread and the
    // position is 100.
    return host - (blockEnd - blockStart);  // the area's bytes lie before the host's position
}

int32_t ZFileInputStream::Available() {
    const int32_t position = Position();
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
    // Clearing the handle keeps the destructor from closing the file a second time after an
    // explicit Close.
    handle = kNoHostFile;
    blockStart = 0;
    blockEnd = 0;
}

void ZFileInputStream::Mark(int32_t /*limit*/) {
    markPosition = Position();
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
    // Held bytes must go out first: going to the host while some remain would deliver later data
    // ahead of them.
    if (blockStart == blockEnd) {
        if (length >= kBlockSize) {
            // A read as large as a block goes straight to the caller.
            int32_t count = 0;
            if (!ReadHostFile(handle, buffer + offset, length, &count)) {
                return 0;
            }
            if (count == 0) {
                throw ZEOFException();
            }
            return count;
        }
        const Fill filled = FillBlock();
        if (filled == Fill::Failed) {
            return 0;
        }
        if (filled == Fill::End) {
            throw ZEOFException();
        }
    }
    // A short area is not topped up by another host read: asking for 50 bytes with 10 held returns
    // 10.
    const int32_t held = blockEnd - blockStart;
    const int32_t count = length < held ? length : held;
    std::memcpy(buffer + offset, block + blockStart, static_cast<size_t>(count));
    blockStart += count;
    return count;
}

int32_t ZFileInputStream::Read(char* buffer, int32_t length) {
    // The line reader's call, one byte at a time: straight from the area.
    if (length == 1 && blockStart < blockEnd) {
        buffer[0] = block[blockStart++];
        return 1;
    }
    return Read(buffer, 0, length);
}

int32_t ZFileInputStream::Read() {
    if (blockStart == blockEnd) {
        const Fill filled = FillBlock();
        if (filled == Fill::Failed) {
            return kReadFailed;
        }
        if (filled == Fill::End) {
            throw ZEOFException();
        }
    }
    const int32_t value = static_cast<unsigned char>(block[blockStart++]);
    // 0x80 is 128 here and becomes -128, the lowest result, so no byte can equal kReadFailed.
    return value >= 0x80 ? value - 0x100 : value;
}

bool ZFileInputStream::Reset() {
    if (MoveHostFilePosition(handle, markPosition, HostFileOrigin::Start) == kHostPositionFailed) {
        return false;
    }
    // The held bytes belong to the place before the move; if kept, they would be handed out next
    // and falsify Position.
    blockStart = 0;
    blockEnd = 0;
    return true;
}

int32_t ZFileInputStream::Skip(int32_t count) {
    const int32_t position = Position();
    if (position == kHostPositionFailed) {
        throw ZEOFException();
    }
    // A count equal to the held bytes just empties the area. A backward move takes the seek below
    // even when its target still lies in block.
    if (count >= 0 && count <= blockEnd - blockStart) {
        blockStart += count;  // within the bytes already read
        return position + count;
    }
    // A move before 0 or past the 32-bit range is refused and leaves the
    // position where it was.
    const int64_t target = static_cast<int64_t>(position) + count;
    // The 64-bit sum cannot overflow: position 2147483000 plus 1000 gives 2147484000, which is
    // above INT32_MAX and is refused.
    if (target < 0 || target > INT32_MAX) {
        return position;
    }
    if (MoveHostFilePosition(handle, static_cast<int32_t>(target), HostFileOrigin::Start) ==
        kHostPositionFailed) {
        return position;
    }
    blockStart = 0;
    blockEnd = 0;
    return static_cast<int32_t>(target);
}
