#include "cgi/CommandText.h"

#include <cstring>

#include "textbytes/TextBytes.h"

bool ExpandAddress(const char* pattern, const char* address, char* out, std::size_t size) {
    if (size == 0) {
        return false;
    }
    const std::size_t placeholderLength = std::strlen(kAddressPlaceholder);
    const std::size_t addressLength = std::strlen(address);
    std::size_t used = 0;
    for (const char* p = pattern; *p != '\0';) {
        const char* piece = p;
        std::size_t pieceLength = 1;
        if (std::strncmp(p, kAddressPlaceholder, placeholderLength) == 0) {
            piece = address;
            pieceLength = addressLength;
            p += placeholderLength;
        } else if (IsSjisLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            // A double-byte character moves as one piece: its trail byte may
            // be '{' and must not start a placeholder.
            pieceLength = 2;
            p += 2;
        } else {
            ++p;
        }
        // One byte stays free for the terminator.
        if (pieceLength >= size - used) {
            out[0] = '\0';
            return false;
        }
        std::memcpy(out + used, piece, pieceLength);
        used += pieceLength;
    }
    out[used] = '\0';
    return true;
}

bool CommandText::PrepareCommand(const char* pattern, const char* address) {
    return ExpandAddress(pattern, address, command, sizeof command) &&
           Tidewell::IsUsableBodyLine(command);
}

bool CommandText::PrepareSubject(const char* pattern, const char* address) {
    return ExpandAddress(pattern, address, subject, sizeof subject) &&
           Tidewell::IsUsableSubject(subject);
}

bool IsSingleLine(const char* text) {
    return std::strpbrk(text, "\r\n") == nullptr;
}
