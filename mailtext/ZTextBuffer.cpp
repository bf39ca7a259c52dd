/*
 * Keeps one NUL-terminated byte text in a single heap block and moves it to a larger block when an
 * append does not fit. Append and AppendChar work out the size they need and leave the move to
 * Grow, while the constructor and Assign fill a fresh block through Adopt. Blocks come from
 * AllocateStorage and go back through FreeStorage, which share a block count and a failure
 * countdown that are static and unlocked, so they span all buffers.
 */
#include "mailtext/ZTextBuffer.h"

#include <cstring>
#include <limits>
#include <new>

const char kOutOfMemory[] = "Out of Memory";

namespace {

// Allocations still allowed before the seam refuses; negative: no limit.
int allocationsBeforeFailure = -1;
// Storage blocks handed out and not yet freed.
int liveStorageBlocks = 0;

// Allocates size bytes of storage. Sizes that a 32-bit capacity cannot record,
// and sizes without room for a terminator, are refused like a failed
// allocation.
char* AllocateStorage(std::int64_t size) {
    if (size < 1 || size > std::numeric_limits<std::int32_t>::max()) {
        throw kOutOfMemory;
    }
    if (allocationsBeforeFailure == 0) {
        throw kOutOfMemory;
    }
    char* storage = new (std::nothrow) char[static_cast<std::size_t>(size)];
    if (storage == nullptr) {
        throw kOutOfMemory;
    }
    // Counts down only after a success and stops at 0, which the check above refuses; a negative
    // count never changes.
    if (allocationsBeforeFailure > 0) {
        --allocationsBeforeFailure;
    }
    ++liveStorageBlocks;
    return storage;
}

void FreeStorage(char* storage) {
    if (storage != nullptr) {
        delete[] storage;
        --liveStorageBlocks;
    }
}

}  // namespace

ZTextBuffer::ZTextBuffer(const char* source) : text(nullptr), capacity(0), length(1) {
    Adopt(source);
}

ZTextBuffer::~ZTextBuffer() {
    Release();
}

void ZTextBuffer::Assign(const char* source) {
    Release();
    Adopt(source);
}

void ZTextBuffer::Reset(std::int32_t newCapacity) {
    Release();
    text = AllocateStorage(newCapacity);
    capacity = newCapacity;
    text[0] = '\0';
    length = 1;
}

void ZTextBuffer::Grow(std::int32_t needed) {
    // Doubled in 64 bits because twice a large 32-bit capacity would overflow. From 1024, a need
    // of 1025 gives 2048 and a need of 3000 gives 3000.
    std::int64_t newCapacity = 2 * static_cast<std::int64_t>(capacity);
    if (newCapacity <= needed) {
        newCapacity = needed;
    }
    // Doubling past what a 32-bit capacity holds stops at its maximum, which
    // still covers any needed size.
    if (newCapacity > std::numeric_limits<std::int32_t>::max()) {
        newCapacity = std::numeric_limits<std::int32_t>::max();
    }
    char* storage = AllocateStorage(newCapacity);
    if (text != nullptr) {
        std::memcpy(storage, text, static_cast<std::size_t>(length));
    } else {
        storage[0] = '\0';
    }
    // The old block goes only after the new one is allocated and filled, so a throw above leaves
    // the buffer unchanged.
    FreeStorage(text);
    text = storage;
    capacity = static_cast<std::int32_t>(newCapacity);
}

void ZTextBuffer::Append(const char* source) {
    const std::size_t n = std::strlen(source);
    // length already counts the terminator, so adding "de" to "abc" needs 4 + 2 = 6 bytes.
    const std::int64_t needed = static_cast<std::int64_t>(length) + static_cast<std::int64_t>(n);
    if (needed > std::numeric_limits<std::int32_t>::max()) {
        throw kOutOfMemory;
    }
    if (needed > capacity) {
        Grow(static_cast<std::int32_t>(needed));
    }
    std::memcpy(text + length - 1, source, n + 1);
    length = static_cast<std::int32_t>(needed);
}

void ZTextBuffer::AppendChar(char byte) {
    // Tested first because length + 1 below would overflow a signed 32-bit value.
    if (length == std::numeric_limits<std::int32_t>::max()) {
        throw kOutOfMemory;
    }
    if (length + 1 > capacity) {
        Grow(length + 1);
    }
    text[length - 1] = byte;
    text[length] = '\0';
    ++length;
}

void ZTextBuffer::FailAllocationsAfter(int count) {
    allocationsBeforeFailure = count;
}

int ZTextBuffer::LiveStorageCount() {
    return liveStorageBlocks;
}

void ZTextBuffer::Adopt(const char* source) {
    const std::size_t n = std::strlen(source);
    const std::int64_t size = static_cast<std::int64_t>(n) + 1;
    const std::int64_t newCapacity = size > kDefaultCapacity ? size : kDefaultCapacity;
    text = AllocateStorage(newCapacity);
    std::memcpy(text, source, n + 1);
    capacity = static_cast<std::int32_t>(newCapacity);
    length = static_cast<std::int32_t>(size);
}

void ZTextBuffer::Release() {
    FreeStorage(text);
    // Cleared here because Assign and Reset allocate next: if that throws, the destructor must not
    // find the freed pointer.
    text = nullptr;
    capacity = 0;
    length = 1;
}
