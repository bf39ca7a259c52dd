/*
 * Walks the text by characters, not bytes, stepping over double-byte pairs whole, so a trail byte
 * that looks like a capital is never changed.
 */
#include "platform/TextCase.h"

#include "platform/ShiftJisBytes.h"

void LowerText(char* text) {
    unsigned char* at = reinterpret_cast<unsigned char*>(text);
    while (*at != 0) {
        if (IsSjisLeadByte(*at)) {
            if (at[1] == 0) {
                return;
            }
            at += 2;  // lead and trail byte pass unchanged
            continue;
        }
        if (*at >= 'A' && *at <= 'Z') {
            *at = static_cast<unsigned char>(*at - 'A' + 'a');
        }
        ++at;
    }
}
