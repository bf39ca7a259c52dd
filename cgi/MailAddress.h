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

/// True when the visitor's address may be used as the envelope sender and in
/// the From header: exactly one '@' with at least one byte on each side
/// (RFC 5321, section 4.1.2: Mailbox = Local-part "@" Domain), no byte below
/// 0x21 (line breaks, space, tab, control bytes), no '<' or '>' (they would
/// end the bracketed path or add parameters), and no byte of 0x7F or above.
bool IsUsableVisitorAddress(const char* address);

/// True when a command address from a list's settings may be used as the
/// envelope recipient and in the To header: not empty, no byte below 0x21,
/// no '<' or '>', no byte of 0x7F or above. A CR LF in it would add an SMTP
/// command.
bool IsUsableCommandAddress(const char* address);
