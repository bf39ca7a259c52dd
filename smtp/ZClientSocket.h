#pragma once

#include <cstdint>

#include "smtp/ZSocket.h"

/// A stream socket connected to a server when its constructor returns.
class ZClientSocket : public ZSocket {
  public:
    /// The pause that ends every connect, before the first line is
    /// exchanged, in milliseconds.
    static constexpr int kSettleMs = 100;

    /// Connects to host at port (host byte order), then pauses 100 ms. host
    /// is a dotted IPv4 address or an IPv6 address (with or without
    /// brackets), used as it is, or a name, looked up for both families;
    /// its addresses are tried in the resolver's order until one connects,
    /// all within the connection's deadline, which starts here (the
    /// broadcast address 255.255.255.255 is looked up as a name). Raises
    /// ZSocketException: ("Open", "Name Error") when the name does not
    /// resolve, ("Open", "Open Error") with the host's error of the last
    /// address tried when none connects or the deadline runs out
    /// (ETIMEDOUT), each with words naming the name or host:port, or the one
    /// of ZSocket's constructor. Nothing stays behind when it raises.
    ZClientSocket(const char* host, std::int32_t serverPort);
};
