#pragma once

#include <cstddef>
#include <cstdint>

// Facts about this host that an SMTP client writes into its dialogue and its
// message header: the host's name, the time, the process and random bytes.

/// The size of a buffer that holds any host name with its terminator.
constexpr std::size_t kHostNameSize = 256;

/// Writes this host's name, as the host reports it, into out (size bytes).
/// Returns false when the host cannot tell it or it does not fit; out then
/// holds the empty text.
bool GetHostName(char* out, std::size_t size);

/// Replaces the name GetHostName reports, for tests that need a host of a
/// known name; nullptr goes back to the host's own name.
void OverrideHostName(const char* name);

/// Whether name is a fully qualified domain name that a mail server accepts
/// after HELO: two or more labels of letters, digits and hyphens, joined by
/// single periods, each label 1 to 63 bytes and neither beginning nor ending
/// with a hyphen, the last label not all digits (so that no IPv4 address
/// passes), at most 253 bytes in all, an optional final period excluded.
bool IsValidDomain(const char* name);

/// Broken-down local time with its distance from UTC.
struct HostTime {
    int year;                   // e.g. 2025
    int month;                  // 1 to 12
    int day;                    // 1 to 31
    int weekday;                // 0 Sunday to 6 Saturday
    int hour;                   // 0 to 23
    int minute;                 // 0 to 59
    int second;                 // 0 to 60 (60 for a leap second)
    long offsetSeconds;         // local time minus UTC, in seconds (east positive)
    std::int64_t epochSeconds;  // seconds since 1970-01-01 00:00:00 UTC
};

/// The current local time in the time zone of the process.
HostTime CurrentLocalTime();

/// Writes the moment epochSeconds (seconds since 1970-01-01 00:00:00 UTC)
/// in the RFC 3339 form in UTC, "2027-01-02T18:31:40Z", into out, which
/// holds at least kUtcTimeSize bytes.
constexpr std::size_t kUtcTimeSize = 32;
void FormatUtcTime(std::int64_t epochSeconds, char* out);

/// This process's id.
long CurrentProcessId();

/// Fills out with length bytes from the host's random source. When that
/// cannot be read the bytes are drawn from the clock and a counter: they
/// still differ from call to call, but are not secret.
void RandomBytes(unsigned char* out, std::size_t length);

/// Fills out with length bytes from the kernel's random source (the
/// getrandom system call, which blocks only until the source is seeded at
/// boot). False when it cannot be read; then out holds nothing to use, and
/// the caller draws its secret elsewhere or not at all.
bool SecureHostRandomBytes(unsigned char* out, std::size_t length);
