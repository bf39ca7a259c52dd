#pragma once

#include <cstdint>

/// The text every failed allocation of the mail encoders throws: the thrown
/// value is a `const char*` pointing at this array, not an exception object.
extern const char kOutOfMemory[];

/// A growable, NUL-terminated byte text owned by one function of the mail
/// encoders. Text is raw bytes (Shift_JIS in, 7-bit ISO-2022-JP and Base64
/// out); all sizes are byte counts and count the terminating zero byte.
///
/// Invariants while the buffer has storage: text[length - 1] is the
/// terminator, length <= capacity, and no zero byte comes before it.
/// A constructor, Assign or Reset whose allocation fails leaves the buffer
/// without storage (text null, capacity 0, length 1); the destructor accepts
/// that state, and the operations treat it as an empty buffer with no room.
class ZTextBuffer {
  public:
    /// Storage a buffer made from a text never goes below.
    static constexpr std::int32_t kDefaultCapacity = 1024;

    /// Makes a buffer holding a copy of source. The capacity is 1024 bytes, or
    /// the source's length plus one when that is larger.
    /// Throws kOutOfMemory when the storage cannot be allocated.
    explicit ZTextBuffer(const char* source);

    /// Frees the storage, if there is any.
    ~ZTextBuffer();

    ZTextBuffer(const ZTextBuffer&) = delete;
    ZTextBuffer& operator=(const ZTextBuffer&) = delete;

    /// Frees the storage and then does what the constructor does, so the
    /// capacity drops back to 1024 (or the source's length plus one) even when
    /// the old storage was bigger. On failure throws kOutOfMemory and leaves
    /// the buffer without storage.
    void Assign(const char* source);

    /// Frees the storage and allocates exactly newCapacity bytes holding the
    /// empty text. A capacity below 1 has no room for the terminator and is
    /// refused like a failed allocation. On failure throws kOutOfMemory and
    /// leaves the buffer without storage.
    void Reset(std::int32_t newCapacity);

    /// Re-allocates for a text whose length plus terminator is needed bytes,
    /// keeping the content: the new capacity is twice the old one, or needed
    /// when doubling is not greater than that. On failure throws kOutOfMemory
    /// and leaves storage, content, capacity and length as they were.
    void Grow(std::int32_t needed);

    /// Appends a NUL-terminated text, growing first when it does not fit.
    /// The buffer is filled to its last byte before it grows. On failure
    /// throws kOutOfMemory and leaves the buffer as it was.
    void Append(const char* source);

    /// Appends one byte, which must not be zero, growing first when needed.
    /// On failure throws kOutOfMemory and leaves the buffer as it was.
    void AppendChar(char byte);

    /// Test seam for allocation failure: after FailAllocationsAfter(count)
    /// the next count allocations of storage succeed and every later one
    /// fails as if the host had refused it, until the next call. A negative
    /// count (the initial state) lets every allocation through.
    static void FailAllocationsAfter(int count);

    /// Number of storage blocks allocated by buffers and not yet freed.
    static int LiveStorageCount();

    char* text;             // owned storage holding a NUL-terminated text; null without storage
    std::int32_t capacity;  // bytes allocated for text
    std::int32_t length;    // text bytes plus one for the terminator; 1 when empty

  private:
    // Allocates storage for source, copies it and sets the three fields.
    void Adopt(const char* source);
    // Frees the storage and marks the buffer as having none.
    void Release();
};
