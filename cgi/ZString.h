#pragma once

#include <cstdint>

/// A sized byte string: an owned, NUL-terminated buffer of capacity + 1
/// bytes. The capacity is what callers pass on as the size limit when another
/// component fills the buffer directly (a form value, a settings value).
/// Text is raw bytes (Shift_JIS in practice); lengths count bytes up to the
/// first NUL. A string is never copied.
class ZString {
  public:
    /// Allocates initialCapacity + 1 bytes holding an empty text. A negative
    /// capacity counts as 0. Throws std::bad_alloc when the buffer cannot be
    /// allocated.
    explicit ZString(int32_t initialCapacity);

    /// Frees the buffer.
    ~ZString();

    ZString(const ZString&) = delete;
    ZString& operator=(const ZString&) = delete;

    /// The buffer itself; a caller may write up to GetCapacity() + 1 bytes
    /// into it, terminator included.
    char* GetBuffer();

    /// The recorded capacity.
    int32_t GetCapacity() const;

    /// Replaces the text with source and returns the buffer. A source longer
    /// than the capacity (n bytes) replaces the buffer with an empty one of
    /// n + 2 bytes first, and the capacity becomes n + 1. Throws
    /// std::bad_alloc when the new buffer cannot be allocated.
    char* Assign(const char* source);

    /// Appends source and returns this string. The text is extended in place
    /// only when the capacity exceeds length + added length + 1; otherwise the
    /// string first grows to that sum (Grow), so its capacity becomes the sum
    /// plus one. Throws std::bad_alloc when growing fails.
    ZString& Append(const char* source);

    /// Moves the text into a new buffer of size + 2 bytes and sets the
    /// capacity to size + 1. A size below the current length counts as the
    /// current length, so the text is always kept whole. Throws
    /// std::bad_alloc when the new buffer cannot be allocated; the string is
    /// then unchanged.
    void Grow(int32_t size);

    /// Lower-cases the text in place: ASCII letters only, the trail bytes of
    /// Shift_JIS double-byte characters untouched. Returns this string.
    ZString& Lower();

    /// True when the text and other are byte for byte identical
    /// (case-sensitive).
    bool Equals(const char* other) const;

  private:
    char* text;        // owned buffer of capacity + 1 bytes, always NUL-terminated
    int32_t capacity;  // characters the string is said to hold
};
