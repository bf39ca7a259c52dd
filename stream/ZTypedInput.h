#pragma once

#include <cstdint>

/// Reads typed values and text lines from a byte source. Multi-byte values are
/// taken in little-endian byte order. The end of the data arrives as
/// ZEOFException.
///
/// The interface has no fields and no virtual destructor (owners destroy an
/// implementation through its own class). The fourteen operations below are
/// its virtual slots, in order.
class ZTypedInput {
  public:
    /// One byte; true when it is not 0.
    virtual bool ReadBoolean() = 0;

    /// One byte as a signed 8-bit value widened to 32 bits (-128 to 127).
    virtual int32_t ReadByte() = 0;

    /// The same as ReadByte.
    virtual int32_t ReadChar() = 0;

    /// Eight bytes as an IEEE 754 double.
    virtual double ReadDouble() = 0;

    /// Four bytes as an IEEE 754 single.
    virtual float ReadFloat() = 0;

    /// One read of at most length bytes into buffer[offset] onwards; returns
    /// the count read. A single read: fewer than length bytes may arrive.
    virtual int32_t ReadFully(char* buffer, int32_t offset, int32_t length) = 0;

    /// ReadFully(buffer, 0, length).
    virtual int32_t ReadFully(char* buffer, int32_t length) = 0;

    /// Four bytes as a signed 32-bit integer.
    virtual int32_t ReadInt() = 0;

    /// One text line, or one piece of a long line, into buffer, which holds
    /// size bytes; the text is NUL-terminated.
    virtual void ReadLine(char* buffer, int32_t size) = 0;

    /// The same as ReadInt: four bytes as a signed 32-bit integer.
    virtual int32_t ReadLong() = 0;

    /// Two bytes as a signed 16-bit integer.
    virtual int16_t ReadShort() = 0;

    /// One byte as an unsigned 8-bit value.
    virtual uint8_t ReadUnsignedByte() = 0;

    /// Two bytes as an unsigned 16-bit integer.
    virtual uint16_t ReadUnsignedShort() = 0;

    /// Moves by count bytes; returns the position afterwards, not the number
    /// of bytes skipped.
    virtual int32_t SkipBytes(int32_t count) = 0;

  protected:
    ZTypedInput() = default;
    ZTypedInput(const ZTypedInput&) = default;
    ZTypedInput& operator=(const ZTypedInput&) = default;
    ~ZTypedInput() = default;
};
