#pragma once

#include <cstdint>

#include "platform/File.h"
#include "stream/ZInputStream.h"

/// Creation dispositions: what opening does when the file exists or is
/// missing. The numbering is the one callers pass to ZFileInputStream; page
/// files are opened with OPEN_EXISTING.
constexpr uint32_t CREATE_NEW = 1;         ///< must not exist; created empty
constexpr uint32_t CREATE_ALWAYS = 2;      ///< created empty, or emptied when present
constexpr uint32_t OPEN_EXISTING = 3;      ///< must exist; left as it is
constexpr uint32_t OPEN_ALWAYS = 4;        ///< created empty when missing, else left as it is
constexpr uint32_t TRUNCATE_EXISTING = 5;  ///< must exist; emptied

/// A ZInputStream over a file of the host file system.
///
/// The file is opened for reading only and shared: it takes no lock, so any
/// number of streams, in this process or others, may read the same file at
/// once while others may also write it, and a file that nobody may write
/// (mode 0444) opens as long as it may be read.
///
/// Positions are byte offsets from the start of the file as 32-bit signed
/// values; files are taken to be smaller than 2 GiB.
///
/// Bytes are read from the host in blocks of up to kBlockSize into the
/// stream's own area and handed out of it, so reading a page a byte at a
/// time costs one host read per block, not one per byte. Every operation
/// sees the stream's own position (the bytes handed out), never how far the
/// host has read: a read returns, Available, Mark, Skip and Reset count
/// exactly as they would without the area.
class ZFileInputStream final : public ZInputStream {
  public:
    /// The value Read() returns when the host read fails. It lies outside
    /// -128 to 127, so it is never mistaken for a byte, and it is not the end
    /// of the data: no byte was read and the position has not moved.
    static constexpr int32_t kReadFailed = -256;

    /// The most bytes one host read takes into the stream's area: a page
    /// file of a few kilobytes comes in one or two reads.
    static constexpr int32_t kBlockSize = 4096;

    /// Opens path for reading at position 0. creationDisposition is one of the
    /// five values above; creating or emptying a file needs the permissions
    /// that doing so needs on this host.
    /// Throws a pointer to a new ZFileNotFoundException (the catcher deletes
    /// it) when the file cannot be opened: missing (OPEN_EXISTING,
    /// TRUNCATE_EXISTING), already present (CREATE_NEW), not readable, not a
    /// regular file (a directory, FIFO or device; a FIFO is not waited on),
    /// or an unknown disposition. No object exists then.
    ZFileInputStream(const char* path, uint32_t creationDisposition);

    /// Performs Close.
    ~ZFileInputStream();

    ZFileInputStream(const ZFileInputStream&) = delete;
    ZFileInputStream& operator=(const ZFileInputStream&) = delete;

    /// File size minus the current position; negative when the position lies
    /// beyond the end; 0 when the host cannot tell either of them.
    int32_t Available() override;

    /// Closes the file and sets handle to 0. Closing again does nothing.
    void Close() override;

    /// Records the current position in markPosition; -1 when the position
    /// cannot be told, after which Reset fails. The limit is not used.
    void Mark(int32_t limit) override;

    /// Returns true.
    bool MarkSupported() override;

    /// Reads at most length bytes into buffer[offset] onwards: the bytes the
    /// area holds, or when it is empty what one host read gives (into the
    /// area, or straight into buffer when length is kBlockSize or more).
    /// Returns the count read, possibly below length without the end being
    /// reached; throws ZEOFException when the host read succeeds with 0
    /// bytes, that is at the end of the file, where the position stays.
    /// Returns 0 when the host read fails (not the end: nothing was read and
    /// the position has not moved), and 0 without any host read when length
    /// is 0 or offset or length is below 0.
    int32_t Read(char* buffer, int32_t offset, int32_t length) override;

    /// Read(buffer, 0, length).
    int32_t Read(char* buffer, int32_t length) override;

    /// The next byte, from the area or, when it is empty, from one host read
    /// into it. Returns the byte as a signed 8-bit value widened to 32 bits:
    /// 0x41 gives 65, 0xFF gives -1 (a byte, not the end). Throws
    /// ZEOFException at the end of the file. Returns kReadFailed when the
    /// host read fails.
    int32_t Read() override;

    /// Moves to markPosition (0 when Mark was never called). Returns false and
    /// leaves the position when the move fails (markPosition -1).
    bool Reset() override;

    /// Moves by count bytes from the current position and returns the new
    /// position from the start of the file. A move before 0 fails and leaves
    /// the position; a move beyond the end succeeds and the next read throws
    /// ZEOFException. Throws ZEOFException when the position cannot be told.
    int32_t Skip(int32_t count) override;

  private:
    /// What one host read into the empty area gave.
    enum class Fill { Bytes, End, Failed };

    Fill FillBlock();

    /// The stream's position: the host's less the bytes still in the area;
    /// kHostPositionFailed when the host cannot tell.
    int32_t Position();

    HostFile handle;       // the open file; 0 after Close
    int32_t markPosition;  // set by Mark; 0 from construction; -1 after a failed query
    int32_t blockStart;    // next byte of block to hand out
    int32_t blockEnd;      // end of the bytes read into block; equal to blockStart when empty
    char block[kBlockSize];
};
