#include "mailtext/HeaderEncoding.h"

#include <cstring>

#include "mailtext/BodyEncoding.h"
#include "textbytes/TextBytes.h"

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Start and end of an RFC 2047 "B" encoded word in ISO-2022-JP.
constexpr char kWordStart[] = "=?ISO-2022-JP?B?";
constexpr char kWordEnd[] = "?=";
// Designates ASCII in ISO-2022-JP text (RFC 1468).
constexpr char kToAscii[] = "\x1B(B";
// Folding whitespace between two lines of one header field.
constexpr char kFold[] = "\r\n\t";

bool IsControl(unsigned char x) {
    return x < 0x20;
}
bool IsSingleByte(unsigned char x) {
    return x >= 0x20 && x <= 0x7F;
}

// True when text holds a byte other than a space. Control bytes never reach
// a line, so a line without such a byte is empty or white space only.
bool HoldsMoreThanSpaces(const ZTextBuffer& text) {
    return text.text[std::strspn(text.text, " ")] != '\0';
}

// True when the spaces from position i on, with the control bytes among them
// (which are dropped), lead to a Japanese character: a half-width katakana, or
// a lead byte that has a trail byte.
bool SpacesLeadToJapanese(const unsigned char* bytes, std::int32_t i, std::int32_t n) {
    while (i < n && (bytes[i] == ' ' || IsControl(bytes[i]))) {
        ++i;
    }
    if (i >= n || IsSingleByte(bytes[i])) {
        return false;
    }
    return IsHalfWidthKana(bytes[i]) || (IsEncoderLeadByte(bytes[i]) && i < n - 1);
}

// The input bytes from begin up to end go into encoded words, single-byte
// text included; empty when begin >= end.
struct WordsRange {
    std::int32_t begin;
    std::int32_t end;

    bool Holds(std::int32_t i) const { return i >= begin && i < end; }
};

// True when the next byte that is not dropped, from position i on, is
// single-byte text other than a space outside words: the wire run of text
// goes on there.
bool TextGoesOn(const unsigned char* bytes, std::int32_t i, std::int32_t n, WordsRange words) {
    while (i < n && IsControl(bytes[i])) {
        ++i;
    }
    return i < n && bytes[i] != ' ' && IsSingleByte(bytes[i]) && !words.Holds(i);
}

// The line being built, the JIS bytes of its latest encoded word and whether
// that word is still open at the end of the line.
struct HeaderState {
    ZTextBuffer line{""};
    ZTextBuffer pending{""};
    bool inWord = false;
    // The latest word's text stands in JIS X 0201 Roman: a Japanese character
    // ends in ESC ( J, and neither ESC ( B nor single-byte text outside a word
    // has come after it. It carries over to the next word, for readers that
    // join the bytes of adjacent words before they decode them.
    bool afterJapanese = false;
    // The last flushed line ended in an encoded word and line is still empty.
    bool lineFollowsWord = false;

    void OpenWord() {
        line.Append(kWordStart);
        pending.Assign("");
        inWord = true;
    }

    // The closed word's bytes stay in pending and keep counting in the fold
    // test until the next word opens.
    void CloseWord() {
        AppendBase64(line, pending);
        line.Append(kWordEnd);
        inWord = false;
    }

    // True when line ends in single-byte text other than a space, outside
    // a word, and the input from position i on carries that text on.
    bool EndsInsideText(const unsigned char* bytes, std::int32_t i, std::int32_t n,
                        WordsRange words) const {
        if (inWord || line.length < 2) {
            return false;
        }
        return line.text[line.length - 2] != ' ' && TextGoesOn(bytes, i, n, words);
    }

    // Converts one character (one or two Shift_JIS bytes) on its own and adds
    // its JIS bytes to the open word.
    void AddCharacter(const char* character) {
        const ZTextBuffer source(character);
        ZTextBuffer converted("");
        EncodeIso2022Jp(converted, source);
        pending.Append(converted.text);
    }

    void AddJapanese(const char* character) {
        if (!inWord) {
            OpenWord();
        }
        AddCharacter(character);
        afterJapanese = true;
    }

    // Adds single-byte text to a word. Behind a Japanese character it would
    // be read as JIS X 0201 Roman, which differs from ASCII at 0x5C and 0x7E,
    // so a byte other than a space gets ESC ( B in front there.
    void AddSingleByteToWord(char x) {
        if (!inWord) {
            OpenWord();
        }
        if (afterJapanese && x != ' ') {
            pending.Append(kToAscii);
            afterJapanese = false;
        }
        const char character[2] = {x, '\0'};
        AddCharacter(character);
    }
};

}  // namespace

