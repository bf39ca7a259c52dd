// The conversions between Shift_JIS, EUC-JP and JIS checked against glibc's
// iconv(3) for every character of the JIS X 0208 grid that glibc knows, and
// the cells where the two disagree listed with the reason.

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteNotation.h"
#include "jtext/JisEucConversion.h"
#include "jtext/SjisConversion.h"

namespace {

/// One iconv(3) conversion direction, reset before every use.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : handle(iconv_open(to, from)) {
        if (handle == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv_open ") + from + " to " + to);
        }
    }
    ~Iconv() { iconv_close(handle); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    /// The whole input converted, shift state closed at the end; nothing
    /// when iconv refuses any of it (it converts nothing irreversibly here).
    std::optional<std::string> Convert(const std::string& input) {
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        std::string output(4 * input.size() + 16, '\0');
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char* out = output.data();
        size_t outLeft = output.size();
        const size_t done = iconv(handle, &in, &inLeft, &out, &outLeft);
        if (done != 0 || inLeft != 0) {
            return std::nullopt;
        }
        if (iconv(handle, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
            return std::nullopt;
        }
        output.resize(static_cast<size_t>(out - output.data()));
        return output;
    }

  private:
    iconv_t handle;
};

/// Cells of the JIS X 0208 grid, row and cell 1-94, that glibc's SHIFT_JIS,
/// EUC-JP and ISO-2022-JP converters all refuse, while the row and cell
/// arithmetic of our converters maps them like any other cell. Nothing else
/// differs: every cell glibc knows is known to all three of its converters
/// and agrees with the arithmetic.
struct UnassignedRun {
    int row;
    int firstCell;
    int lastCell;
    const char* reason;
};

const char* const kGap = "unassigned cells of JIS X 0208";
const char* const kNecRow =
    "no JIS X 0208 characters; row 13 holds the NEC special characters of windows-31j "
    "(Shift_JIS 0x8740-0x879C), which glibc refuses";
const char* const kEmptyRow = "no JIS X 0208 characters";
const char* const kIbmRow =
    "no JIS X 0208 characters; rows 89-92 hold the NEC-selected IBM extensions of windows-31j "
    "(Shift_JIS 0xED40-0xEEFC), which glibc refuses";

const UnassignedRun kUnassigned[] = {
    {2, 15, 25, kGap},      {2, 34, 41, kGap},      {2, 49, 59, kGap},      {2, 75, 81, kGap},
    {2, 90, 93, kGap},      {3, 1, 15, kGap},       {3, 26, 32, kGap},      {3, 59, 64, kGap},
    {3, 91, 94, kGap},      {4, 84, 94, kGap},      {5, 87, 94, kGap},      {6, 25, 32, kGap},
    {6, 57, 94, kGap},      {7, 34, 48, kGap},      {7, 82, 94, kGap},      {8, 33, 94, kGap},
    {9, 1, 94, kEmptyRow},  {10, 1, 94, kEmptyRow}, {11, 1, 94, kEmptyRow}, {12, 1, 94, kEmptyRow},
    {13, 1, 94, kNecRow},   {14, 1, 94, kEmptyRow}, {15, 1, 94, kEmptyRow}, {47, 52, 94, kGap},
    {84, 7, 94, kGap},      {85, 1, 94, kEmptyRow}, {86, 1, 94, kEmptyRow}, {87, 1, 94, kEmptyRow},
    {88, 1, 94, kEmptyRow}, {89, 1, 94, kIbmRow},   {90, 1, 94, kIbmRow},   {91, 1, 94, kIbmRow},
    {92, 1, 94, kIbmRow},   {93, 1, 94, kEmptyRow}, {94, 1, 94, kEmptyRow},
};

const UnassignedRun* FindUnassigned(int row, int cell) {
    for (const UnassignedRun& run : kUnassigned) {
        if (run.row == row && cell >= run.firstCell && cell <= run.lastCell) {
            return &run;
        }
    }
    return nullptr;
}

/// The three forms of one grid cell, from its row and cell numbers.
struct CellForms {
    std::string sjis;
    std::string euc;
    std::string jis;  // with kanji-in before and kanji-out after
};

CellForms FormsOf(int row, int cell) {
    const auto byte = [](int value) { return static_cast<char>(value); };
    CellForms forms;
    const int lead = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
    const int trail = row % 2 == 1 ? cell + 0x3F + (cell >= 64 ? 1 : 0) : cell + 0x9E;
    forms.sjis = {byte(lead), byte(trail)};
    forms.euc = {byte(row + 0xA0), byte(cell + 0xA0)};
    forms.jis = "\x1B$B" + std::string{byte(row + 0x20), byte(cell + 0x20)} + "\x1B(B";
    return forms;
}

struct Conversion {
    const char* name;
    void (*convert)(const char*, char*);
    int from;  // 0 Shift_JIS, 1 EUC-JP, 2 JIS
    int to;
};

const Conversion kSix[] = {
    {"SjisToEuc", SjisToEuc, 0, 1}, {"SjisToJis", SjisToJis, 0, 2}, {"EucToSjis", EucToSjis, 1, 0},
    {"EucToJis", EucToJis, 1, 2},   {"JisToSjis", JisToSjis, 2, 0}, {"JisToEuc", JisToEuc, 2, 1},
};

std::string Convert(const Conversion& conversion, const std::string& source) {
    const size_t room = conversion.to == 2 ? JisRoom(source) : SameLengthRoom(source);
    return RunConverter(conversion.convert, source, room);
}

class IconvOracleTest : public testing::Test {
  protected:
    Iconv fromSjis{"UTF-32BE", "SHIFT_JIS"};
    Iconv fromEuc{"UTF-32BE", "EUC-JP"};
    Iconv fromJis{"UTF-32BE", "ISO-2022-JP"};
    Iconv toCode[3] = {
        {"SHIFT_JIS", "UTF-32BE"}, {"EUC-JP", "UTF-32BE"}, {"ISO-2022-JP", "UTF-32BE"}};

    /// Every character glibc places in the grid, as UTF-32BE, in grid order.
    std::vector<std::string> GridCharacters() {
        std::vector<std::string> characters;
        for (int row = 1; row <= 94; ++row) {
            for (int cell = 1; cell <= 94; ++cell) {
                if (auto decoded = fromEuc.Convert(FormsOf(row, cell).euc)) {
                    characters.push_back(*decoded);
                }
            }
        }
        return characters;
    }

    /// One text in the three codes, as iconv writes them.
    std::optional<std::vector<std::string>> Encode(const std::string& utf32) {
        std::vector<std::string> forms;
        for (Iconv& encoder : toCode) {
            auto encoded = encoder.Convert(utf32);
            if (!encoded) {
                return std::nullopt;
            }
            forms.push_back(*encoded);
        }
        return forms;
    }
};

std::string Utf32(const std::string& ascii) {
    std::string utf32;
    for (const char ch : ascii) {
        utf32 += std::string(3, '\0') + ch;
    }
    return utf32;
}

TEST_F(IconvOracleTest, GlibcKnowsExactlyTheCellsNotListed) {
    size_t known = 0;
    for (int row = 1; row <= 94; ++row) {
        for (int cell = 1; cell <= 94; ++cell) {
            SCOPED_TRACE("row " + std::to_string(row) + " cell " + std::to_string(cell));
            const CellForms forms = FormsOf(row, cell);
            const auto sjis = fromSjis.Convert(forms.sjis);
            const auto euc = fromEuc.Convert(forms.euc);
            const auto jis = fromJis.Convert(forms.jis);
            if (FindUnassigned(row, cell) != nullptr) {
                EXPECT_FALSE(sjis.has_value());
                EXPECT_FALSE(euc.has_value());
                EXPECT_FALSE(jis.has_value());
                continue;
            }
            ASSERT_TRUE(sjis.has_value() && euc.has_value() && jis.has_value());
            // One character, and the same one in all three codes.
            EXPECT_EQ(sjis->size(), 4u);
            EXPECT_EQ(*sjis, *euc);
            EXPECT_EQ(*euc, *jis);
            ++known;
        }
    }
    EXPECT_EQ(known, 6879u);  // the characters of JIS X 0208
}

TEST_F(IconvOracleTest, SixConversionsAgreeWithIconv) {
    const std::vector<std::string> characters = GridCharacters();
    ASSERT_EQ(characters.size(), 6879u);
    size_t mismatches = 0;
    size_t checked = 0;
    for (size_t i = 0; i < characters.size(); ++i) {
        const std::string& next = characters[(i + 1) % characters.size()];
        // The character alone, between ASCII letters and digits, and next to
        // the following character in one kanji run. 0x5C and 0x7E are kept
        // out: glibc's SHIFT_JIS reads them as yen sign and overline.
        const std::string texts[] = {
            characters[i],
            Utf32("ab1") + characters[i] + Utf32("9Z"),
            Utf32("Q") + characters[i] + next + Utf32("7"),
        };
        for (const std::string& text : texts) {
            const auto forms = Encode(text);
            ASSERT_TRUE(forms.has_value()) << "character " << i;
            for (const Conversion& conversion : kSix) {
                const std::string& source = (*forms)[static_cast<size_t>(conversion.from)];
                const std::string& expected = (*forms)[static_cast<size_t>(conversion.to)];
                const std::string actual = Convert(conversion, source);
                ++checked;
                if (actual != expected && ++mismatches <= 20) {
                    ADD_FAILURE() << conversion.name << " of " << Show(source) << " gave "
                                  << Show(actual) << ", iconv gives " << Show(expected);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(checked, 6879u * 3 * 6);
}

TEST_F(IconvOracleTest, WholeGridInLongTextsAgreesWithIconv) {
    // Long runs of two-byte characters broken by ASCII words and line ends
    // at changing distances, so that runs start and end at every place.
    const std::vector<std::string> characters = GridCharacters();
    const char* const words[] = {"a", "Zq", "7", "word 42", "\r\n", "x\ny", "AB", "\r"};
    std::string text;
    unsigned seed = 12345;
    for (size_t i = 0; i < characters.size(); ++i) {
        text += characters[i];
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 23 == 0) {
            text += Utf32(words[(seed >> 8) % std::size(words)]);
        }
    }
    const auto forms = Encode(text);
    ASSERT_TRUE(forms.has_value());
    for (const Conversion& conversion : kSix) {
        SCOPED_TRACE(conversion.name);
        const std::string& source = (*forms)[static_cast<size_t>(conversion.from)];
        const std::string& expected = (*forms)[static_cast<size_t>(conversion.to)];
        const std::string actual = Convert(conversion, source);
        EXPECT_EQ(actual.size(), expected.size());
        size_t first = 0;
        while (first < actual.size() && first < expected.size() &&
               actual[first] == expected[first]) {
            ++first;
        }
        EXPECT_EQ(first, expected.size()) << "first difference: " << Show(actual.substr(first, 12))
                                          << " against " << Show(expected.substr(first, 12));
    }
}

TEST_F(IconvOracleTest, ArithmeticHoldsOnTheListedCells) {
    // iconv has no answer here; the converters map these cells by the same
    // row and cell arithmetic as every other.
    for (const UnassignedRun& run : kUnassigned) {
        for (int cell = run.firstCell; cell <= run.lastCell; ++cell) {
            SCOPED_TRACE("row " + std::to_string(run.row) + " cell " + std::to_string(cell) + ": " +
                         run.reason);
            const CellForms forms = FormsOf(run.row, cell);
            const std::string byCode[3] = {forms.sjis, forms.euc, forms.jis};
            for (const Conversion& conversion : kSix) {
                SCOPED_TRACE(conversion.name);
                EXPECT_EQ(Show(Convert(conversion, byCode[conversion.from])),
                          Show(byCode[conversion.to]));
            }
        }
    }
}

}  // namespace
