/*
 * Formats the date and the identifier of a mail message into buffers the caller owns. Both
 * functions let snprintf cut at the buffer's end, then use Fits to detect the cut and empty the
 * text, so a partial value is never handed on.
 */
#include "smtp/MessageHeader.h"

#include <cinttypes>
#include <cstdio>

namespace {

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// snprintf returns the full length without the terminator, or a negative number on error. A result
// equal to size therefore already lost its last character.
bool Fits(int written, std::size_t size) {
    return written >= 0 && static_cast<std::size_t>(written) < size;
}

}  // namespace

bool FormatMessageDate(const HostTime& time, char* out, std::size_t size) {
    if (size == 0) {
        return false;
    }
    out[0] = '\0';
    // Both values index the name tables: weekday counts from 0 for Sunday, month from 1.
    if (time.weekday < 0 || time.weekday > 6 || time.month < 1 || time.month > 12) {
        return false;
    }
    long offset = time.offsetSeconds;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) {
        offset = -offset;
    }
    // Works on the magnitude, as the sign is printed separately: -12600 seconds gives 210 minutes,
    // written -0330. Leftover seconds are dropped.
    long offsetMinutes = offset / 60;
    int written = std::snprintf(out, size, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                                kDayNames[time.weekday], time.day, kMonthNames[time.month - 1],
                                time.year, time.hour, time.minute, time.second, sign,
                                offsetMinutes / 60, offsetMinutes % 60);
    if (!Fits(written, size)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool FormatMessageId(std::int64_t epochSeconds, long processId, const unsigned char (&random)[8],
                     const char* domain, char* out, std::size_t size) {
    if (size == 0) {
        return false;
    }
    int written = std::snprintf(out, size, "%" PRId64 ".%ld.%02x%02x%02x%02x%02x%02x%02x%02x@%s",
                                epochSeconds, processId, random[0], random[1], random[2], random[3],
                                random[4], random[5], random[6], random[7], domain);
    if (!Fits(written, size)) {
        out[0] = '\0';
        return false;
    }
    return true;
}
