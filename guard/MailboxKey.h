#pragma once

#include <string>

/// The name under which the address window counts a visitor's address: the
/// mailbox it reaches, not the way it is spelled. The domain in lower case
/// (domains ignore case, RFC 5321 section 2.4); the local part in lower case
/// too, with everything from its first '+' on dropped: nearly every mail
/// host delivers "Taro+1@" and "taro+2@" to the mailbox "taro@", so each
/// spelling would otherwise open a window of its own for one victim.
/// address is one the request flow accepted (one '@', ASCII); a text
/// without '@' is lower-cased whole.
std::string MailboxKey(const char* address);
