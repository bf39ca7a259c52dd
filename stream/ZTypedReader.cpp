/*
 * Puts typed reads and line reads on top of a wrapped stream by forwarding each call to it. The
 * state added here is lineState, through which one ReadLine call tells the next how the last line
 * or piece ended. Calls that can move the position set it back to LineStart, so an earlier CR or
 * cut line has no effect on text read from the new place. Fixed-width values share
 * ReadLittleEndian, which does that reset for them; their own bodies just convert the result.
 */
#include "stream/ZTypedReader.h"

#include <cstring>

#include "stream/ZEOFException.h"

ZTypedReader::ZTypedReader(ZInputStream* wrapped) : source(wrapped), lineState(LineStart) {}

int32_t ZTypedReader::Available() {
    return source->Available();
}

void ZTypedReader::Close() {
    if (source != nullptr) {
        source->Close();
    }
    source = nullptr;
}

void ZTypedReader::Mark(int32_t limit) {
    source->Mark(limit);
}

bool ZTypedReader::MarkSupported() {
    return source->MarkSupported();
}

int32_t ZTypedReader::Read(char* buffer, int32_t offset, int32_t length) {
    lineState = LineStart;
    return source->Read(buffer, offset, length);
}

int32_t ZTypedReader::Read(char* buffer, int32_t length) {
    lineState = LineStart;
    return source->Read(buffer, length);
}

int32_t ZTypedReader::Read() {
    lineState = LineStart;
    return source->Read();
}

bool ZTypedReader::Reset() {
    lineState = LineStart;
    return source->Reset();
}

int32_t ZTypedReader::Skip(int32_t count) {
    lineState = LineStart;
    return source->Skip(count);
}

bool ZTypedReader::ReadBoolean() {
    lineState = LineStart;
    return source->Read() != 0;
}

int32_t ZTypedReader::ReadByte() {
    lineState = LineStart;
    return source->Read();
}

int32_t ZTypedReader::ReadChar() {
    lineState = LineStart;
    return source->Read();
}

uint64_t ZTypedReader::ReadLittleEndian(int32_t width) {
    lineState = LineStart;
    unsigned char area[8] = {};
    source->Read(reinterpret_cast<char*>(area), width);
    uint64_t value = 0;
    // Starts at the last byte, the most significant one: 78 56 34 12 builds 0x12, 0x1234, 0x123456
    // and then 0x12345678.
    for (int32_t index = width - 1; index >= 0; --index) {
        value = (value << 8) | area[index];
    }
    return value;
}

double ZTypedReader::ReadDouble() {
    const uint64_t bits = ReadLittleEndian(8);
    double value = 0;
    // Copies the bit pattern; a cast would convert the number instead. The bits 0x3FF0000000000000
    // become 1.0 here.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float ZTypedReader::ReadFloat() {
    const auto bits = static_cast<uint32_t>(ReadLittleEndian(4));
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t ZTypedReader::ReadFully(char* buffer, int32_t offset, int32_t length) {
    lineState = LineStart;
    return source->Read(buffer, offset, length);
}

int32_t ZTypedReader::ReadFully(char* buffer, int32_t length) {
    lineState = LineStart;
    return source->Read(buffer, length);
}

int32_t ZTypedReader::ReadInt() {
    // Narrowing to 32 bits first lets the top bit act as the sign: FF FF FF FF gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(ReadLittleEndian(4)));
}

void ZTypedReader::ReadLine(char* buffer, int32_t size) {
    if (size <= 1) {
        if (size == 1) {
            buffer[0] = '\0';
        }
        return;
    }
    const int32_t limit = size - 1;  // one byte stays for the NUL
    int32_t count = 0;
    for (;;) {
        const LineState before = lineState;
        // Cleared before the read, so a throw leaves nothing pending, and a second LF after a CR
        // ends a line of its own.
        lineState = LineStart;
        // A piece is owed when bytes are stored or a cut piece came before.
        const bool owed = count > 0 || before == InsideCutLine;
        char area[1] = {0};
        int32_t delivered = 0;
        if (owed) {
            try {
                delivered = source->Read(area, 1);
            } catch (const ZEOFException&) {
                // count is 0 here when the data ends right after a cut piece; the caller then gets
                // the empty last piece.
                buffer[count] = '\0';
                return;
            }
        } else {
            // Nothing is owed: the end of the data passes straight on.
            delivered = source->Read(area, 1);
        }
        if (delivered != 1) {
            if (owed) {
                buffer[count] = '\0';
                return;
            }
            throw ZEOFException();
        }
        const char byte = area[0];
        // For "a\r\n" the first call returns "a" at the CR. The second drops the LF and, finding
        // the end with nothing owed, throws instead of returning an extra empty line.
        if (byte == '\n' && before == AfterCarriageReturn) {
            continue;  // the LF of a CR LF line end
        }
        if (byte == '\n' || byte == '\0') {
            break;
        }
        if (byte == '\r') {
            lineState = AfterCarriageReturn;
            break;
        }
        buffer[count] = byte;
        ++count;
        // With size 4, "abcd\n" comes out as "abc" and then "d".
        if (count == limit) {
            lineState = InsideCutLine;
            break;
        }
    }
    buffer[count] = '\0';
}

int32_t ZTypedReader::ReadLong() {
    // A long is four bytes in this format, so exactly as much is consumed as by ReadInt.
    return ReadInt();
}

int16_t ZTypedReader::ReadShort() {
    return static_cast<int16_t>(static_cast<uint16_t>(ReadLittleEndian(2)));
}

uint8_t ZTypedReader::ReadUnsignedByte() {
    // Unlike ReadByte, this gives 0 for a byte that was not delivered, not the source's failure
    // value.
    return static_cast<uint8_t>(ReadLittleEndian(1));
}

uint16_t ZTypedReader::ReadUnsignedShort() {
    return static_cast<uint16_t>(ReadLittleEndian(2));
}

int32_t ZTypedReader::SkipBytes(int32_t count) {
    lineState = LineStart;
    return source->Skip(count);
}
