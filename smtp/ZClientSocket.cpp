#include "smtp/ZClientSocket.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "smtp/ZSocketException.h"

namespace {

// The error code stored for a name that does not resolve; the words say more.
constexpr std::int32_t kNameNotFound = -2;

}  // namespace

ZClientSocket::ZClientSocket(const char* host, std::int32_t serverPort) : ZSocket(0) {
    // The connection's one deadline runs from the start of the connect. When
    // this constructor raises, the ZSocket part is destroyed: the socket is
    // closed and the start-up given back.
    deadline = MonotonicMilliseconds() + timeLimitMs;
    std::vector<SocketEndpoint> addresses(1);
    const bool literal = SocketParseLiteral(host, serverPort, &addresses[0]);
    if (!literal) {
        std::string words;
        if (!SocketResolve(host, serverPort, &addresses, &words)) {
            throw ZSocketException(kNameNotFound, "Open", "Name Error",
                                   "cannot resolve '" + std::string(host) + "': " + words);
        }
    }
    // The socket of the constructor is an IPv4 one; another family, or a
    // further try after a failed connect, needs a socket of its own.
    bool fresh = true;
    SocketFamily family = SocketFamily::Ipv4;
    int error = 0;
    std::string tried;
    for (const SocketEndpoint& address : addresses) {
        if (!fresh || address.family != family) {
            SocketClose(socket);
            socket = SocketOpenStream(address.family, &error);
            family = address.family;
            if (socket == kNoSocket) {
                throw ZSocketException(error, "Constracter", "Socket_Open Error",
                                       "cannot make a socket: " + SocketErrorText(error));
            }
        }
        fresh = false;
        if (address.family == SocketFamily::Ipv4) {
            std::uint32_t four = 0;
            std::memcpy(&four, address.address, 4);
            peer = SocketPeer(four, serverPort);
        } else {
            peer = SocketAddress{};
        }
        if (SocketConnectEndpoint(socket, address, deadline, &error)) {
            endpoint = address;
            port = serverPort;
            PauseMilliseconds(kSettleMs);
            return;
        }
        tried += (tried.empty() ? "" : "; ") + SocketEndpointText(address) + ": " +
                 (error == ETIMEDOUT && MonotonicMilliseconds() >= deadline
                      ? "no answer within " + std::to_string(timeLimitMs / 1000) + " s"
                      : SocketErrorText(error));
        if (MonotonicMilliseconds() >= deadline) {
            break;
        }
    }
    std::string name = literal ? SocketEndpointText(addresses[0])
                               : std::string(host) + ":" + std::to_string(serverPort);
    std::string words = "cannot connect to " + name;
    if (literal) {
        words += tried.substr(name.size());
    } else {
        words += " (" + tried + ")";
    }
    throw ZSocketException(error, "Open", "Open Error", words);
}
