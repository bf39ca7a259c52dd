#include "platform/HostInfo.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Set by OverrideHostName; empty when the host's own name is used.
char overrideName[kHostNameSize] = "";
// This flag, not an empty overrideName, decides which name is used: overriding with "" makes
// GetHostName succeed with an empty name.
bool overridden = false;

// Length limits of a domain name (RFC 1035, section 2.3.4).
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxDomainLength = 253;

bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool GetHostName(char* out, std::size_t size) {
    if (size == 0) {
        return false;
    }
    // Set before any lookup, so a failure with a nonzero size leaves an empty string in out.
    out[0] = '\0';
    if (overridden) {
        std::size_t length = std::strlen(overrideName);
        if (length >= size) {
            return false;
        }
        std::memcpy(out, overrideName, length + 1);
        return true;
    }
    // One byte larger than the size given to gethostname, leaving room for the terminator forced
    // below.
    char name[kHostNameSize + 1] = {};
    if (::gethostname(name, kHostNameSize) != 0) {
        return false;
    }
    // gethostname may leave a cut name without a terminator.
    name[kHostNameSize] = '\0';
    std::size_t length = std::strlen(name);
    if (length >= size) {
        return false;
    }
    std::memcpy(out, name, length + 1);
    return true;
}

void OverrideHostName(const char* name) {
    // Null removes the override, and so does a name too long for the array; the caller is not
    // told.
    if (name == nullptr || std::strlen(name) >= kHostNameSize) {
        overridden = false;
        overrideName[0] = '\0';
        return;
    }
    std::strcpy(overrideName, name);
    overridden = true;
}

bool IsValidDomain(const char* name) {
    std::size_t length = std::strlen(name);
    // One trailing dot, the root label, is accepted and left out of the length limit.
    if (length > 0 && name[length - 1] == '.') {
        --length;
    }
    if (length == 0 || length > kMaxDomainLength) {
        return false;
    }
    std::size_t labels = 0;
    std::size_t start = 0;
    bool lastAllDigits = false;
    // Runs with start equal to length too, to catch an empty last label: "a.." is cut to "a.", the
    // second label starts at 2 with length 2, and the name is refused.
    while (start <= length) {
        std::size_t end = start;
        bool allDigits = true;
        while (end < length && name[end] != '.') {
            char c = name[end];
            if (!IsLetterOrDigit(c) && c != '-') {
                return false;
            }
            if (c < '0' || c > '9') {
                allDigits = false;
            }
            ++end;
        }
        std::size_t labelLength = end - start;
        // The empty-label test must come first, since name[end - 1] would otherwise read before
        // the label.
        if (labelLength == 0 || labelLength > kMaxLabelLength || name[start] == '-' ||
            name[end - 1] == '-') {
            return false;
        }
        ++labels;
        lastAllDigits = allDigits;
        start = end + 1;
    }
    // A last label of digits only is refused, which keeps out dotted IPv4 addresses;
    // "mail.example1" passes.
    return labels >= 2 && !lastAllDigits;
}

HostTime CurrentLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    HostTime result{};
    // tm_year counts from 1900 and tm_mon from 0, while tm_wday is passed on as it is, with Sunday
    // as 0.
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.weekday = local.tm_wday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    result.offsetSeconds = local.tm_gmtoff;
    result.epochSeconds = static_cast<std::int64_t>(now);
    return result;
}

void FormatUtcTime(std::int64_t epochSeconds, char* out) {
    std::time_t moment = static_cast<std::time_t>(epochSeconds);
    std::tm utc{};
    if (::gmtime_r(&moment, &utc) == nullptr ||
        std::strftime(out, kUtcTimeSize, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        out[0] = '\0';
    }
}

long CurrentProcessId() {
    return static_cast<long>(::getpid());
}

namespace {

// Fills out from the host's random source as far as it gives; returns how
// many bytes it filled (length unless the source failed).
std::size_t FillFromHostRandom(unsigned char* out, std::size_t length) {
    std::size_t filled = 0;
    while (filled < length) {
        ssize_t got = ::getrandom(out + filled, length - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return filled;
}

}  // namespace

bool SecureHostRandomBytes(unsigned char* out, std::size_t length) {
    return FillFromHostRandom(out, length) == length;
}

void RandomBytes(unsigned char* out, std::size_t length) {
    std::size_t filled = FillFromHostRandom(out, length);
    if (filled == length) {
        return;
    }
    // No random source: mix the clock and a counter so that two calls still
    // give different bytes.
    static std::uint64_t counter = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_sec) * std::uint64_t{1000000007} ^
                          static_cast<std::uint64_t>(now.tv_nsec) ^ (++counter << 32) ^
                          static_cast<std::uint64_t>(::getpid());
    for (; filled < length; ++filled) {
        // xorshift64* step
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        out[filled] =
            static_cast<unsigned char>((state * std::uint64_t{2685821657736338717U}) >> 56);
    }
}
