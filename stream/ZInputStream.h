#pragma once

#include <cstdint>

/// A byte input stream. The end of the data is never a result: a read that
/// finds no more bytes throws ZEOFException by value, and readers end their
/// loops by catching it.
///
/// The interface has no fields and no virtual destructor: an owner destroys a
/// stream through its own class. The destructor is protected, so deleting a
/// stream through this interface does not compile.
///
/// The nine operations below are the interface's virtual slots, in order.
class ZInputStream {
  public:
    /// Bytes from the current position to the end of the data; negative when
    /// the position lies beyond the end.
    virtual int32_t Available() = 0;

    /// Releases what the stream reads from. Closing again does nothing. A
    /// closed stream is not read again; its owner destroys it.
    virtual void Close() = 0;

    /// Records the current position for Reset. limit: how many bytes may be
    /// read before the mark may be forgotten (a stream may ignore it).
    virtual void Mark(int32_t limit) = 0;

    /// True when Mark and Reset work.
    virtual bool MarkSupported() = 0;

    /// Reads at most length bytes into buffer[offset] onwards. Returns the
    /// count read, which may be below length without the data having ended;
    /// throws ZEOFException when the data has ended.
    virtual int32_t Read(char* buffer, int32_t offset, int32_t length) = 0;

    /// Read(buffer, 0, length).
    virtual int32_t Read(char* buffer, int32_t length) = 0;

    /// Reads one byte and returns it as a signed 8-bit value widened to 32
    /// bits (bytes 0x80 to 0xFF give -128 to -1); throws ZEOFException when
    /// the data has ended.
    virtual int32_t Read() = 0;

    /// Returns to the position recorded by Mark. True when the move succeeded.
    virtual bool Reset() = 0;

    /// Moves by count bytes (negative moves back) and returns the position
    /// afterwards, counted from the start of the data, not the bytes skipped.
    virtual int32_t Skip(int32_t count) = 0;

  protected:
    ZInputStream() = default;
    ZInputStream(const ZInputStream&) = default;
    ZInputStream& operator=(const ZInputStream&) = default;
    ~ZInputStream() = default;
};