std::string EncodeBase64(const char* data, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t left = length - i;
        const unsigned b0 = bytes[i];
        const unsigned b1 = left > 1 ? bytes[i + 1] : 0u;
        const unsigned b2 = left > 2 ? bytes[i + 2] : 0u;
        const unsigned group = (b0 << 16) | (b1 << 8) | b2;
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += left > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? kBase64Alphabet[group & 0x3F] : '=';
    }
    return out;
}

void AppendBase64(ZTextBuffer& output, const ZTextBuffer& input) {
    if (input.length > 1) {
        output.Append(EncodeBase64(input.text, static_cast<std::size_t>(input.length - 1)).c_str());
    }
}

namespace {

void EncodeHeader(ZTextBuffer& output, const ZTextBuffer& input, std::int32_t limit,
                  WordsRange words) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.text);
    const std::int32_t n = input.length - 1;
    HeaderState state;
    for (std::int32_t i = 0; i < n; ++i) {
        const unsigned char x = bytes[i];
        if (IsControl(x)) {
            // Dropped; an open word stays open.
        } else if (IsSingleByte(x) && words.Holds(i)) {
            state.AddSingleByteToWord(static_cast<char>(x));
        } else if (x == ' ' &&
                   (state.inWord || (state.lineFollowsWord && state.line.length == 1)) &&
                   SpacesLeadToJapanese(bytes, i, n)) {
            // Readers drop the white space between two adjacent encoded words,
            // a fold included (RFC 2047 section 6.2), so spaces between two
            // Japanese runs go inside an encoded word, converted on their own
            // like any character.
            if (!state.inWord) {
                state.OpenWord();
            }
            state.AddCharacter(" ");
        } else if (IsSingleByte(x)) {
            if (state.inWord) {
                state.CloseWord();
            }
            state.line.AppendChar(static_cast<char>(x));
            state.afterJapanese = false;
        } else if (IsHalfWidthKana(x)) {
            const char character[2] = {static_cast<char>(x), '\0'};
            state.AddJapanese(character);
        } else if (IsEncoderLeadByte(x) && i < n - 1) {
            const char character[3] = {static_cast<char>(x), static_cast<char>(bytes[i + 1]), '\0'};
            state.AddJapanese(character);
            ++i;
        }
        // else: a lead byte with no trail byte, dropped.

        // The fold test runs after every byte, a dropped one included. A line
        // that is empty or holds only spaces is not flushed: it would put a
        // line of only white space into the header (RFC 5322 section 3.2.2),
        // or a fold at its end. Its spaces travel on with the next line.
        // Nor is a line flushed inside a run of single-byte text: unfolding
        // removes only the CR LF (RFC 5322 section 2.2.3), so the TAB would
        // split an address or a word in two. Such a line ends with the run.
        const std::int64_t count = static_cast<std::int64_t>(state.line.length - 1) +
                                   static_cast<std::int64_t>(state.pending.length - 1);
        if (count > limit && HoldsMoreThanSpaces(state.line) &&
            !state.EndsInsideText(bytes, i + 1, n, words)) {
            state.lineFollowsWord = state.inWord;
            if (state.inWord) {
                state.CloseWord();
            }
            if (output.length > 1) {
                output.Append(kFold);
            }
            output.Append(state.line.text);
            state.line.Assign("");
        }
    }
    if (state.inWord) {
        state.CloseWord();
    }
    // Spaces left at the end have no next line to travel with: they stay at
    // the end of the last one.
    if (output.length > 1 && HoldsMoreThanSpaces(state.line)) {
        output.Append(kFold);
    }
    output.Append(state.line.text);
}

void EncodeLine(const char* line, WordsRange words, char* output) {
    const ZTextBuffer input(line);
    ZTextBuffer result("");
    EncodeHeader(result, input, input.length - 1, words);
    std::memcpy(output, result.text, static_cast<std::size_t>(result.length));
}

}  // namespace

void EncodeHeaderText(ZTextBuffer& output, const ZTextBuffer& input, std::int32_t limit) {
    EncodeHeader(output, input, limit, WordsRange{0, 0});
}

void EncodeHeaderLine(const char* line, char* output) {
    EncodeLine(line, WordsRange{0, 0}, output);
}

void EncodeHeaderLineInWords(const char* line, std::int32_t wordsBegin, std::int32_t wordsEnd,
                             char* output) {
    EncodeLine(line, WordsRange{wordsBegin, wordsEnd}, output);
}
