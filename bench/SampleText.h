#pragma once

#include <cstddef>
#include <string>

/// One deterministic sample of running Japanese prose in the three codes the
/// system reads, character for character the same text.
///
/// The text is made of sentences of kanji (JIS X 0208 rows 16-46, level 1),
/// hiragana, katakana runs with the long-vowel mark, full-width digits and
/// punctuation, with short ASCII words and numbers mixed in, in lines of
/// about 70 bytes ended by LF. Every character is one that glibc's
/// SHIFT_JIS, EUC-JP and ISO-2022-JP converters map, and the ASCII part holds
/// no 0x5C or 0x7E (glibc's SHIFT_JIS reads them as yen sign and overline).
struct SampleText {
    std::string sjis;  ///< Shift_JIS
    std::string euc;   ///< EUC-JP
    std::string jis;   ///< JIS: ESC $ B before kanji, ESC ( B before ASCII and each LF
};

/// Builds the sample with about sjisBytes bytes of Shift_JIS (it stops at the
/// first line end past that size). The same size always gives the same text.
SampleText MakeSampleText(size_t sjisBytes);

/// The Shift_JIS text percent-encoded the way a browser sends a form field
/// (every byte outside unreserved ASCII as %XX, spaces as '+'), with each LF
/// of the text kept as a raw CR LF line end.
std::string FormEncode(const std::string& sjis);
