#pragma once

#include <cstddef>

#include "platform/HostInfo.h"

// The header fields that the SMTP session writes from host facts: the
// origination date and the message identifier (RFC 5322, sections 3.3 and
// 3.6.4).

/// Size of a buffer that holds any date-time of FormatMessageDate.
constexpr std::size_t kMessageDateSize = 40;

/// Writes time as an RFC 5322 date-time with its numeric zone,
/// "Thu, 13 Feb 2025 09:05:07 +0900", into out (size bytes). Day and month
/// names are the English ones whatever the locale. Returns false, leaving
/// the empty text, when it does not fit.
bool FormatMessageDate(const HostTime& time, char* out, std::size_t size);

/// Writes a message identifier without its angle brackets,
/// "1739405107.4242.0f1e2d3c4b5a6978@mail.example.org", into out: the
/// seconds since 1970, the process id, 16 hex digits of random bytes, and
/// domain, which is a host name or an address literal. Returns false,
/// leaving the empty text, when it does not fit.
bool FormatMessageId(std::int64_t epochSeconds, long processId, const unsigned char (&random)[8],
                     const char* domain, char* out, std::size_t size);
