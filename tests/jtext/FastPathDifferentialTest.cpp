// The converters, and the search for what they do not carry, read and write
// many bytes at a time where they can. Here each one is checked against a
// plain byte-by-byte reading of its rules,
// written again below without any of those paths, over random texts of
// random lengths, malformed ones included. Every source is placed so that
// its terminator is the last byte before an inaccessible page, and every
// destination so that the byte after its promised room is inaccessible: a
// read past the terminator or a write past the room faults at once, in any
// build.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>

#include "ByteNotation.h"
#include "jtext/CarriedText.h"
#include "jtext/JisEucConversion.h"
#include "jtext/SjisConversion.h"

namespace {

// ---- The rules, one byte at a time ---------------------------------------

bool Within(uint32_t b, uint32_t low, uint32_t high) {
    return b >= low && b <= high;
}

bool IsSjisFirst(uint32_t b) {
    return Within(b, 0x81, 0x9F) || Within(b, 0xE0, 0xEF);
}

void RuleJisToSjisPair(uint32_t j1, uint32_t j2, std::string& out) {
    const uint32_t first = ((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0);
    uint32_t second = 0;
    if (j1 % 2 == 0) {
        second = j2 + 0x7E;
    } else if (j2 > 0x5F) {
        second = j2 + 0x20;
    } else {
        second = j2 + 0x1F;
    }
    out += static_cast<char>(first & 0xFF);
    out += static_cast<char>(second & 0xFF);
}

void RuleSjisToJisPair(uint32_t s1, uint32_t s2, uint32_t add, std::string& out) {
    const uint32_t adjust = s2 < 0x9F ? 1 : 0;
    const uint32_t rowOffset = s1 < 0xA0 ? 0x70 : 0xB0;
    uint32_t cellOffset = 0x7E;
    if (adjust == 1) {
        cellOffset = s2 > 0x7F ? 0x20 : 0x1F;
    }
    const uint32_t first = ((s1 - rowOffset) << 1) - adjust;
    const uint32_t second = s2 - cellOffset;
    out += static_cast<char>((first + add) & 0xFF);
    out += static_cast<char>((second + add) & 0xFF);
}

/// The escape sequence at text[i] (an ESC): sets kanji and returns the index
/// after it, never beyond the terminator.
size_t RuleEscape(const std::string& text, size_t i, bool& kanji) {
    const auto x = static_cast<uint8_t>(text[i + 1]);
    kanji = x == '$' || x == 'K';
    if (x == 0) {
        return i + 1;
    }
    if (x == '$' || x == '(') {
        return text[i + 2] == 0 ? i + 2 : i + 3;
    }
    return i + 2;
}

// Each takes the source with its terminator at text[size()] (std::string
// guarantees it) and returns the converted text without its terminator.

std::string RuleEucToSjis(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (!Within(b, 0xA1, 0xFE)) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const auto c = static_cast<uint8_t>(text[i + 1]);
        if (c == 0) {
            break;
        }
        if (Within(c, 0xA1, 0xFE)) {
            RuleJisToSjisPair(b - 0x80u, c - 0x80u, out);
        } else {
            out += static_cast<char>(b);
            out += static_cast<char>(c);
        }
        i += 2;
    }
    return out;
}

std::string RuleJisToSjis(const std::string& text) {
    std::string out;
    bool kanji = false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b == 0x1B) {
            i = RuleEscape(text, i, kanji);
        } else if (b == '\n' || b == '\r') {
            kanji = false;
            out += static_cast<char>(b);
            ++i;
        } else if (!kanji) {
            out += static_cast<char>(b);
            ++i;
        } else {
            const auto c = static_cast<uint8_t>(text[i + 1]);
            if (c == 0) {
                break;
            }
            RuleJisToSjisPair(b, c, out);
            i += 2;
        }
    }
    return out;
}

std::string RuleJisToEuc(const std::string& text) {
    std::string out;
    bool kanji = false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b == 0x1B) {
            i = RuleEscape(text, i, kanji);
        } else if (b == '\n' || b == '\r') {
            kanji = false;
            out += static_cast<char>(b);
            ++i;
        } else if (!kanji) {
            out += static_cast<char>(b);
            ++i;
        } else {
            out += static_cast<char>((b + 0x80) & 0xFF);
            const auto c = static_cast<uint8_t>(text[i + 1]);
            if (c == 0) {
                break;
            }
            out += static_cast<char>((c + 0x80) & 0xFF);
            i += 2;
        }
    }
    return out;
}

