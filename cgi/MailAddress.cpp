#include "cgi/MailAddress.h"

#include <cstddef>
#include <cstring>

#include "jtext/Utf8Text.h"

#include "textbytes/TextBytes.h"

namespace {

// One full-width character: its two Shift_JIS bytes and the ASCII byte an
// input method meant by it.
struct FullWidthForm {
    unsigned char lead;
    unsigned char trail;
    char ascii;
};

// Row 1 of JIS X 0208 as Shift_JIS, the codes browsers send for these
// characters on a Shift_JIS page. The apostrophe has no full-width form in
// JIS X 0208: input methods type the right single quotation mark (0x81 0x66),
// and browsers send U+FF07 as the vendor code 0xFA 0x56.
constexpr FullWidthForm kSymbols[] = {
    {0x81, 0x97, '@'},  {0x81, 0x44, '.'},  {0x81, 0x7C, '-'}, {0x81, 0x51, '_'}, {0x81, 0x7B, '+'},
    {0x81, 0x49, '!'},  {0x81, 0x94, '#'},  {0x81, 0x90, '$'}, {0x81, 0x93, '%'}, {0x81, 0x95, '&'},
    {0x81, 0x66, '\''}, {0xFA, 0x56, '\''}, {0x81, 0x96, '*'}, {0x81, 0x5E, '/'}, {0x81, 0x81, '='},
    {0x81, 0x48, '?'},  {0x81, 0x4F, '^'},  {0x81, 0x6F, '{'}, {0x81, 0x62, '|'}, {0x81, 0x70, '}'},
    {0x81, 0x60, '~'},
};

// The ASCII byte that lead, trail stand for, or 0 when they are not one of
// the full-width forms.
char AsciiOf(unsigned char lead, unsigned char trail) {
    if (lead == 0x82) {
        if (trail >= 0x4F && trail <= 0x58) {
            return static_cast<char>('0' + (trail - 0x4F));
        }
        if (trail >= 0x60 && trail <= 0x79) {
            return static_cast<char>('A' + (trail - 0x60));
        }
        if (trail >= 0x81 && trail <= 0x9A) {
            return static_cast<char>('a' + (trail - 0x81));
        }
        return 0;
    }
    for (const FullWidthForm& form : kSymbols) {
        if (form.lead == lead && form.trail == trail) {
            return form.ascii;
        }
    }
    return 0;
}

// The symbols whose full-width forms are read as ASCII; the letters and
// digits are read as well.
constexpr char kMappedSymbols[] = "@.-_+!#$%&'*/=?^{|}~";

// The ASCII byte that the character code stands for, or 0 when it is not
// one of the forms read: U+FF01..U+FF5E are the full-width forms of
// U+0021..U+007E, and U+2019 is the apostrophe input methods type (what
// 0x81 0x66 is in Shift_JIS).
char AsciiOfCodePoint(unsigned code) {
    if (code == 0x2019) {
        return '\'';
    }
    if (code < 0xFF01 || code > 0xFF5E) {
        return 0;
    }
    const char ascii = static_cast<char>(code - 0xFF01 + 0x21);
    const bool letterOrDigit = (ascii >= '0' && ascii <= '9') || (ascii >= 'A' && ascii <= 'Z') ||
                               (ascii >= 'a' && ascii <= 'z');
    return letterOrDigit || std::strchr(kMappedSymbols, ascii) != nullptr ? ascii : 0;
}

// The full-width mapping of an address written in UTF-8 (well-formed,
// checked by the caller): each three-byte form of a mapped character
// becomes its ASCII byte; every other byte stays.
void ReadFullWidthUtf8(char* address) {
    char* out = address;
    for (const char* in = address; *in != '\0';) {
        const auto lead = static_cast<unsigned char>(in[0]);
        if (lead >= 0xE0 && lead <= 0xEF && in[1] != '\0' && in[2] != '\0') {
            const unsigned code = (lead & 0x0Fu) << 12 |
                                  (static_cast<unsigned char>(in[1]) & 0x3Fu) << 6 |
                                  (static_cast<unsigned char>(in[2]) & 0x3Fu);
            const char ascii = AsciiOfCodePoint(code);
            if (ascii != 0) {
                *out++ = ascii;
                in += 3;
                continue;
            }
        }
        *out++ = *in++;
    }
    *out = '\0';
}

// No byte below 0x21, no '<' or '>', no byte of 0x7F or above.
bool IsPathText(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x21 || byte >= 0x7F || byte == '<' || byte == '>') {
            return false;
        }
    }
    return true;
}

constexpr long kMaxLabel = 63;

bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// atext of RFC 5322 section 3.2.3 without '%' and '!': some hosts still
// route "a%b@c" and "b!a@c" to another mailbox.
bool IsLocalAtext(char c) {
    if (IsLetterOrDigit(c)) {
        return true;
    }
    switch (c) {
        case '#':
        case '$':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '/':
        case '=':
        case '?':
        case '^':
        case '_':
        case '`':
        case '{':
        case '|':
        case '}':
        case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

void ReadFullWidthAscii(char* address) {
    // A page in UTF-8 sends UTF-8. A Shift_JIS text of these forms is never
    // well-formed UTF-8 (0x81, 0x82 and 0xFA start no UTF-8 character).
    const size_t length = std::strlen(address);
    if (IsNonAsciiUtf8(address, length)) {
        ReadFullWidthUtf8(address);
        return;
    }
    char* out = address;
    for (const char* in = address; *in != '\0';) {
        auto lead = static_cast<unsigned char>(in[0]);
        if (IsSjisLeadByte(lead) && in[1] != '\0') {
            char ascii = AsciiOf(lead, static_cast<unsigned char>(in[1]));
            if (ascii != 0) {
                *out++ = ascii;
            } else {
                *out++ = in[0];
                *out++ = in[1];
            }
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

bool IsUsableVisitorAddress(const char* address) {
    // Local part: atext runs between single dots (RFC 5322 section 3.2.3),
    // less '%' and '!'.
    const char* p = address;
    for (;;) {
        const char* run = p;
        while (IsLocalAtext(*p)) {
            if (p[0] == '=' && p[1] == '?') {
                return false;
            }
            ++p;
        }
        if (p == run) {
            return false;  // an empty local part, or a leading or doubled dot
        }
        if (*p != '.') {
            break;
        }
        ++p;
    }
    if (*p != '@') {
        return false;
    }
    // Domain: LDH labels between single dots (RFC 5321 section 4.1.2,
    // sub-domain), of at most 63 bytes each (RFC 1035 section 2.3.4).
    const char* domain = ++p;
    for (;;) {
        const char* label = p;
        while (IsLetterOrDigit(*p) || *p == '-') {
            ++p;
        }
        const auto length = p - label;
        if (length == 0 || length > kMaxLabel || label[0] == '-' || p[-1] == '-') {
            return false;
        }
        if (*p != '.') {
            break;
        }
        ++p;
    }
    return *p == '\0' && p - domain <= kMaxAddressDomain;
}

bool IsUsableCommandAddress(const char* address) {
    return address[0] != '\0' && IsPathText(address);
}
