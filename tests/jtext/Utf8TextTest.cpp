// The UTF-8 and Shift_JIS validity checks of the administrator's tools,
// checked against glibc's iconv(3), which refuses what is not well-formed.

#include "jtext/Utf8Text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <stdexcept>
#include <string>

namespace {

/// Whether iconv(3) takes the whole of input from the code from without a
/// refusal.
class IconvCheck {
  public:
    explicit IconvCheck(const char* from) : handle(iconv_open("UTF-16LE", from)) {
        if (handle == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv_open ") + from);
        }
    }
    ~IconvCheck() { iconv_close(handle); }
    IconvCheck(const IconvCheck&) = delete;
    IconvCheck& operator=(const IconvCheck&) = delete;

    bool Accepts(const std::string& input) {
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        char output[64];
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char* out = output;
        size_t outLeft = sizeof output;
        return iconv(handle, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) &&
               inLeft == 0;
    }

  private:
    iconv_t handle;
};

// Every sequence of up to three bytes from a set that covers each range
// boundary of RFC 3629 (and, as a fourth byte, a continuation byte).
TEST(Utf8Text, WellFormedUtf8AgreesWithIconv) {
    const unsigned char kBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                    0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                    0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    IconvCheck iconv("UTF-8");
    int checked = 0;
    for (unsigned char a : kBytes) {
        for (unsigned char b : kBytes) {
            for (unsigned char c : kBytes) {
                for (const std::string& text :
                     {std::string{static_cast<char>(a)},
                      std::string{static_cast<char>(a), static_cast<char>(b)},
                      std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)},
                      std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                  '\x80'}}) {
                    ASSERT_EQ(IsWellFormedUtf8(text.data(), text.size()), iconv.Accepts(text))
                        << std::hex << int{a} << " " << int{b} << " " << int{c} << " length "
                        << text.size();
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// Every single byte and every pair: glibc's SHIFT_JIS takes exactly the
// JIS X 0201 and JIS X 0208 characters, with no vendor rows.
TEST(Utf8Text, ValidShiftJisAgreesWithIconv) {
    IconvCheck iconv("SHIFT_JIS");
    for (int a = 1; a < 256; ++a) {
        const std::string single{static_cast<char>(a)};
        ASSERT_EQ(IsValidShiftJis(single.data(), 1), iconv.Accepts(single)) << std::hex << a;
        for (int b = 1; b < 256; ++b) {
            const std::string pair{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(IsValidShiftJis(pair.data(), 2), iconv.Accepts(pair))
                << std::hex << a << " " << b;
        }
    }
}

TEST(Utf8Text, TextsOfTheStore) {
    struct Row {
        const char* name;
        std::string text;
        bool nonAsciiUtf8;
        bool shiftJis;
    };
    const Row rows[] = {
        {"ASCII", "[command]", false, true},
        {"empty", "", false, true},
        {"Japanese in UTF-8", "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E", true, false},
        // UTF-8 whose bytes happen to be Shift_JIS as well: the store may
        // mean either.
        {"UTF-8 that is Shift_JIS too", "[\xE3\x82\xB3\xE3\x83\x9E\xE3\x83\xB3\xE3\x83\x89]", true,
         true},
        {"Japanese in Shift_JIS", "\x8E\x52\x93\x63\x91\xBE\x98\x59", false, true},
        {"half-width katakana", "\xB1\xB2", false, true},
        {"NEC row 13 is no JIS X 0208", "\x87\x40", false, false},
        {"a lead byte at the end", "a\x82", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsNonAsciiUtf8(row.text.data(), row.text.size()), row.nonAsciiUtf8);
        EXPECT_EQ(IsValidShiftJis(row.text.data(), row.text.size()), row.shiftJis);
    }
}

}  // namespace
