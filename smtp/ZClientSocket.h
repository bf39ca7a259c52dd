#pragma once

#include <cstdint>

#include "smtp/ZSocket.h"

/// A stream socket connected to a server when its constructor returns.
class ZClientSocket : public ZSocket {
  public:
    /// Connects to host, a dotted IPv4 address used as it is or a name that
    /// is looked up (first IPv4 address only; the broadcast address
    /// 255.255.255.255 is looked up as a name), at port (host byte order),
    /// then pauses 100 ms. The connection's deadline starts here. Raises
    /// ZSocketException: ("Open", "Name Error") with the resolver's code when
    /// the name does not resolve, ("Open", "Open Error") with the host's
    /// error when the connect fails or times out (ETIMEDOUT), or the one of
    /// ZSocket's constructor. Nothing stays behind when it raises.
    ZClientSocket(const char* host, std::int32_t serverPort);
};
