/*
 * Classifies raw byte strings as UTF-8 or as Shift_JIS by walking them from the front and giving
 * up at the first sequence that breaks the rules. The UTF-8 walk checks only byte ranges, while
 * the Shift_JIS walk turns each pair into a row and cell and looks these up among the assigned
 * ones. Nothing is decoded, changed or kept between calls. Empty input passes both walks but does
 * not count as non-ASCII UTF-8.
 */
#include "jtext/Utf8Text.h"

#include <cstdint>

namespace {

bool IsContinuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

/// The assigned cells of rows 1-8 of JIS X 0208, as ranges of cells.
struct CellRange {
    uint8_t row;
    uint8_t first;
    uint8_t last;
};

constexpr CellRange kSymbolRows[] = {
    {1, 1, 94},  {2, 1, 14},  {2, 26, 33}, {2, 42, 48}, {2, 60, 74}, {2, 82, 89},
    {2, 94, 94}, {3, 16, 25}, {3, 33, 58}, {3, 65, 90}, {4, 1, 83},  {5, 1, 86},
    {6, 1, 24},  {6, 33, 56}, {7, 1, 33},  {7, 49, 81}, {8, 1, 32},
};

/// Whether row and cell (both from 1) name a character of JIS X 0208.
bool IsAssigned(unsigned row, unsigned cell) {
    // The cell goes unchecked here, since IsValidShiftJis yields only cells 1 to 94. Rows 9 to 15
    // and above 84 match no branch and no range, so they end as false.
    if (row >= 16 && row <= 46) {
        return true;  // level 1 kanji
    }
    if (row == 47) {
        return cell <= 51;
    }
    if (row >= 48 && row <= 83) {
        return true;  // level 2 kanji
    }
    if (row == 84) {
        return cell <= 6;
    }
    for (const CellRange& range : kSymbolRows) {
        if (range.row == row && cell >= range.first && cell <= range.last) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsWellFormedUtf8(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < length) {
        const uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t more = 0;
        uint8_t low = 0x80;  // the range of the second byte (RFC 3629, section 4)
        uint8_t high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            // The second byte alone decides these cases: E0 A0 80 is U+0800, the first value that
            // needs three bytes, and ED 9F BF is U+D7FF, the last before the surrogates.
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length test must come first, as it keeps the reads below inside the text. With E3 81
        // at the end, 2 <= 2 holds and the text is refused.
        if (length - i <= more || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (size_t k = 2; k <= more; ++k) {
            if (!IsContinuation(bytes[i + k])) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

bool HasNonAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<uint8_t>(text[i]) >= 0x80) {
            return true;
        }
    }
    return false;
}

bool IsNonAsciiUtf8(const char* text, size_t length) {
    return HasNonAscii(text, length) && IsWellFormedUtf8(text, length);
}

bool IsValidShiftJis(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < length) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80 || (lead >= 0xA1 && lead <= 0xDF)) {
            ++i;
            continue;
        }
        if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF)) ||
            i + 1 >= length) {
            return false;
        }
        const uint8_t trail = bytes[i + 1];
        if (trail < 0x40 || trail == 0x7F || trail > 0xFC) {
            return false;
        }
        // Each lead byte holds two rows: trail bytes 0x40-0x9E the odd
        // one, 0x9F-0xFC the even one (0x7F is skipped in the first).
        const unsigned rowPair = lead <= 0x9F ? lead - 0x81u : lead - 0xC1u;
        const bool even = trail >= 0x9F;
        const unsigned row = rowPair * 2 + (even ? 2 : 1);
        const unsigned cell = even ? trail - 0x9Eu : trail < 0x7F ? trail - 0x3Fu : trail - 0x40u;
        if (!IsAssigned(row, cell)) {
            return false;
        }
        i += 2;
    }
    return true;
}