std::string RuleSjisToEuc(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (!IsSjisFirst(b)) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const auto c = static_cast<uint8_t>(text[i + 1]);
        if (c == 0) {
            break;
        }
        if (Within(c, 0x40, 0xFC)) {
            RuleSjisToJisPair(b, c, 0x80, out);
        } else {
            out += static_cast<char>(b);
            out += static_cast<char>(c);
        }
        i += 2;
    }
    return out;
}

const char kKanjiIn[] = "\x1B$B";
const char kKanjiOut[] = "\x1B(B";

std::string RuleSjisToJis(const std::string& text) {
    std::string out;
    bool kanji = false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (!IsSjisFirst(b)) {
            if (kanji) {
                out += kKanjiOut;
                kanji = false;
            }
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const auto c = static_cast<uint8_t>(text[i + 1]);
        if (c == 0) {
            break;
        }
        if (Within(c, 0x40, 0xFC)) {
            if (!kanji) {
                out += kKanjiIn;
                kanji = true;
            }
            RuleSjisToJisPair(b, c, 0, out);
        } else {
            out += static_cast<char>(b);
            out += static_cast<char>(c);
        }
        i += 2;
    }
    if (kanji) {
        out += kKanjiOut;
    }
    return out;
}

std::string RuleEucToJis(const std::string& text) {
    std::string out;
    bool kanji = false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (!Within(b, 0xA1, 0xFE)) {
            // CR, LF and every other single byte leave kanji mode.
            if (kanji) {
                out += kKanjiOut;
                kanji = false;
            }
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const auto c = static_cast<uint8_t>(text[i + 1]);
        if (c == 0) {
            break;
        }
        if (Within(c, 0xA1, 0xFE)) {
            if (!kanji) {
                out += kKanjiIn;
                kanji = true;
            }
            out += static_cast<char>(b - 0x80);
            out += static_cast<char>(c - 0x80);
        } else {
            if (kanji) {
                out += kKanjiOut;
                kanji = false;
            }
            out += static_cast<char>(b);
            out += static_cast<char>(c);
        }
        i += 2;
    }
    if (kanji) {
        out += kKanjiOut;
    }
    return out;
}

// ---- Guarded areas ---------------------------------------------------------

/// A mapping whose last page is inaccessible; Tail(n) gives the n bytes just
/// before that page.
class GuardedArea {
  public:
    explicit GuardedArea(size_t capacity) {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable = (capacity + page - 1) / page * page;
        void* base = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            ADD_FAILURE() << "mmap of " << usable + page << " bytes failed";
            return;
        }
        start = static_cast<char*>(base);
        if (mprotect(start + usable, page, PROT_NONE) != 0) {
            ADD_FAILURE() << "mprotect of the guard page failed";
        }
    }
    ~GuardedArea() {
        if (start != nullptr) {
            munmap(start, usable + page);
        }
    }
    GuardedArea(const GuardedArea&) = delete;
    GuardedArea& operator=(const GuardedArea&) = delete;

    bool Ready() const { return start != nullptr; }
    char* Tail(size_t n) { return start + usable - n; }

  private:
    size_t page = 0;
    size_t usable = 0;
    char* start = nullptr;
};

using Converter = void (*)(const char*, char*);
using Rule = std::string (*)(const std::string&);

struct Conversion {
    const char* name;
    Converter convert;
    Rule rule;
    bool toJis;  // the destination needs three times the source plus four
};

const Conversion kConversions[] = {
    {"EucToSjis", EucToSjis, RuleEucToSjis, false}, {"JisToSjis", JisToSjis, RuleJisToSjis, false},
    {"SjisToEuc", SjisToEuc, RuleSjisToEuc, false}, {"JisToEuc", JisToEuc, RuleJisToEuc, false},
    {"SjisToJis", SjisToJis, RuleSjisToJis, true},  {"EucToJis", EucToJis, RuleEucToJis, true},
};

void PrintTo(const Conversion& conversion, std::ostream* out) {
    *out << conversion.name;
}

constexpr size_t kLongest = 3 * 4096 + 100;

