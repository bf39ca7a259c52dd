#include "cgi/MailAddress.h"

#include <cstddef>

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

}  // namespace

void ReadFullWidthAscii(char* address) {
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
    if (!IsPathText(address)) {
        return false;
    }
    const char* at = nullptr;
    for (const char* p = address; *p != '\0'; ++p) {
        if (*p == '@') {
            if (at != nullptr) {
                return false;
            }
            at = p;
        }
    }
    return at != nullptr && at != address && at[1] != '\0';
}

bool IsUsableCommandAddress(const char* address) {
    return address[0] != '\0' && IsPathText(address);
}
