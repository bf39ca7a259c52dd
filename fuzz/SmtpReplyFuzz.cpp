// SMTP replies of any bytes: a loopback peer in this process sends the fuzz
// input and closes its sending side, and the client reads replies from it,
// alone (ReadReply until the connection closes) or as the answers to a whole
// message (BeginMessage, body lines, EndMessage). No wait is ever reached:
// every byte is in the socket before the client reads, and the end of the
// input is the peer's close.
//
// The client is made once, through its constructor against a greeting from
// the same peer; for each input its connection's host socket is swapped for
// a fresh loopback connection, so no input pays the connect pause.

#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "smtp/Tidewell.h"
#include "smtp/ZSocket.h"
#include "smtp/ZSocketException.h"

namespace {

// The most reply bytes one input sends, well inside loopback's buffers.
constexpr size_t kMaxBytes = 64 * 1024;

int listener = -1;
Tidewell* client = nullptr;

void Fail(const char* what) {
    std::perror(what);
    std::abort();
}

// Closes a socket with a reset instead of the closing handshake, so the
// many connections of a run leave no TIME_WAIT behind to use up ports.
void Abort(int socket) {
    linger now{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(socket);
}

int Listen(uint16_t* port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(socket, 16) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("listen on loopback");
    }
    *port = ntohs(address.sin_port);
    return socket;
}

// libFuzzer's timer interrupts blocking calls now and then: each call here
// is repeated when a signal cut it short.
void SendAll(int socket, const char* bytes, size_t count) {
    size_t sent = 0;
    while (sent < count) {
        const ssize_t part = send(socket, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part <= 0) {
            Fail("send to the client");
        }
        sent += static_cast<size_t>(part);
    }
}

int Accept() {
    for (;;) {
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
            return peer;
        }
        if (errno != EINTR) {
            Fail("accept");
        }
    }
}

// A fresh connection to the listener: the client's end (non-blocking, as
// the product's own sockets are) and the peer's end.
void Connect(int* clientEnd, int* peerEnd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("getsockname");
    }
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        Fail("socket");
    }
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        Fail("connect to loopback");
    }
    const int peer = Accept();
    // The handshake is complete once the listener has handed out the peer;
    // the client's end reports it as writable with no error.
    pollfd ready{socket, POLLOUT, 0};
    while (poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            Fail("poll");
        }
    }
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
        Fail("connect to loopback");
    }
    *clientEnd = socket;
    *peerEnd = peer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    uint16_t port = 0;
    listener = Listen(&port);
    // The greeting for the constructor comes from a thread, since the
    // constructor waits for it. The greeter's end stays open until the
    // constructor has returned: a reset arriving before the client has seen
    // its connect complete would fail the connect.
    int greeterEnd = -1;
    std::thread greeter([&greeterEnd] {
        greeterEnd = Accept();
        SendAll(greeterEnd, "220 fuzz ready\r\n", 16);
    });
    try {
        client = new Tidewell("127.0.0.1", port, "Fuzz", "fuzz@example.jp");
    } catch (const ZSocketException& error) {
        std::fprintf(stderr, "connect to the greeter: %s, %s, error %d\n", error.operation,
                     error.description, static_cast<int>(error.errorCode));
        std::abort();
    } catch (const TidewellException&) {
        Fail("greeting refused");
    }
    greeter.join();
    Abort(greeterEnd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool wholeMessage = input.ConsumeBool();
    const int bodyLines = input.ConsumeIntegralInRange<int>(0, 3);
    std::vector<char> bytes = input.ConsumeRemainingBytes<char>();
    if (bytes.size() > kMaxBytes) {
        bytes.resize(kMaxBytes);
    }

    int clientEnd = -1;
    int peerEnd = -1;
    Connect(&clientEnd, &peerEnd);
    SendAll(peerEnd, bytes.data(), bytes.size());
    shutdown(peerEnd, SHUT_WR);

    ZClientSocket* connection = client->connection;
    FUZZ_CHECK(connection != nullptr);
    if (connection->socket != kNoSocket) {
        Abort(connection->socket);
    }
    connection->socket = clientEnd;
    connection->receivedStart = 0;
    connection->receivedEnd = 0;
    connection->closed = false;
    connection->deadline = MonotonicMilliseconds() + ZSocket::timeLimitMs;
    client->inMessage = false;

    if (wholeMessage) {
        if (client->BeginMessage("visitor@example.jp", "join")) {
            FUZZ_CHECK(client->inMessage);
            for (int i = 0; i < bodyLines; ++i) {
                FUZZ_CHECK(client->SendBodyLine("\x83\x65\x83\x58\x83\x67 line"));
            }
            const bool ended = client->EndMessage();
            FUZZ_CHECK(ended != client->inMessage);
        } else {
            FUZZ_CHECK(!client->inMessage);
        }
    }
    // Every reply takes at least one line end from the socket.
    size_t replies = 0;
    while (!connection->IsClosed()) {
        const int32_t code = client->ReadReply();
        FUZZ_CHECK(!connection->IsClosed() || code == 0);
        FUZZ_CHECK(++replies <= bytes.size() + 1);
    }

    // The client's socket is left in place for the next input to swap out.
    Abort(peerEnd);
    return 0;
}
