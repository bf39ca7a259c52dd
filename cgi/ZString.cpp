#include "cgi/ZString.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "textbytes/TextBytes.h"

namespace {

// The largest capacity a string may take: capacity + 1 must stay a 32-bit
// signed count, and the buffer (capacity + 1 bytes) must be allocatable.
constexpr int64_t kMaxCapacity = INT32_MAX;

// Allocates an empty text of capacity + 1 bytes.
char* AllocateText(int64_t capacity) {
    if (capacity < 0 || capacity > kMaxCapacity) {
        throw std::bad_alloc();
    }
    char* buffer = new char[static_cast<size_t>(capacity) + 1];
    buffer[0] = '\0';
    return buffer;
}

}  // namespace

ZString::ZString(int32_t initialCapacity)
    : text(nullptr), capacity(initialCapacity < 0 ? 0 : initialCapacity) {
    text = AllocateText(this->capacity);
}

ZString::~ZString() {
    delete[] text;
}

char* ZString::GetBuffer() {
    return text;
}

int32_t ZString::GetCapacity() const {
    return capacity;
}

char* ZString::Assign(const char* source) {
    const size_t n = std::strlen(source);
    if (n > static_cast<size_t>(capacity)) {
        // The new capacity is n + 1, its buffer n + 2 bytes.
        if (n >= static_cast<size_t>(kMaxCapacity)) {
            throw std::bad_alloc();
        }
        const int64_t newCapacity = static_cast<int64_t>(n) + 1;
        char* fresh = AllocateText(newCapacity);
        delete[] text;
        text = fresh;
        capacity = static_cast<int32_t>(newCapacity);
    }
    std::memcpy(text, source, n + 1);
    return text;
}

ZString& ZString::Append(const char* source) {
    const size_t len = std::strlen(text);
    const size_t add = std::strlen(source);
    // One byte stricter than the buffer needs (it has capacity + 1 bytes):
    // text that would exactly fill the buffer still makes the string grow.
    const int64_t sum = static_cast<int64_t>(len) + static_cast<int64_t>(add) + 1;
    if (static_cast<int64_t>(capacity) <= sum) {
        if (sum >= kMaxCapacity) {
            throw std::bad_alloc();
        }
        Grow(static_cast<int32_t>(sum));
    }
    std::memcpy(text + len, source, add + 1);
    return *this;
}

void ZString::Grow(int32_t size) {
    const size_t len = std::strlen(text);
    int64_t wanted = size;
    if (wanted < static_cast<int64_t>(len)) {
        wanted = static_cast<int64_t>(len);
    }
    // The new buffer is size + 2 bytes, the new capacity size + 1.
    const int64_t newCapacity = wanted + 1;
    char* fresh = AllocateText(newCapacity);
    std::memcpy(fresh, text, len + 1);
    delete[] text;
    text = fresh;
    capacity = static_cast<int32_t>(newCapacity);
}

ZString& ZString::Lower() {
    LowerText(text);
    return *this;
}

bool ZString::Equals(const char* other) const {
    return std::strcmp(text, other) == 0;
}
