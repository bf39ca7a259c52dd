#pragma once

#include <cstdint>

#include "platform/File.h"

/// One piece of a page line as PageReader hands it out: bytes points into
/// the reader's own block and stays valid until the next call of Next or
/// the reader's end. The bytes hold no line end and no NUL.
struct PagePiece {
    const char* bytes;
    int32_t length;
    /// True when the piece is the last of its line; false for the front of
    /// a line longer than the reader's piece limit, whose rest follows.
    bool endsLine;
};

/// Reads a page file line by line for printing, in blocks of up to
/// kBlockSize bytes, and hands out each line in place out of the block, as
/// pieces of at most pieceLimit bytes, with no host call per byte and no
/// exception at the end of the page.
///
/// The line rules are ZTypedReader::ReadLine's into an area of
/// pieceLimit + 1 bytes, piece for piece:
///   - CR, LF and CR LF each end one line, and NUL ends a line as well; the
///     line end is not part of any piece. An LF that directly follows the CR
///     that ended the previous line is passed over (CR CR and LF LF are two
///     line ends each).
///   - A line of more than pieceLimit bytes comes out as pieces of exactly
///     pieceLimit bytes (endsLine false), then one shorter piece (endsLine
///     true), which is empty when the line's length is a multiple of
///     pieceLimit.
///   - The last line of the page, with or without a line end, counts as
///     ended; a page that ends right after a full piece gets the empty piece
///     that ends its line.
/// So a printer that writes each piece and a line feed after each piece
/// with endsLine writes every line whole, each with one line feed.
///
/// A host read that fails ends the page, as the end of the file does, and
/// ReadFailed tells it.
class PageReader final {
  public:
    /// The most bytes one host read takes into the block.
    static constexpr int32_t kBlockSize = 4096;

    /// A reader with nothing open. pieceLimit is at least 1; blockSize (at
    /// most kBlockSize, at least pieceLimit + 1; values outside are taken
    /// to the nearest bound) is how much one host read may bring in, which
    /// tests lower to make the block refill in every place.
    explicit PageReader(int32_t pieceLimit, int32_t blockSize = kBlockSize);

    /// Closes the file.
    ~PageReader();

    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    /// Opens the page at path for reading, shared (OpenHostFileForReading).
    /// False, with nothing open, when the file cannot be opened or is not a
    /// regular file (a FIFO is not waited on). Opening again first closes.
    bool Open(const char* path);

    /// The next piece. False at the end of the page, and whenever no file is
    /// open; every later call is false as well.
    bool Next(PagePiece* piece);

    /// True when the page ended because a host read failed, not at the end
    /// of the file: what was handed out is not the whole page.
    bool ReadFailed() const { return readFailed; }

  private:
    enum class LineState : uint8_t {
        LineStart,            // nothing pending
        AfterCarriageReturn,  // a CR ended the last line: an LF next is its partner
        InsideCutLine,        // the last piece was cut: the line's last piece is owed
    };

    /// Reads until at least wanted bytes wait in the block or the page has
    /// ended, moving the waiting bytes to the block's front first when the
    /// room behind them would not do. The bytes waiting afterwards.
    int32_t Fill(int32_t wanted);

    const int32_t pieceLimit;
    const int32_t blockSize;
    HostFile file;
    bool ended;               // the host read found the end or failed
    bool readFailed = false;  // a host read failed
    LineState lineState;      // what the last piece left behind
    int32_t start;            // first byte of block not yet handed out
    int32_t end;              // end of the bytes read into block
    char block[kBlockSize];
};