/// Converts text placed against a guard page into a destination that ends
/// against another, sized exactly as promised, and returns the first
/// `shown` bytes of the destination (at most its room). The room is filled
/// with 0xCC first, so bytes the converter did not write show as such.
std::string RunGuarded(const Conversion& conversion, const std::string& text, size_t shown,
                       GuardedArea& sourceArea, GuardedArea& destinationArea) {
    char* source = sourceArea.Tail(text.size() + 1);
    std::memcpy(source, text.c_str(), text.size() + 1);
    const size_t room = conversion.toJis ? 3 * text.size() + 5 : text.size() + 1;
    char* destination = destinationArea.Tail(room);
    std::memset(destination, 0xCC, room);
    conversion.convert(source, destination);
    return std::string(destination, std::min(shown, room));
}

/// The bytes a conversion must write: the rules' text and its terminator.
/// (A pair can map to a zero byte; the bytes after it are written all the
/// same, and compared.)
std::string Written(const Conversion& conversion, const std::string& text) {
    return conversion.rule(text) + '\0';
}

// ---- Random texts ----------------------------------------------------------

/// Random texts shaped to meet the fast paths: long runs of well-formed
/// characters of one code broken by single bytes, line ends, escape
/// sequences and bytes at the edges of each range, and plain random bytes.
class TextMaker {
  public:
    explicit TextMaker(uint32_t seed) : random(seed) {}

    std::string Make(size_t length) {
        std::string text;
        while (text.size() < length) {
            Piece(text);
        }
        text.resize(length);
        // A text ends at its first NUL; the pieces hold none.
        return text;
    }

    /// JIS text of the usual shape: kanji runs entered by ESC $ B, ESC $ @
    /// or ESC K, left by ESC ( B, ESC ( J, ESC H or a line end, with ASCII
    /// words between; now and then one flaw (a lone byte in kanji mode, a
    /// line end or ESC where a second byte belongs, an escape sequence
    /// holding ESC or LF).
    std::string MakeJis(size_t length) {
        static const char* const kIn[] = {"\x1B$B", "\x1B$B", "\x1B$@", "\x1BK"};
        static const char* const kOut[] = {"\x1B(B", "\x1B(B", "\x1B(J", "\x1BH", "\r\n", "\n"};
        static const char* const kFlaws[] = {"!", "\n", "\x1B", "\x1B$\x1B", "\x1B(\n", "\r"};
        std::string text;
        while (text.size() < length) {
            text += kIn[Below(4)];
            for (uint32_t i = 1 + Below(40); i > 0; --i) {
                Put(text, Between(0x21, 0x7E));
                Put(text, Between(0x21, 0x7E));
            }
            if (Below(40) == 0) {
                text += kFlaws[Below(sizeof kFlaws / sizeof kFlaws[0])];
            }
            text += kOut[Below(6)];
            for (uint32_t i = Below(10); i > 0; --i) {
                Put(text, Between(0x20, 0x7E));
            }
        }
        text.resize(length);
        return text;
    }

