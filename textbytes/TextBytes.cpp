/*
 * Lowers Shift_JIS text in place, in one pass from the front.
 */
#include "textbytes/TextBytes.h"

#include <cstring>

void LowerSjisBytes(char* bytes, std::size_t length) {
    std::size_t i = 0;
    // A final lead byte takes i to length + 1, hence less-than.
    while (i < length) {
        if (IsSjisLeadByte(static_cast<unsigned char>(bytes[i]))) {
            i += 2;  // lead and trail byte pass unchanged
            continue;
        }
        bytes[i] = LowerAscii(bytes[i]);
        ++i;
    }
}

void LowerText(char* text) {
    LowerSjisBytes(text, std::strlen(text));
}
