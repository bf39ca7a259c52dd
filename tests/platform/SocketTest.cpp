// The host's IPv4 and IPv6 sockets: address literals, name look-up for both
// families and the local end of a connection. Sends, receives and their deadlines are exercised
// through the connection layer in tests/smtp.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Parsed rows are written back by SocketFormatAddress and compared as text, so the table does not
// depend on the byte order of the number. For refused rows just the return value is checked; what
// is left in address then is not part of the test.
TEST(SocketParseDotted, TakesAddressesAndLeavesNamesAndBroadcast) {
    const struct {
        const char* text;
        bool parsed;
        const char* dotted;
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"192.0.2.25", true, "192.0.2.25"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.254", true, "255.255.255.254"},
        {"255.255.255.255", false, ""},  // its numeric form is the failure value
        {"mail.example.org", false, ""},
        {"localhost", false, ""},
        {"", false, ""},
        {"256.1.1.1", false, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        std::uint32_t address = 0;
        ASSERT_EQ(SocketParseDotted(row.text, &address), row.parsed);
        if (row.parsed) {
            char dotted[16];
            SocketFormatAddress(address, dotted);
            EXPECT_STREQ(dotted, row.dotted);
        }
    }
}

TEST(SocketLookUp, GivesTheFirstIpv4AddressOrTheResolverError) {
    std::uint32_t address = 0;
    int error = 0;
    ASSERT_TRUE(SocketLookUp("localhost", &address, &error));
    // The look-up gives the address in network byte order, so the host-order constant 0x7f000001
    // must pass through htonl before the two can be equal on a little-endian host.
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    // The top-level name "invalid" is reserved and never delegated, so this look-up fails on a
    // host with a network as well as on one without.
    EXPECT_FALSE(SocketLookUp("no-such-host.invalid", &address, &error));
    EXPECT_NE(error, 0);
}

TEST(SocketLocalAddress, TellsTheLocalEndOfAConnection) {
    // A listening socket on a free loopback port; the connection waits in
    // its backlog, never accepted.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The braces zero the structure, and port 0 makes bind choose a free port. A fixed number
    // could collide with another program or a parallel test run.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the room available and writes back the size used, so it has to be
    // set before the call.
    socklen_t length = sizeof bound;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Overwrites bound with the address in use, which now carries the port that bind chose. It
    // stays in network order until ntohs below.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);

    int error = 0;
    const SocketHandle client = SocketOpen(false, &error);
    ASSERT_NE(client, kNoSocket) << error;
    const SocketAddress peer = SocketPeer(htonl(INADDR_LOOPBACK), ntohs(bound.sin_port));
    // The deadline is a point on the monotonic clock, not a duration: now plus 10000 ms. The
    // kernel completes the handshake for a listening socket by itself, so the connect succeeds
    // though nothing calls accept.
    ASSERT_TRUE(SocketConnect(client, peer, MonotonicMilliseconds() + 10000, &error)) << error;
    std::uint32_t local = 0;
    ASSERT_TRUE(SocketLocalAddress(client, &local));
    char dotted[16];
    SocketFormatAddress(local, dotted);
    EXPECT_STREQ(dotted, "127.0.0.1");
    SocketClose(client);
    ::close(listener);
}

// A listener on a free port of the loopback address of family; the
// connection waits in its backlog, never accepted. Returns the port.
int ListenOnLoopback(SocketFamily family, int* listener) {
    // The families need different address structures, so the same steps appear once for each. The
    // descriptor is handed over through listener, and the caller has to close it.
    if (family == SocketFamily::Ipv4) {
        *listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof bound;
        ::bind(*listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
        ::listen(*listener, 4);
        ::getsockname(*listener, reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }
    *listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed like the IPv4 form: port 0 asks for a free port, and ::1 needs no scope id.
    sockaddr_in6 bound{};
    bound.sin6_family = AF_INET6;
    bound.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof bound;
    ::bind(*listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    ::listen(*listener, 4);
    ::getsockname(*listener, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin6_port);
}

// Brackets are optional around an IPv6 literal but must be paired and enclose the whole text. The
// written column shows the normal form: 2001:DB8:0::1 comes back in lower case with its zeros
// folded, as [2001:db8::1]:25.
TEST(SocketParseLiteral, TakesBothFamiliesWithOrWithoutBrackets) {
    struct Case {
        const char* text;
        bool parsed;
        // An IPv4 address mapped into IPv6 keeps the family Ipv6. In refused rows this field and
        // the text are fillers that the loop does not read.
        SocketFamily family;
        const char* written;  // SocketEndpointText with port 25
    } cases[] = {
        {"127.0.0.1", true, SocketFamily::Ipv4, "127.0.0.1:25"},
        {"::1", true, SocketFamily::Ipv6, "[::1]:25"},
        {"[::1]", true, SocketFamily::Ipv6, "[::1]:25"},
        {"2001:DB8:0::1", true, SocketFamily::Ipv6, "[2001:db8::1]:25"},
        {"::ffff:192.0.2.1", true, SocketFamily::Ipv6, "[::ffff:192.0.2.1]:25"},
        {"[::1", false, SocketFamily::Ipv4, ""},
        {"[]", false, SocketFamily::Ipv4, ""},
        {"[127.0.0.1]x", false, SocketFamily::Ipv4, ""},
        {"mx.example.net", false, SocketFamily::Ipv4, ""},
        {"2001:db8::1::2", false, SocketFamily::Ipv4, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        SocketEndpoint endpoint;
        ASSERT_EQ(SocketParseLiteral(row.text, 25, &endpoint), row.parsed);
        if (row.parsed) {
            EXPECT_EQ(endpoint.family, row.family);
            EXPECT_EQ(SocketEndpointText(endpoint), row.written);
        }
    }
}

TEST(SocketIsLoopback, KnowsTheLoopbackOfBothFamilies) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},        {"127.3.2.1", true},  {"::1", true},
        {"::ffff:127.0.0.1", true}, {"192.0.2.1", false}, {"::2", false},
        {"2001:db8::1", false},
    };
    for (const auto& row : cases) {
        SocketEndpoint endpoint;
        ASSERT_TRUE(SocketParseLiteral(row.first, 25, &endpoint)) << row.first;
        EXPECT_EQ(SocketIsLoopback(endpoint), row.second) << row.first;
    }
}

TEST(SocketResolve, GivesTheResolversWordsForANameThatDoesNotResolve) {
    std::vector<SocketEndpoint> found;
    std::string words;
    EXPECT_FALSE(SocketResolve("no-such-host.invalid", 25, &found, &words));
    EXPECT_FALSE(words.empty());
    // The same vector and string serve the failing and the succeeding call, so the words are
    // streamed here just to explain a failure.
    ASSERT_TRUE(SocketResolve("localhost", 587, &found, &words)) << words;
    ASSERT_FALSE(found.empty());
    for (const SocketEndpoint& endpoint : found) {
        EXPECT_TRUE(SocketIsLoopback(endpoint)) << SocketEndpointText(endpoint);
        EXPECT_EQ(endpoint.port, 587);
    }
}

// The IPv6 form puts the tag "IPv6:" before the address, so ::1 gives three colons in a row:
// [IPv6: followed by ::1 and the closing bracket.
TEST(SocketLocalLiteral, WritesTheHeloLiteralOfEachFamily) {
    const std::pair<SocketFamily, const char*> cases[] = {
        {SocketFamily::Ipv4, "[127.0.0.1]"},
        {SocketFamily::Ipv6, "[IPv6:::1]"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.second);
        int listener = -1;
        const int port = ListenOnLoopback(row.first, &listener);
        ASSERT_GE(listener, 0);
        SocketEndpoint peer;
        // The peer must have the listener's family and its port, since the client socket below is
        // opened for that same family.
        ASSERT_TRUE(
            SocketParseLiteral(row.first == SocketFamily::Ipv4 ? "127.0.0.1" : "::1", port, &peer));
        int error = 0;
        const SocketHandle client = SocketOpenStream(row.first, &error);
        ASSERT_NE(client, kNoSocket) << error;
        ASSERT_TRUE(SocketConnectEndpoint(client, peer, MonotonicMilliseconds() + 10000, &error))
            << SocketErrorText(error);
        std::string literal;
        // The literal describes the client's own end, so it can be asked for once the connection
        // stands. Over loopback that end has the same address as the peer.
        ASSERT_TRUE(SocketLocalLiteral(client, &literal));
        EXPECT_EQ(literal, row.second);
        SocketClose(client);
        ::close(listener);
    }
}

// The system's own texts begin with a capital, as in "Connection refused"; the expected words
// differ from them in that letter.
TEST(SocketErrorText, GivesTheHostsWordsInLowerCase) {
    EXPECT_EQ(SocketErrorText(ECONNREFUSED), "connection refused");
    EXPECT_EQ(SocketErrorText(ETIMEDOUT), "connection timed out");
}

}  // namespace
