// The bytes a client is counted by.
#include "platform/ClientAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes two digits a byte, high half first, so 0xc0 gives "c0"; a count of 0 gives "" without
// reading bytes.
std::string Hex(const unsigned char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

TEST(ClientNetworkBytes, AnIpv6ClientIsItsPrefix) {
    struct Row {
        const char* address;
        uint32_t prefix6;
        const char* bytes;  // hex; empty: not an address
    };
    // The expected length is the prefix rounded up to whole bytes, with the bits past the prefix
    // cleared: /60 gives 8 bytes and turns the last ff into f0, /33 gives 5 and keeps just the top
    // bit of the fifth, so 80 stays and 7f becomes 00.
    const Row rows[] = {
        {"192.0.2.1", 64, "c0000201"},
        {"192.0.2.1", 48, "c0000201"},  // the prefix is for IPv6 only
        {"::ffff:192.0.2.1", 48, "c0000201"},
        {"2001:db8:1:2:3:4:5:6", 64, "20010db800010002"},
        {"2001:db8:1:2:3:4:5:6", 56, "20010db8000100"},
        {"2001:db8:1:2:3:4:5:6", 48, "20010db80001"},
        {"2001:db8:1:ffff::1", 60, "20010db80001fff0"},
        {"2001:db8:8000::1", 33, "20010db880"},
        {"2001:db8:7fff::1", 33, "20010db800"},
        {"2001:db8:1:2:3:4:5:6", 128, "20010db8000100020003000400050006"},
        {"2001:db8:1:2:3:4:5:6", 0, ""},
        {"2001:db8:1:2:3:4:5:6", 129, ""},
        {"not an address", 64, ""},
        {"", 64, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.address) + " /" + std::to_string(row.prefix6));
        unsigned char out[kClientNetworkBytesMax];
        // A refused address or prefix must return 0: out is not initialised, and Hex then leaves
        // it unread.
        std::size_t count = ClientNetworkBytes(row.address, row.prefix6, out);
        EXPECT_EQ(Hex(out, count), row.bytes);
    }
    // Two clients of one /48 are one client at 48, two at 64.
    unsigned char a[kClientNetworkBytesMax];
    unsigned char b[kClientNetworkBytesMax];
    // The inner call fills the buffer before Hex runs. Each side has its own, as the two arguments
    // may be evaluated interleaved.
    EXPECT_EQ(Hex(a, ClientNetworkBytes("2001:db8:1:1::1", 48, a)),
              Hex(b, ClientNetworkBytes("2001:db8:1:ff00::1", 48, b)));
    // The fourth group, 0001 against ff00, now lies inside the prefix.
    EXPECT_NE(Hex(a, ClientNetworkBytes("2001:db8:1:1::1", 64, a)),
              Hex(b, ClientNetworkBytes("2001:db8:1:ff00::1", 64, b)));
}

}  // namespace