  protected:
    uint32_t Below(uint32_t bound) {
        return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random);
    }
    uint8_t Between(uint32_t low, uint32_t high) {
        return static_cast<uint8_t>(low + Below(high - low + 1));
    }
    void Put(std::string& text, uint32_t b) { text += static_cast<char>(b); }

  private:
    void Piece(std::string& text) {
        const uint32_t run = Below(4) == 0 ? 40 + Below(160) : 1 + Below(12);
        switch (Below(10)) {
            case 0:  // EUC-JP pairs
            case 1:
                for (uint32_t i = 0; i < run; ++i) {
                    Put(text, Between(0xA1, 0xFE));
                    Put(text, Between(0xA1, 0xFE));
                }
                break;
            case 2:  // Shift_JIS pairs
            case 3:
                for (uint32_t i = 0; i < run; ++i) {
                    Put(text, Below(2) == 0 ? Between(0x81, 0x9F) : Between(0xE0, 0xEF));
                    Put(text, Between(0x40, 0xFC));
                }
                break;
            case 4:  // JIS pairs after a kanji-in sequence
                text += Below(3) == 0 ? "\x1B$@" : (Below(4) == 0 ? "\x1BK" : "\x1B$B");
                for (uint32_t i = 0; i < run; ++i) {
                    Put(text, Between(0x21, 0x7E));
                    Put(text, Between(0x21, 0x7E));
                }
                break;
            case 5: {  // escape sequences, whole, odd and cut short
                static const char* const kEscapes[] = {"\x1B(B",  "\x1B(J", "\x1BH", "\x1B$B",
                                                       "\x1B",    "\x1B$",  "\x1B(", "\x1B$\x1B",
                                                       "\x1B(\n", "\x1B\r", "\x1B$A"};
                text += kEscapes[Below(sizeof kEscapes / sizeof kEscapes[0])];
                break;
            }
            case 6:  // ASCII words and line ends
                for (uint32_t i = 0; i < run; ++i) {
                    static const char kAscii[] = "abcXYZ 019+%\r\n\t";
                    Put(text, static_cast<uint8_t>(kAscii[Below(sizeof kAscii - 1)]));
                }
                break;
            case 7: {  // bytes at the edges of the ranges
                static const uint8_t kEdges[] = {0x1B, 0x0A, 0x0D, 0x20, 0x21, 0x3F, 0x40, 0x5E,
                                                 0x5F, 0x60, 0x7E, 0x7F, 0x80, 0x81, 0x8E, 0x8F,
                                                 0x9E, 0x9F, 0xA0, 0xA1, 0xDE, 0xDF, 0xE0, 0xEF,
                                                 0xF0, 0xFC, 0xFD, 0xFE, 0xFF, 0x01};
                for (uint32_t i = 0; i < run; ++i) {
                    Put(text, kEdges[Below(sizeof kEdges)]);
                }
                break;
            }
            default:  // anything but NUL
                for (uint32_t i = 0; i < run; ++i) {
                    Put(text, Between(1, 255));
                }
                break;
        }
    }

    std::mt19937 random;
};

class FastPathTest : public testing::TestWithParam<Conversion> {};

TEST_P(FastPathTest, AgreesWithTheByteRulesOnRandomTexts) {
    const Conversion& conversion = GetParam();
    GuardedArea sourceArea(kLongest + 1);
    GuardedArea destinationArea(3 * kLongest + 5);
    ASSERT_TRUE(sourceArea.Ready() && destinationArea.Ready());
    TextMaker maker(0x6A7E + static_cast<uint32_t>(std::strlen(conversion.name)));
    std::mt19937 lengths(20240611);
    for (int round = 0; round < 4000; ++round) {
        // Mostly short texts, where every length near a block size is met;
        // some long enough to cross several pages.
        const size_t length = round % 10 == 0
                                  ? std::uniform_int_distribution<size_t>(0, kLongest)(lengths)
                                  : std::uniform_int_distribution<size_t>(0, 300)(lengths);
        // Every other text is JIS of the usual shape, whatever the
        // conversion: long stretches that the block paths take whole.
        const std::string text = round % 2 == 0 ? maker.Make(length) : maker.MakeJis(length);
        const std::string expected = Written(conversion, text);
        const std::string got =
            RunGuarded(conversion, text, expected.size(), sourceArea, destinationArea);
        if (got != expected) {
            ADD_FAILURE() << conversion.name << " of " << Show(text) << "\n gives   " << Show(got)
                          << "\n expected " << Show(expected);
            return;  // one full report is enough
        }
    }
}

TEST_P(FastPathTest, EveryCutOfALongTextAgrees) {
    // One long well-formed text, converted at every length from 0 to 300:
    // every position of the end against the blocks, pairs cut in two.
    const Conversion& conversion = GetParam();
    GuardedArea sourceArea(kLongest + 1);
    GuardedArea destinationArea(3 * kLongest + 5);
    ASSERT_TRUE(sourceArea.Ready() && destinationArea.Ready());
    TextMaker maker(7);
    const std::string mixed = maker.Make(300);
    const std::string jis = maker.MakeJis(300);
    for (size_t length = 0; length <= 2 * mixed.size(); ++length) {
        const std::string text =
            length <= mixed.size() ? mixed.substr(0, length) : jis.substr(0, length - mixed.size());
        SCOPED_TRACE(testing::Message() << conversion.name << ", length " << length);
        const std::string expected = Written(conversion, text);
        ASSERT_EQ(Show(RunGuarded(conversion, text, expected.size(), sourceArea, destinationArea)),
                  Show(expected));
    }
}

