/*
 * Reduces the text of an address to its network bytes: four for IPv4, plain or mapped into IPv6,
 * otherwise the first prefix6 bits of the IPv6 address.
 */
#include "platform/ClientAddress.h"

#include <arpa/inet.h>

#include <cstring>

std::size_t ClientNetworkBytes(const char* text, uint32_t prefix6, unsigned char* out) {
    if (prefix6 < 1 || prefix6 > 128) {
        return 0;
    }
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1) {
        std::memcpy(out, bytes, 4);
        return 4;
    }
    if (inet_pton(AF_INET6, text, bytes) == 1) {
        static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
            std::memcpy(out, bytes + 12, 4);
            return 4;
        }
        const std::size_t count = (prefix6 + 7) / 8;
        std::memcpy(out, bytes, count);
        if (prefix6 % 8 != 0) {
            // Clears the bits past the prefix: 60 gives 8 bytes, the last masked with 0xF0.
            out[count - 1] &= static_cast<unsigned char>(0xff << (8 - prefix6 % 8));
        }
        return count;
    }
    return 0;
}
