/*
 * Splits a page into pieces that point straight into one block buffer. Next scans the waiting
 * bytes for a line end, and Fill refills the block when too few wait. The line state carries a CR
 * or a cut line from one Next call to the following one, so calls depend on their order.
 */
#include "stream/PageReader.h"

#include <algorithm>
#include <cstring>

PageReader::PageReader(int32_t limit, int32_t size)
    : pieceLimit(std::clamp<int32_t>(limit, 1, kBlockSize - 1)),
      blockSize(std::clamp<int32_t>(size, pieceLimit + 1, kBlockSize)),
      file(kNoHostFile),
      ended(true),
      lineState(LineState::LineStart),
      start(0),
      end(0),
      block() {}

PageReader::~PageReader() {
    CloseHostFile(file);
}

bool PageReader::Open(const char* path) {
    CloseHostFile(file);
    file = OpenHostFileForReading(path, HostFileCreation::OpenExisting);
    ended = file == kNoHostFile;
    readFailed = false;
    lineState = LineState::LineStart;
    start = 0;
    end = 0;
    return file != kNoHostFile;
}

int32_t PageReader::Fill(int32_t wanted) {
    while (end - start < wanted && !ended) {
        // With blockSize 8, start 6, end 8 and wanted 5, the two waiting bytes move to the front
        // and the read may take six. The read size thus stays above zero, so a count of 0 can only
        // mean the end of the file.
        if (blockSize - start < wanted) {
            std::memmove(block, block + start, static_cast<size_t>(end - start));
            end -= start;
            start = 0;
        }
        int32_t count = 0;
        if (!ReadHostFile(file, block + end, blockSize - end, &count)) {
            ended = true;
            readFailed = true;
            count = 0;
        } else if (count == 0) {
            ended = true;
        }
        end += count;
    }
    return end - start;
}

bool PageReader::Next(PagePiece* piece) {
    // The LF is looked for only now because Fill may move or overwrite the block, which would
    // spoil the piece handed out before.
    if (lineState == LineState::AfterCarriageReturn) {
        lineState = LineState::LineStart;
        if (Fill(1) > 0 && block[start] == '\n') {
            ++start;  // the LF of a CR LF line end
        }
    }
    const bool owed = lineState == LineState::InsideCutLine;
    lineState = LineState::LineStart;
    const int32_t window = std::min(Fill(pieceLimit), pieceLimit);
    const char* from = block + start;
    int32_t length = 0;
    while (length < window && from[length] != '\n' && from[length] != '\r' &&
           from[length] != '\0') {
        ++length;
    }
    piece->bytes = from;
    piece->length = length;
    piece->endsLine = true;
    if (length < window) {
        if (from[length] == '\r') {
            lineState = LineState::AfterCarriageReturn;
        }
        start += length + 1;
        return true;
    }
    start += length;
    // A full window counts as cut even when the line end comes next.
    if (length == pieceLimit) {
        piece->endsLine = false;
        lineState = LineState::InsideCutLine;
        return true;
    }
    // The page has ended: a last line without a line end, or the empty piece
    // owed after a cut one.
    return length > 0 || owed;
}
