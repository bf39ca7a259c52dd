#include "jtext/FormText.h"

#include <cstring>

#include "jtext/JisEucConversion.h"
#include "jtext/SjisConversion.h"

namespace {

/// One source line and its terminator.
constexpr uint32_t kLineAreaSize = kFormLineLimit + 1;

/// One converted line and its terminator: the conversion to JIS can make a
/// line three times longer plus the growth bound.
constexpr uint32_t kConvertedAreaSize = 3 * kFormLineLimit + kJisGrowthBound + 1;

/// NUL, LF, CR and 0x1A end a source line.
inline bool IsLineEnd(uint8_t b) {
    return b == 0 || b == '\n' || b == '\r' || b == 0x1A;
}

}  // namespace

void UrlDecode(char* text) {
    auto* r = reinterpret_cast<uint8_t*>(text);
    uint8_t* w = r;
    for (;;) {
        const uint8_t b = *r;
        if (b == 0) {
            break;
        }
        if (b == '%') {
            // r[2] is read only when r[1] is a digit, so never past the NUL.
            const uint8_t high = HexDigitValue(r[1]);
            if (high != 0xFF) {
                const uint8_t low = HexDigitValue(r[2]);
                if (low != 0xFF) {
                    *w++ = static_cast<uint8_t>(high * 16 + low);
                    r += 3;
                    continue;
                }
            }
            // Not an escape: the '%' stays and decoding goes on after it.
            *w++ = b;
            ++r;
            continue;
        }
        *w++ = b == '+' ? static_cast<uint8_t>(' ') : b;
        ++r;
    }
    *w = 0;
}

bool DecodeFormText(const char* source, char* destination, uint32_t size, int32_t target,
                    int32_t newlineStyle, uint8_t urlDecode) {
    char line[kLineAreaSize];
    char converted[kConvertedAreaSize];
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    // written never exceeds size: every line that is copied leaves room for
    // the line end after it.
    uint32_t written = 0;
    bool whole = true;
    for (;;) {
        uint32_t length = 0;
        while (!IsLineEnd(s[length]) && length < kFormLineLimit) {
            line[length] = static_cast<char>(s[length]);
            ++length;
        }
        line[length] = 0;
        s += length;
        // A line longer than the line area: pass over the rest of it.
        while (!IsLineEnd(*s)) {
            whole = false;
            ++s;
        }
        const uint8_t lineEnd = *s;

        if (urlDecode == 1) {
            UrlDecode(line);
        }
        if (target == CodeSjis) {
            ConvertToSjis(line, converted);
        } else if (target == CodeEuc) {
            ConvertToEuc(line, converted);
        } else {
            ConvertToJis(line, converted);
        }

        const uint32_t convertedLength = static_cast<uint32_t>(std::strlen(converted));
        const uint32_t room = size - written;
        if (static_cast<uint64_t>(convertedLength) + 2 > room) {
            // Cut at the size limit on a byte count; NULs fill what the
            // line leaves of the room.
            const uint32_t copied = convertedLength < room ? convertedLength : room;
            std::memcpy(destination + written, converted, copied);
            std::memset(destination + written + copied, 0, room - copied);
            destination[size] = 0;
            return false;
        }
        std::memcpy(destination + written, converted, convertedLength + 1);
        written += convertedLength;

        if (lineEnd == 0 || lineEnd == 0x1A) {
            return whole;
        }
        if (newlineStyle == NewlineCr) {
            destination[written++] = '\r';
        } else if (newlineStyle == NewlineLf) {
            destination[written++] = '\n';
        } else {
            destination[written++] = '\r';
            destination[written++] = '\n';
        }
        // CR LF and LF CR are one line end; any other CR or LF is its own.
        if ((lineEnd == '\r' && s[1] == '\n') || (lineEnd == '\n' && s[1] == '\r')) {
            s += 2;
        } else {
            s += 1;
        }
    }
}