TEST(FastPathRulesTest, ReferenceMatchesKnownRows) {
    // The reference above is itself checked on rows worked out by hand, so
    // that a fault shared by it and a converter cannot pass unseen.
    EXPECT_EQ(Show(RuleEucToSjis(Bytes("'a' A4 A2 'b' A4 'x' 8E B1 'a' A4"))),
              Show(Bytes("'a' 82 A0 'b' A4 'x' 8E B1 'a'")));
    EXPECT_EQ(Show(RuleJisToSjis(Bytes("1B 24 42 24 22 0D 0A 24 22 1B 24 42 24 0D 24"))),
              Show(Bytes("82 A0 0D 0A 24 22 82 8B")));
    EXPECT_EQ(Show(RuleJisToEuc(Bytes("1B 24 42 24 22 24"))), Show(Bytes("A4 A2 A4")));
    EXPECT_EQ(Show(RuleSjisToEuc(Bytes("'a' 82 A0 EF FC B1 82"))),
              Show(Bytes("'a' A4 A2 FE FE B1")));
    EXPECT_EQ(Show(RuleSjisToJis(Bytes("B1 82 A0 82 ' ' B1"))),
              Show(Bytes("B1 1B 24 42 24 22 82 ' ' 1B 28 42 B1")));
    EXPECT_EQ(Show(RuleEucToJis(Bytes("A4 A2 A4 'x' A4 A2"))),
              Show(Bytes("1B 24 42 24 22 1B 28 42 A4 'x' 1B 24 42 24 22 1B 28 42")));
}

// ---- What the conversions carry --------------------------------------------

/// The first character that the conversion from code to target does not
/// carry, one byte at a time.
ZUncarried RuleFirstUncarried(const std::string& text, ZCodeKind code, ZCodeKind target) {
    if (code == target) {
        return {};
    }
    auto at = [&text](size_t i) -> uint32_t {
        return i < text.size() ? static_cast<uint8_t>(text[i]) : 0u;
    };
    auto startsWith = [&text](size_t i, const char* prefix) {
        return text.compare(i, std::strlen(prefix), prefix) == 0;
    };
    bool kanji = false;
    for (size_t i = 0; i < text.size();) {
        const uint32_t b = at(i);
        if (code == CodeSjis) {
            if (b < 0x80) {
                ++i;
            } else if (IsSjisFirst(b) &&
                       (Within(at(i + 1), 0x40, 0x7E) || Within(at(i + 1), 0x80, 0xFC))) {
                i += 2;
            } else {
                return {!IsSjisFirst(b) && Within(b, 0xA1, 0xDF) ? UncarriedHalfWidthKatakana
                                                                 : UncarriedInvalidByte,
                        i};
            }
        } else if (code == CodeEuc) {
            if (b < 0x80) {
                ++i;
            } else if (Within(b, 0xA1, 0xFE) && Within(at(i + 1), 0xA1, 0xFE)) {
                i += 2;
            } else if (b == 0x8E && Within(at(i + 1), 0xA1, 0xDF)) {
                return {UncarriedHalfWidthKatakana, i};
            } else if (b == 0x8F && Within(at(i + 1), 0xA1, 0xFE) &&
                       Within(at(i + 2), 0xA1, 0xFE)) {
                return {UncarriedJisX0212, i};
            } else {
                return {UncarriedInvalidByte, i};
            }
        } else if (code == CodeJis) {
            if (b >= 0x80) {
                return {UncarriedInvalidByte, i};
            }
            if (b == 0x1B) {
                bool known = false;
                for (const char* sequence :
                     {"\x1B$B", "\x1B$@", "\x1BK", "\x1B(B", "\x1B(J", "\x1BH"}) {
                    known = known || startsWith(i, sequence);
                }
                if (!known) {
                    return {startsWith(i, "\x1B(I")    ? UncarriedHalfWidthKatakana
                            : startsWith(i, "\x1B$(D") ? UncarriedJisX0212
                                                       : UncarriedEscape,
                            i};
                }
                i = RuleEscape(text, i, kanji);
            } else if (b == '\n' || b == '\r') {
                kanji = false;
                ++i;
            } else if (!kanji) {
                ++i;
            } else if (Within(b, 0x21, 0x7E) && Within(at(i + 1), 0x21, 0x7E)) {
                i += 2;
            } else {
                return {UncarriedInvalidByte, i};
            }
        } else if (b >= 0x80) {
            return {UncarriedUnrecognisedByte, i};
        } else {
            ++i;
        }
    }
    return {};
}

