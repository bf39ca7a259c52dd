#include "smtp/ZClientSocket.h"

#include "smtp/ZSocketException.h"

namespace {

// Every connect ends with this pause before the first line is exchanged.
constexpr int kSettleMs = 100;

}  // namespace

ZClientSocket::ZClientSocket(const char* host, std::int32_t serverPort) : ZSocket(0) {
    // The connection's one deadline runs from the start of the connect. When
    // this constructor raises, the ZSocket part is destroyed: the socket is
    // closed and the start-up given back.
    deadline = MonotonicMilliseconds() + timeLimitMs;
    std::uint32_t address = 0;
    if (!SocketParseDotted(host, &address)) {
        int error = 0;
        if (!SocketLookUp(host, &address, &error)) {
            throw ZSocketException(error, "Open", "Name Error");
        }
    }
    peer = SocketPeer(address, serverPort);
    int error = 0;
    if (!SocketConnect(socket, peer, deadline, &error)) {
        throw ZSocketException(error, "Open", "Open Error");
    }
    port = serverPort;
    PauseMilliseconds(kSettleMs);
}
