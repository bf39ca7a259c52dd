/*
 * Parses the text as IPv4 first, then as IPv6, and keeps only the leading bytes that identify the
 * network.
 */
#include "platform/ClientAddress.h"

#include <arpa/inet.h>

#include <cstring>

std::size_t ClientNetworkBytes(const char* text, unsigned char* out) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1) {
        std::memcpy(out, bytes, 4);
        return 4;
    }
    if (inet_pton(AF_INET6, text, bytes) == 1) {
        static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        // Without this case every mapped address would yield the same eight zero bytes.
        if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
            std::memcpy(out, bytes + 12, 4);
            return 4;
        }
        std::memcpy(out, bytes, 8);
        return 8;
    }
    return 0;
}
