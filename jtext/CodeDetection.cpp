#include "jtext/CodeDetection.h"

#include <cstdint>

#include "jtext/TextBytes.h"

using jtext_bytes::InRange;

namespace {

/// The last firm decision between EUC-JP and Shift_JIS in this process.
/// Starts as Shift_JIS; only ResolveUndecided changes it; never reset.
ZCodeKind lastDecidedCode = CodeSjis;

/// A byte that can only start a Shift_JIS pair (0x8E is also an EUC-JP
/// single shift, 0xE0-0xEF also EUC-JP first bytes).
inline bool IsSjisOnlyLead(uint32_t b) {
    return InRange(b, 0x81, 0x8D) || InRange(b, 0x8F, 0x9F);
}

}  // namespace

ZCodeKind ScanCode(const char* text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    ZCodeKind result = CodeAscii;
    for (;;) {
        const uint32_t b = *p;
        if (b == 0) {
            return result;
        }
        if (b < 0x80) {
            if (b != 0x1B) {
                ++p;
                continue;
            }
            const uint32_t x = p[1];
            if (x == 0) {
                return result;
            }
            if (x != '$') {
                p += 2;
                continue;
            }
            const uint32_t f = p[2];
            if (f == 0) {
                return result;
            }
            // Only the kanji-in sequences mark JIS text.
            if (f == 'B' || f == '@') {
                return CodeJis;
            }
            p += 3;
            continue;
        }
        if (IsSjisOnlyLead(b)) {
            return CodeSjis;
        }
        if (b == 0x8E) {
            const uint32_t n = p[1];
            if (n == 0) {
                return result;
            }
            if (InRange(n, 0x40, 0x7E) || InRange(n, 0x80, 0xA0) || InRange(n, 0xE0, 0xFC)) {
                return CodeSjis;
            }
            if (InRange(n, 0xA1, 0xDF)) {
                result = CodeUndecided;
            }
            p += 2;
            continue;
        }
        if (!InRange(b, 0xA1, 0xDF)) {
            // 0x80, 0xA0, 0xE0-0xFF decide nothing by themselves.
            ++p;
            continue;
        }
        const uint32_t n = p[1];
        if (n == 0) {
            return result;
        }
        if (InRange(n, 0xF0, 0xFE)) {
            return CodeEuc;
        }
        if (InRange(n, 0xA1, 0xDF)) {
            result = CodeUndecided;
            p += 2;
            continue;
        }
        if (n <= 0x9F) {
            return CodeSjis;
        }
        if (InRange(n, 0xE0, 0xEF)) {
            // Half-width katakana or EUC-JP: look on while the bytes could
            // belong to either; the first byte below 0x40 ends the look and
            // is passed over unexamined.
            result = CodeUndecided;
            const uint8_t* q = p + 2;
            while (*q >= 0x40) {
                const uint32_t c = *q;
                if (IsSjisOnlyLead(c)) {
                    return CodeSjis;
                }
                if (c == 0xFD || c == 0xFE) {
                    return CodeEuc;
                }
                ++q;
            }
            if (*q == 0) {
                return CodeUndecided;
            }
            p = q + 1;
            continue;
        }
        // n is 0xA0 or 0xFF.
        p += 2;
    }
}

ZCodeKind TestEucKanaPair(const char* text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p != 0) {
        if (*p == 0xA4 || *p == 0xA5) {
            if (p[1] == 0 || p[2] == 0) {
                return CodeUndecided;
            }
            if (p[2] == 0xA4 || p[2] == 0xA5) {
                return CodeEuc;
            }
            p += 3;
        } else {
            ++p;
        }
    }
    return CodeUndecided;
}

ZCodeKind ResolveUndecided(ZCodeKind kind) {
    if (kind == CodeEuc || kind == CodeSjis) {
        lastDecidedCode = kind;
        return kind;
    }
    if (kind == CodeUndecided) {
        return lastDecidedCode;
    }
    return kind;
}

ZCodeKind LastDecidedCode() {
    return lastDecidedCode;
}

ZCodeKind DetectCode(const char* text) {
    ZCodeKind kind = ScanCode(text);
    if (kind == CodeUndecided) {
        kind = TestEucKanaPair(text);
    }
    return ResolveUndecided(kind);
}
