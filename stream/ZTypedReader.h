#pragma once

#include <cstdint>

#include "stream/ZInputStream.h"
#include "stream/ZTypedInput.h"

/// A stream filter over another ZInputStream, its source: the nine stream
/// operations pass straight through to the source, and the fourteen typed
/// reads read from the source directly. The reader keeps no buffer: after any
/// operation the source's position lies exactly past the last byte the
/// operation consumed.
///
/// The source is not owned: the reader neither closes nor deletes it when
/// destroyed. The owner destroys the reader first and the source afterwards.
/// A ZEOFException thrown by the source passes through every operation;
/// ReadLine alone holds it back once, to hand out a last line (see there).
class ZTypedReader final : public ZInputStream, public ZTypedInput {
  public:
    /// Wraps source without taking ownership.
    explicit ZTypedReader(ZInputStream* source);

    /// Does nothing to the source.
    ~ZTypedReader() = default;

    ZTypedReader(const ZTypedReader&) = delete;
    ZTypedReader& operator=(const ZTypedReader&) = delete;

    // The stream operations: each calls the same operation of the source with
    // the same arguments and returns its result. Those that move the position
    // (the three Reads, Reset, Skip) also make ReadLine take the new position
    // as the start of a line.

    int32_t Available() override;
    /// Closes the source when there is one and forgets it (source becomes
    /// null); closing again does nothing. Afterwards the reader is only
    /// destroyed.
    void Close() override;
    void Mark(int32_t limit) override;
    bool MarkSupported() override;
    int32_t Read(char* buffer, int32_t offset, int32_t length) override;
    int32_t Read(char* buffer, int32_t length) override;
    int32_t Read() override;
    bool Reset() override;
    int32_t Skip(int32_t count) override;

    // The typed reads. ReadBoolean, ReadByte and ReadChar use the source's
    // Read() and pass its value on (a source's failure value included); the
    // other value reads make one Read(area, width) of the source into a
    // zeroed area and take the bytes in little-endian order. The count the
    // source returns is not examined: bytes it did not deliver are 0 (two
    // bytes 34 12 left before the end make ReadInt give 0x1234). Every typed
    // read but ReadLine makes ReadLine take the new position as the start of
    // a line.

    bool ReadBoolean() override;
    int32_t ReadByte() override;
    int32_t ReadChar() override;
    double ReadDouble() override;
    float ReadFloat() override;
    /// One Read(buffer, offset, length) of the source; returns its count.
    int32_t ReadFully(char* buffer, int32_t offset, int32_t length) override;
    /// One Read(buffer, length) of the source; returns its count.
    int32_t ReadFully(char* buffer, int32_t length) override;
    int32_t ReadInt() override;

    /// Reads one line, or one piece of a long line, into buffer (size bytes)
    /// with one source Read(area, 1) per byte.
    ///
    /// Line ends: CR, LF and CR LF each end one line, and NUL ends a line as
    /// well; the line end is consumed and not stored. An LF that directly
    /// follows the CR that ended the previous line is passed over, so CR LF is
    /// one line end and CR CR or LF LF are two.
    ///
    /// Pieces: at most size - 1 bytes are stored. When that many have been
    /// stored the call returns at once, without reading further, and the line
    /// goes on in the next call. So, for size >= 2:
    ///   - a piece of exactly size - 1 bytes is always a cut piece, never a
    ///     whole line: the line goes on in the next call, which may return an
    ///     empty piece when only the line end (or the end of the data)
    ///     follows;
    ///   - a piece shorter than size - 1 bytes, the empty piece included, is
    ///     always the last piece of its line.
    /// Every line of the data, the last one included whether or not it has a
    /// line end, comes out as zero or more pieces of size - 1 bytes followed
    /// by exactly one shorter piece. A caller that writes each piece and
    /// writes a line end after each piece shorter than size - 1 bytes (its
    /// strlen; stored bytes are never NUL) reproduces every line whole with
    /// one line end each: a line of exactly size - 1 bytes followed by LF
    /// gives the full piece and then an empty piece, that is the line and one
    /// line end.
    ///
    /// End of the data: a source read that throws ZEOFException or delivers
    /// no byte (returns anything but 1) ends the data. Bytes already stored,
    /// or an owed last piece after a cut piece, are handed out first; the
    /// next call then throws ZEOFException. When the end comes at the start
    /// of a call with nothing owed, the call throws ZEOFException and leaves
    /// buffer untouched.
    ///
    /// A size of 1 stores an empty text and reads nothing; a size below 1
    /// writes and reads nothing.
    void ReadLine(char* buffer, int32_t size) override;

    int32_t ReadLong() override;
    int16_t ReadShort() override;
    uint8_t ReadUnsignedByte() override;
    uint16_t ReadUnsignedShort() override;
    /// The source's Skip(count): its new position.
    int32_t SkipBytes(int32_t count) override;

  private:
    /// What ReadLine remembers about the byte before the source's position.
    enum LineState : uint8_t {
        LineStart,            // nothing pending
        AfterCarriageReturn,  // a CR ended the last line: an LF next is its partner
        InsideCutLine,        // the last piece was cut: the line's last piece is owed
    };

    /// Reads width bytes (at most 8) little-endian with one source read.
    uint64_t ReadLittleEndian(int32_t width);

    ZInputStream* source;  // the wrapped stream; not owned; null after Close
    LineState lineState;   // ReadLine's memory of the previous line's end
};
