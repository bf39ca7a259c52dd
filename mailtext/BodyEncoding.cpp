#include "mailtext/BodyEncoding.h"

#include <cstring>

#include "textbytes/TextBytes.h"

const std::uint16_t HalfKanaToSjisTable[64] = {
    0x8140, 0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340,  // 0xA0-0xA7
    0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362,  // 0xA8-0xAF
    0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C,  // 0xB0-0xB7
    0x834E, 0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C,  // 0xB8-0xBF
    0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,  // 0xC0-0xC7
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D,  // 0xC8-0xCF
    0x837E, 0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389,  // 0xD0-0xD7
    0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,  // 0xD8-0xDF
};

namespace {

// ESC $ B: switch to two-byte JIS X 0208-1983.
constexpr char kEnterTwoByte[] = "\x1B$B";
// ESC ( J: switch back to single-byte JIS X 0201 Roman (never ESC ( B).
constexpr char kLeaveTwoByte[] = "\x1B(J";

}  // namespace

std::int32_t SjisPairToJisCode(unsigned char lead, unsigned char trail) {
    const std::int32_t a = lead;
    const std::int32_t b = trail;
    const std::int32_t off = a < 0xA0 ? 0x70 : 0xB0;
    if (b < 0x9F) {
        const std::int32_t adj = b > 0x7F ? 0x20 : 0x1F;
        return 512 * (a - off) - 256 + b - adj;
    }
    return 512 * (a - off) + b - 0x7E;
}

void EncodeIso2022Jp(ZTextBuffer& output, const ZTextBuffer& input) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.text);
    const std::int32_t n = input.length - 1;
    bool twoByte = false;
    std::int32_t i = 0;
    while (i < n) {
        const unsigned char x = bytes[i];
        if (x < 0x80) {
            if (twoByte) {
                output.Append(kLeaveTwoByte);
                twoByte = false;
            }
            output.AppendChar(static_cast<char>(x));
            ++i;
            continue;
        }
        if (IsEncoderLeadByte(x) && i == n - 1) {
            // A lead byte with no trail byte before the end: dropped.
            ++i;
            continue;
        }
        if (!twoByte) {
            output.Append(kEnterTwoByte);
            twoByte = true;
        }
        std::int32_t code;
        if (IsHalfWidthKana(x)) {
            const std::uint16_t s = HalfKanaToSjisTable[x - 0xA0];
            code = SjisPairToJisCode(static_cast<unsigned char>(s >> 8),
                                     static_cast<unsigned char>(s & 0xFF));
            ++i;
        } else {
            code = SjisPairToJisCode(x, bytes[i + 1]);
            i += 2;
        }
        // The pair goes in as a text: a second byte of zero (only a trail
        // byte of 0x1F gives one) is not written.
        const char pair[3] = {static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF),
                              '\0'};
        output.Append(pair);
    }
    if (twoByte) {
        output.Append(kLeaveTwoByte);
    }
}

void ConvertBodyLine(const char* line, char* output) {
    const ZTextBuffer input(line);
    ZTextBuffer result("");
    EncodeIso2022Jp(result, input);
    std::memcpy(output, result.text, static_cast<std::size_t>(result.length));
}
