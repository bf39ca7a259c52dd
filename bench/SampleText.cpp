#include "bench/SampleText.h"

#include <cstdint>

namespace {

/// xorshift64*: a small generator whose sequence is the same on every host.
class Random {
  public:
    explicit Random(uint64_t seed) : state(seed) {}

    /// A value in [0, bound).
    uint32_t Below(uint32_t bound) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t value = state * 0x2545F4914F6CDD1Dull;
        return static_cast<uint32_t>((value >> 32) % bound);
    }

  private:
    uint64_t state;
};

/// Appends one character to the three texts of the sample as it grows.
class SampleWriter {
  public:
    explicit SampleWriter(SampleText& text) : out(text) {}

    /// A JIS X 0208 character by row and cell (1-94 each).
    void Kanji(uint32_t row, uint32_t cell) {
        const uint32_t j1 = row + 0x20;
        const uint32_t j2 = cell + 0x20;
        // Shift_JIS: two rows share a first byte; odd rows take the low
        // half of the second-byte range (skipping 0x7F), even rows the high.
        const uint32_t s1 = ((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70u : 0xB0u);
        uint32_t s2 = 0;
        if ((j1 & 1) == 0) {
            s2 = j2 + 0x7E;
        } else {
            s2 = j2 + (j2 > 0x5F ? 0x20u : 0x1Fu);
        }
        out.sjis += static_cast<char>(s1);
        out.sjis += static_cast<char>(s2);
        out.euc += static_cast<char>(j1 + 0x80);
        out.euc += static_cast<char>(j2 + 0x80);
        if (!kanjiMode) {
            out.jis += "\x1B$B";
            kanjiMode = true;
        }
        out.jis += static_cast<char>(j1);
        out.jis += static_cast<char>(j2);
    }

    /// One ASCII byte; LF included.
    void Ascii(char c) {
        out.sjis += c;
        out.euc += c;
        if (kanjiMode) {
            out.jis += "\x1B(B";
            kanjiMode = false;
        }
        out.jis += c;
    }

  private:
    SampleText& out;
    bool kanjiMode = false;
};

constexpr uint32_t kHiraganaRow = 4;  // cells 1-83
constexpr uint32_t kKatakanaRow = 5;  // cells 1-86
constexpr uint32_t kDigitRow = 3;     // cells 16-25 are the full-width digits
constexpr uint32_t kFirstKanjiRow = 16;
constexpr uint32_t kLastKanjiRow = 46;  // rows 16-46 have all 94 cells assigned

/// Bytes of Shift_JIS after which a line is ended at the next sentence break.
constexpr size_t kLineBytes = 70;

const char* const kWords[] = {"CGI",  "SMTP", "HTML", "Web", "OK",   "PC", "URL", "ID",
                              "mail", "list", "join", "bye", "2024", "10", "365", "v1.2"};

}  // namespace

SampleText MakeSampleText(size_t sjisBytes) {
    SampleText text;
    text.sjis.reserve(sjisBytes + 256);
    text.euc.reserve(sjisBytes + 256);
    text.jis.reserve(sjisBytes * 2);
    SampleWriter write(text);
    Random random(0x5EED5A3B1E7E7A11ull);
    size_t lineStart = 0;
    while (text.sjis.size() < sjisBytes) {
        // One sentence of 8-40 pieces.
        const uint32_t pieces = 8 + random.Below(33);
        for (uint32_t i = 0; i < pieces; ++i) {
            const uint32_t kind = random.Below(100);
            if (kind < 38) {
                write.Kanji(kFirstKanjiRow + random.Below(kLastKanjiRow - kFirstKanjiRow + 1),
                            1 + random.Below(94));
            } else if (kind < 78) {
                write.Kanji(kHiraganaRow, 1 + random.Below(83));
            } else if (kind < 86) {
                // A katakana word, sometimes with the long-vowel mark.
                const uint32_t length = 2 + random.Below(4);
                for (uint32_t k = 0; k < length; ++k) {
                    write.Kanji(kKatakanaRow, 1 + random.Below(86));
                }
                if (random.Below(3) == 0) {
                    write.Kanji(1, 28);
                }
            } else if (kind < 89) {
                write.Kanji(kDigitRow, 16 + random.Below(10));
            } else if (kind < 93) {
                write.Kanji(1, 2);  // ideographic comma
            } else {
                // An ASCII word between spaces.
                const char* word = kWords[random.Below(sizeof kWords / sizeof kWords[0])];
                write.Ascii(' ');
                for (const char* p = word; *p != '\0'; ++p) {
                    write.Ascii(*p);
                }
                write.Ascii(' ');
            }
        }
        write.Kanji(1, 3);  // ideographic full stop
        if (text.sjis.size() - lineStart >= kLineBytes) {
            write.Ascii('\n');
            lineStart = text.sjis.size();
        }
    }
    if (text.sjis.empty() || text.sjis.back() != '\n') {
        write.Ascii('\n');
    }
    return text;
}

std::string FormEncode(const std::string& sjis) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(sjis.size() * 3);
    for (const char c : sjis) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n') {
            encoded += "\r\n";
        } else if (b == ' ') {
            encoded += '+';
        } else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                   b == '-' || b == '.' || b == '_' || b == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 0x0F];
        }
    }
    return encoded;
}