std::string ShowUncarried(const ZUncarried& found) {
    return "kind " + std::to_string(found.kind) + " at " + std::to_string(found.offset);
}

/// Texts of one code made of what the conversions carry, in runs as prose
/// has them, each with a few flaws from the code's list at random places.
class CarriedTextMaker : public TextMaker {
  public:
    explicit CarriedTextMaker(uint32_t seed) : TextMaker(seed) {}

    using TextMaker::Make;

    std::string Make(ZCodeKind code, size_t length, int flaws) {
        std::string text;
        while (text.size() < length) {
            Run(code, text);
        }
        text.resize(length);
        for (int i = 0; i < flaws && !text.empty(); ++i) {
            text.insert(Below(static_cast<uint32_t>(text.size())), Flaw(code));
        }
        return text;
    }

  private:
    void Ascii(std::string& text) {
        static const char kAscii[] = "abc XYZ,.019\t\r\n";
        for (uint32_t i = Below(12); i > 0; --i) {
            Put(text, Below(8) == 0 ? Between(0x01, 0x7F)
                                    : static_cast<uint8_t>(kAscii[Below(sizeof kAscii - 1)]));
        }
    }

    void Run(ZCodeKind code, std::string& text) {
        const uint32_t pairs = 1 + Below(Below(4) == 0 ? 200 : 30);
        switch (code) {
            case CodeSjis:
                for (uint32_t i = 0; i < pairs; ++i) {
                    Put(text, Below(2) == 0 ? Between(0x81, 0x9F) : Between(0xE0, 0xEF));
                    Put(text, Below(2) == 0 ? Between(0x40, 0x7E) : Between(0x80, 0xFC));
                }
                Ascii(text);
                break;
            case CodeEuc:
                for (uint32_t i = 0; i < pairs; ++i) {
                    Put(text, Between(0xA1, 0xFE));
                    Put(text, Between(0xA1, 0xFE));
                }
                Ascii(text);
                break;
            case CodeJis: {
                static const char* const kIn[] = {"\x1B$B", "\x1B$B", "\x1B$@", "\x1BK"};
                static const char* const kOut[] = {"\x1B(B", "\x1B(B", "\x1B(J",
                                                   "\x1BH",  "\r\n",   "\n"};
                text += kIn[Below(4)];
                for (uint32_t i = 0; i < pairs; ++i) {
                    Put(text, Between(0x21, 0x7E));
                    Put(text, Between(0x21, 0x7E));
                }
                text += kOut[Below(6)];
                for (uint32_t i = Below(12); i > 0; --i) {
                    Put(text, Between(0x20, 0x7E));
                }
                break;
            }
            default:
                for (uint32_t i = 0; i < pairs; ++i) {
                    Put(text, Between(0x01, 0x7F));
                }
                break;
        }
    }

    std::string Flaw(ZCodeKind code) {
        static const char* const kSjis[] = {"\xB1",     "\xDF",     "\xA1", "\x80",
                                            "\xA0",     "\xF0",     "\xFF", "\x81\x7F",
                                            "\x9F\x20", "\xE0\xFD", "\x8E"};
        static const char* const kEuc[] = {"\x8E\xB1", "\x8E\xDF", "\x8F\xB0\xA1", "\x8F\xA1",
                                           "\xA4 ",    "\x80",     "\xA0",         "\xFF",
                                           "\x8E\x41", "\xA4"};
        static const char* const kJis[] = {"\x1B(I", "\x1B$(D",   "\x1B$A", "\x1B(",
                                           "\x1B",   "\x1BX",     "\xB1",   "!",
                                           " ",      "\x1B$B$\r", "\x7F"};
        static const char* const kAscii[] = {"\xB1", "\x80", "\xFF"};
        switch (code) {
            case CodeSjis:
                return kSjis[Below(sizeof kSjis / sizeof kSjis[0])];
            case CodeEuc:
                return kEuc[Below(sizeof kEuc / sizeof kEuc[0])];
            case CodeJis:
                return kJis[Below(sizeof kJis / sizeof kJis[0])];
            default:
                return kAscii[Below(sizeof kAscii / sizeof kAscii[0])];
        }
    }
};

struct CarriedCase {
    const char* name;
    ZCodeKind code;
    ZCodeKind target;
};

