// The host's IPv4 sockets: dotted addresses, name look-up and the local end
// of a connection. Sends, receives and their deadlines are exercised through
// the connection layer in tests/smtp.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(SocketLookUp("no-such-host.invalid", &address, &error));
    EXPECT_NE(error, 0);
}

TEST(SocketLocalAddress, TellsTheLocalEndOfAConnection) {
    // A listening socket on a free loopback port; the connection waits in
    // its backlog, never accepted.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);

    int error = 0;
    const SocketHandle client = SocketOpen(false, &error);
    ASSERT_NE(client, kNoSocket) << error;
    const SocketAddress peer = SocketPeer(htonl(INADDR_LOOPBACK), ntohs(bound.sin_port));
    ASSERT_TRUE(SocketConnect(client, peer, MonotonicMilliseconds() + 10000, &error)) << error;
    std::uint32_t local = 0;
    ASSERT_TRUE(SocketLocalAddress(client, &local));
    char dotted[16];
    SocketFormatAddress(local, dotted);
    EXPECT_STREQ(dotted, "127.0.0.1");
    SocketClose(client);
    ::close(listener);
}

}  // namespace
