#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"  // MonotonicMilliseconds: deadlines are points on its clock

// The host's IPv4 and IPv6 sockets, as the connection layer of the mail transport
// needs them. Every wait is bounded by a deadline: a point on the clock of
// MonotonicMilliseconds. A call still waiting at its deadline fails with
// ETIMEDOUT. Error codes are the host's errno values, except where a
// function says otherwise.

/// A host socket descriptor.
using SocketHandle = int;

/// The value of a SocketHandle that holds no socket.
constexpr SocketHandle kNoSocket = -1;

/// An IPv4 peer, laid out as the host's sockaddr_in: family, port in network
/// byte order, address in network byte order, 8 zero bytes.
struct SocketAddress {
    std::uint16_t family;
    std::uint16_t port;
    std::uint32_t address;
    unsigned char zero[8];
};

/// Sleeps for the given number of milliseconds.
void PauseMilliseconds(int milliseconds);

/// Prepares the host for sockets; called when the first socket of the process
/// is created. The host needs no set-up, so this only keeps count; the count
/// lets tests see that start-up and clean-up come in pairs.
void NetworkStartup();

/// Ends what NetworkStartup began; called when the last socket is destroyed.
void NetworkCleanup();

/// How many times NetworkStartup and NetworkCleanup have been called.
int NetworkStartupCalls();
int NetworkCleanupCalls();

/// Creates an IPv4 socket: a datagram socket when datagram is true, else a
/// stream socket. Returns kNoSocket and stores the host's error in *error on
/// failure. The socket never blocks: waits go through the deadlines below.
SocketHandle SocketOpen(bool datagram, int* error);

/// Reads text as a dotted IPv4 address in the forms the host's inet_addr
/// takes and stores it in network byte order. Returns false for anything
/// else, and for the broadcast address 255.255.255.255, whose numeric form
/// is the failure value: callers look such texts up as names.
bool SocketParseDotted(const char* text, std::uint32_t* address);

/// Looks up name as a host name and stores the first IPv4 address of the
/// answer in network byte order. On failure returns false and stores the
/// resolver's error code (an EAI_* value, or errno for EAI_SYSTEM) in *error.
bool SocketLookUp(const char* name, std::uint32_t* address, int* error);

/// Fills an IPv4 peer: all bytes zero, family AF_INET, port (given in host
/// byte order) and address (network byte order).
SocketAddress SocketPeer(std::uint32_t address, int port);

/// Connects socket to peer, waiting at most until deadline. Returns false
/// and stores the host's error in *error on failure or time-out.
bool SocketConnect(SocketHandle socket, const SocketAddress& peer, std::int64_t deadline,
                   int* error);

/// Sends up to length bytes, waiting at most until deadline for room; once
/// the deadline has passed it fails at once, even when there is room.
/// Returns the number of bytes sent (at least 1 when length is above 0), or
/// -1 with the host's error in *error. Never raises SIGPIPE.
long SocketSend(SocketHandle socket, const void* data, std::size_t length, std::int64_t deadline,
                int* error);

/// Receives what has arrived, at most length bytes (length above 0), into
/// buffer, waiting at most until deadline for the first byte; once the
/// deadline has passed it fails at once, even when bytes are there. Never
/// waits for more bytes once one is there, so nothing beyond what the peer
/// has sent is asked for. waitFirst says whether to wait before the first
/// receive (bytes are not expected yet, as just after a command) or to try
/// it first (bytes are probably there); either way the result is the same.
/// Returns the count received (1 to length), 0 when the peer has closed the
/// connection, and -1 with the host's error in *error on failure or
/// time-out.
long SocketReceive(SocketHandle socket, void* buffer, std::size_t length, std::int64_t deadline,
                   bool waitFirst, int* error);

/// Whether the peer has ended its side of the connection (or reset it) by
/// now, told without waiting and without taking any byte that has arrived:
/// false while the connection stands or bytes are waiting to be read.
bool SocketPeerHasClosed(SocketHandle socket);

/// Closes socket, which ends the connection in both directions. Results are
/// ignored.
void SocketClose(SocketHandle socket);

/// Stores the IPv4 address of the local end of a connected socket in network
/// byte order. Returns false when the host cannot tell it.
bool SocketLocalAddress(SocketHandle socket, std::uint32_t* address);

/// Writes address (network byte order) as dotted text, "127.0.0.1", into
/// out, which holds at least 16 bytes.
void SocketFormatAddress(std::uint32_t address, char* out);

/// The two address families of a SocketEndpoint.
enum class SocketFamily { Ipv4, Ipv6 };

/// A stream peer of either family.
struct SocketEndpoint {
    SocketFamily family = SocketFamily::Ipv4;
    std::uint16_t port = 0;          // host byte order
    unsigned char address[16] = {};  // network byte order; IPv4 in the first 4 bytes
    std::uint32_t scope = 0;         // IPv6 scope (interface) id; 0 for none
};

/// Reads text as an address literal: a dotted IPv4 address as
/// SocketParseDotted takes it, or an IPv6 address with or without the
/// brackets of a URL ("::1", "[2001:db8::1]"). Stores it with port in *out.
/// False for anything else (a host name).
bool SocketParseLiteral(const char* text, int port, SocketEndpoint* out);

/// Looks name up for both families and stores every stream address of the
/// answer, in the resolver's order, with port. On failure returns false and
/// stores the resolver's words ("Name or service not known") in *words.
bool SocketResolve(const char* name, int port, std::vector<SocketEndpoint>* out,
                   std::string* words);

/// Creates a non-blocking stream socket of family, with TCP_NODELAY as
/// SocketOpen makes it. kNoSocket with the host's error in *error on failure.
SocketHandle SocketOpenStream(SocketFamily family, int* error);

/// Connects socket (of peer's family) to peer, waiting at most until
/// deadline. False with the host's error in *error on failure or time-out.
bool SocketConnectEndpoint(SocketHandle socket, const SocketEndpoint& peer, std::int64_t deadline,
                           int* error);

/// Writes peer as "192.0.2.1:25" or "[2001:db8::1]:25".
std::string SocketEndpointText(const SocketEndpoint& peer);

/// Whether peer is a loopback address (127.0.0.0/8, ::1, or an IPv4-mapped
/// loopback address).
bool SocketIsLoopback(const SocketEndpoint& peer);

/// The address literal of the local end of a connected socket, as a HELO
/// domain writes it (RFC 5321, section 4.1.3): "[192.0.2.1]" for IPv4,
/// "[IPv6:2001:db8::1]" for IPv6. False when the host cannot tell it.
bool SocketLocalLiteral(SocketHandle socket, std::string* literal);

/// The host's words for an error code, starting in lower case: "connection
/// refused".
std::string SocketErrorText(int error);

/// Waits until socket can be read (forWrite false) or written, or deadline
/// passes. 1 when ready, 0 on time-out, -1 with the host's error in *error.
int SocketWait(SocketHandle socket, bool forWrite, std::int64_t deadline, int* error);
