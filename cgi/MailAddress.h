#pragma once

/// Reads the full-width ASCII that a Japanese input method types into an
/// address as the ASCII it stands for, in place: the Shift_JIS letters and
/// digits of row 3 (0x82 0x4F..0x9A) and the full-width forms of
/// @ . - _ + ! # $ % & ' * / = ? ^ { | } ~. Every other byte, and every other
/// double-byte character, stays as it is. An address that is well-formed
/// UTF-8 with non-ASCII (the text of a UTF-8 page) is read as UTF-8: the
/// same characters in their UTF-8 forms (U+FF10..U+FF19, U+FF21..U+FF3A,
/// U+FF41..U+FF5A and the full-width symbols among U+FF01..U+FF5E, and the
/// apostrophe U+2019) become their ASCII. address is a NUL-terminated text;
/// it can only get shorter.
void ReadFullWidthAscii(char* address);

/// The most bytes of the domain of a visitor's address (RFC 5321, section
/// 4.5.3.1.2).
constexpr int kMaxAddressDomain = 255;

/// True when the visitor's address may be used as the envelope sender and in
/// the From header: an RFC 5321 Mailbox (section 4.1.2) of the one form
/// every mail reader parses as that same mailbox, and as nothing else:
///   - the local part a Dot-string: runs of atext (letters, digits and
///     # $ & ' * + - / = ? ^ _ ` { | } ~) joined by single dots, none
///     leading or trailing; without '%' and '!' (old relay routing: the
///     mailbox would be another's on some hosts), and without "=?" (the
///     start of an encoded word, which a reader may decode as a name);
///   - '@';
///   - the domain: labels of letters, digits and '-' (1 to 63 bytes, no
///     '-' at either end) joined by single dots, no trailing dot, at most
///     kMaxAddressDomain bytes; no address literal.
/// So no quoted string, comment, space, bracket, comma or second '@', and
/// no byte outside printable ASCII.
bool IsUsableVisitorAddress(const char* address);

/// True when a command address from a list's settings may be used as the
/// envelope recipient and in the To header: not empty, no byte below 0x21,
/// no '<' or '>', no byte of 0x7F or above. A CR LF in it would add an SMTP
/// command.
bool IsUsableCommandAddress(const char* address);
