#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mailtext/ZTextBuffer.h"

/// The Base64 form (RFC 4648 section 4, the alphabet and "=" padding of
/// RFC 2045 section 6.8, no line breaks) of length bytes of data, which may
/// hold any byte, NUL included.
std::string EncodeBase64(const char* data, std::size_t length);

/// Appends EncodeBase64 of input's text to output. An empty input
/// appends nothing. Throws kOutOfMemory when output cannot grow.
void AppendBase64(ZTextBuffer& output, const ZTextBuffer& input);

/// Appends the wire form of the Shift_JIS header text in input to output.
/// Runs of Japanese characters become "B" encoded words with the charset
/// ISO-2022-JP (RFC 2047 section 4.1); each character is converted on its own,
/// so it carries its own ESC $ B ... ESC ( J. Bytes 0x20-0x7F are copied,
/// control bytes are dropped, a lead byte at the very end is dropped. Spaces
/// between two Japanese characters (a fold between them included) go inside
/// the encoded word as characters of their own, since readers drop white space
/// between adjacent encoded words (RFC 2047 section 6.2). The text is folded
/// with CR LF TAB (RFC 5322 section 2.2.3) once a line's length plus the JIS
/// bytes of its latest encoded word passes limit; a fold never leaves a line
/// that is empty or holds only spaces (such spaces travel on with the next
/// line, or stay at the end of the last), and never falls inside a run of
/// single-byte text other than spaces (control bytes dropped from it do not
/// end it): unfolding keeps the TAB, which would split an address or a word,
/// so the line then ends with the run, before the next space or Japanese
/// character. The result has no line end of its own. Throws kOutOfMemory
/// when a buffer cannot be allocated.
void EncodeHeaderText(ZTextBuffer& output, const ZTextBuffer& input, std::int32_t limit);

/// Encodes one NUL-terminated Shift_JIS header line with MIME "B" encoded
/// words, folded with CR LF TAB, and copies the result with its terminator
/// into output. The fold limit is the line's own length, so a line without
/// Japanese is never folded. For a line of n >= 1 bytes the caller provides
/// 33n bytes (1 byte for the empty line). Throws a pointer to "Out of Memory"
/// when an allocation fails; output is then left unwritten.
void EncodeHeaderLine(const char* line, char* output);

/// Encodes one NUL-terminated Shift_JIS header line as EncodeHeaderLine does,
/// except that the bytes from offset wordsBegin up to wordsEnd go into encoded
/// words whatever they are, single-byte text and spaces included (control
/// bytes are dropped there too): for a phrase whose ASCII may not stand
/// unencoded (RFC 2047 section 5). Single-byte text other than a space that
/// follows a Japanese character in a word, or in the word before with only a
/// fold between, gets ESC ( B in front, so that it is read as ASCII, not as
/// JIS X 0201 Roman (0x5C, 0x7E), also by readers that join adjacent words
/// before decoding them. A lead byte at
/// wordsEnd - 1 takes its trail byte from behind the range. The output area
/// and failures are those of EncodeHeaderLine.
void EncodeHeaderLineInWords(const char* line, std::int32_t wordsBegin, std::int32_t wordsEnd,
                             char* output);