const CarriedCase kCarriedCases[] = {
    {"SjisToEuc", CodeSjis, CodeEuc},          {"SjisToJis", CodeSjis, CodeJis},
    {"EucToSjis", CodeEuc, CodeSjis},          {"EucToJis", CodeEuc, CodeJis},
    {"JisToSjis", CodeJis, CodeSjis},          {"JisToEuc", CodeJis, CodeEuc},
    {"UnrecognisedToEuc", CodeAscii, CodeEuc}, {"SjisCopied", CodeSjis, CodeSjis},
};

void PrintTo(const CarriedCase& row, std::ostream* out) {
    *out << row.name;
}

class CarriedTextTest : public testing::TestWithParam<CarriedCase> {};

TEST_P(CarriedTextTest, AgreesWithTheByteRulesOnRandomTexts) {
    const CarriedCase& row = GetParam();
    GuardedArea sourceArea(kLongest + 64);
    ASSERT_TRUE(sourceArea.Ready());
    CarriedTextMaker maker(0xCA + static_cast<uint32_t>(std::strlen(row.name)));
    std::mt19937 lengths(20261220);
    for (int round = 0; round < 4000; ++round) {
        const size_t length = round % 10 == 0
                                  ? std::uniform_int_distribution<size_t>(0, kLongest)(lengths)
                                  : std::uniform_int_distribution<size_t>(0, 400)(lengths);
        // Mostly texts of the code with a few flaws (none in every fourth),
        // now and then one flawed throughout.
        const std::string text =
            round % 8 == 7 ? maker.Make(length) : maker.Make(row.code, length, round % 4);
        char* source = sourceArea.Tail(text.size() + 1);
        std::memcpy(source, text.c_str(), text.size() + 1);
        const ZUncarried got = FindUncarried(source, text.size(), row.code, row.target);
        const ZUncarried expected = RuleFirstUncarried(text, row.code, row.target);
        if (got.kind != expected.kind || got.offset != expected.offset) {
            ADD_FAILURE() << row.name << " of " << Show(text) << "\n gives   " << ShowUncarried(got)
                          << "\n expected " << ShowUncarried(expected);
            return;  // one full report is enough
        }
    }
}

TEST(CarriedTextRulesTest, ReferenceMatchesKnownRows) {
    struct Row {
        const char* text;
        ZCodeKind code;
        ZUncarriedKind kind;
        size_t offset;
    };
    const Row rows[] = {
        {"'a' 82 A0 B1", CodeSjis, UncarriedHalfWidthKatakana, 3},
        {"82 A0 81 7F", CodeSjis, UncarriedInvalidByte, 2},
        {"82 B1 'x'", CodeSjis, UncarriedNothing, 0},
        {"A4 A2 8E B1", CodeEuc, UncarriedHalfWidthKatakana, 2},
        {"8F B0 A1", CodeEuc, UncarriedJisX0212, 0},
        {"A4 A2 A4", CodeEuc, UncarriedInvalidByte, 2},
        {"1B 24 42 24 22 1B 28 49 31", CodeJis, UncarriedHalfWidthKatakana, 5},
        {"1B 24 42 24 22 0D 'a' 1B 24 28 44", CodeJis, UncarriedJisX0212, 7},
        {"1B 24 42 24 0D", CodeJis, UncarriedInvalidByte, 3},
        {"'a' 1B 28 4A 'b' 1B 4B 24 22 1B 48", CodeJis, UncarriedNothing, 0},
        {"'a' E0 40", CodeAscii, UncarriedUnrecognisedByte, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Every target but the code itself carries the same.
        const ZCodeKind target = row.code == CodeSjis ? CodeEuc : CodeSjis;
        const ZUncarried found = RuleFirstUncarried(Bytes(row.text), row.code, target);
        EXPECT_EQ(found.kind, row.kind);
        EXPECT_EQ(found.offset, row.kind == UncarriedNothing ? 0 : row.offset);
    }
}

std::string CarriedCaseName(const testing::TestParamInfo<CarriedCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Conversions, CarriedTextTest, testing::ValuesIn(kCarriedCases),
                         CarriedCaseName);

std::string ConversionName(const testing::TestParamInfo<Conversion>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Converters, FastPathTest, testing::ValuesIn(kConversions), ConversionName);

}  // namespace
