/*
 * Wraps IPv4 and IPv6 sockets of the host so that connecting, sending and receiving end by a
 * deadline the caller gives on the MonotonicMilliseconds clock. Sockets are opened non-blocking,
 * so a call that cannot go on returns at once and WaitUntil, the wait shared by the connect, send,
 * receive and wait functions, polls for the time left. A caller gets an address from a literal or
 * a lookup, opens a socket of the same family, connects it, then exchanges bytes and closes it.
 * Addresses stay in network byte order throughout; a SocketEndpoint keeps its port in host order
 * until the connect. Failures come back through out parameters as an error number or as words.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Both counters are only counted up and handed back: POSIX sockets need no process-wide set-up or
// tear-down.
int startupCalls = 0;
int cleanupCalls = 0;

// Waits until socket is ready for events or deadline passes. Returns 1 when
// ready (the events seen in *seen when given), 0 on time-out, -1 with errno
// on failure.
int WaitUntil(SocketHandle socket, short events, std::int64_t deadline, short* seen = nullptr) {
    // The time left is worked out afresh on each pass, so neither a signal nor a capped poll moves
    // the deadline.
    for (;;) {
        std::int64_t left = deadline - MonotonicMilliseconds();
        if (left <= 0) {
            return 0;
        }
        pollfd entry{};
        entry.fd = socket;
        entry.events = events;
        // poll takes an int, so a long wait is cut into pieces: with 2,500,000 ms left it polls
        // for 1,000,000 twice and then for 500,000. A poll that ends with 0 goes round again, and
        // only the check at the top reports the time-out.
        int timeout = left > 1000000 ? 1000000 : static_cast<int>(left);
        int result = ::poll(&entry, 1, timeout);
        if (result > 0) {
            if (seen != nullptr) {
                *seen = entry.revents;
            }
            return 1;
        }
        if (result < 0 && errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace

// Asks without waiting and without taking anything from the stream. Bytes still unread ahead of
// the peer's close give false, since the peek then finds a byte; a poll that fails gives false
// too.
bool SocketPeerHasClosed(SocketHandle socket) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLIN;
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    char byte = 0;
    const long got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A peek of 0 bytes is the peer's orderly close, and an error such as a reset counts as closed
    // as well. The three errors left out only mean that nothing could be read just now.
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Sleeps the whole time even when signals arrive: nanosleep writes the rest into left, and the
// loop sleeps that. 1500 ms becomes 1 s and 500,000,000 ns.
void PauseMilliseconds(int milliseconds) {
    timespec left{};
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void NetworkStartup() {
    ++startupCalls;
}

void NetworkCleanup() {
    ++cleanupCalls;
}

int NetworkStartupCalls() {
    return startupCalls;
}

int NetworkCleanupCalls() {
    return cleanupCalls;
}

SocketHandle SocketOpen(bool datagram, int* error) {
    // Non-blocking mode is what the deadlines rest on: a blocking send or recv would wait in the
    // host, where WaitUntil cannot end it.
    int type = (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    int socket = ::socket(AF_INET, type, 0);
    if (socket < 0) {
        *error = errno;
        return kNoSocket;
    }
    if (!datagram) {
        // A dialogue of short lines, each answered before the next: without
        // this, a line's last segment waits for the peer's delayed
        // acknowledgement (about 40 ms a command).
        int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return socket;
}

bool SocketParseDotted(const char* text, std::uint32_t* address) {
    in_addr_t parsed = ::inet_addr(text);
    if (parsed == INADDR_NONE) {
        return false;
    }
    *address = parsed;
    return true;
}

bool SocketLookUp(const char* name, std::uint32_t* address, int* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name, nullptr, &hints, &found);
    // On failure *error holds an errno value only for EAI_SYSTEM, otherwise one of getaddrinfo's
    // own EAI_ codes.
    if (result != 0) {
        *error = result == EAI_SYSTEM ? errno : result;
        return false;
    }
    // The first IPv4 answer only; the others are never tried.
    bool ok = false;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in first{};
            std::memcpy(&first, entry->ai_addr, sizeof first);
            *address = first.sin_addr.s_addr;
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(found);
    if (!ok) {
        *error = EAI_NONAME;
    }
    return ok;
}

// Only the port is swapped to network order; address must be in that order already, as
// SocketParseDotted and SocketLookUp give it.
SocketAddress SocketPeer(std::uint32_t address, int port) {
    SocketAddress peer{};
    peer.family = AF_INET;
    peer.port = htons(static_cast<std::uint16_t>(port));
    peer.address = address;
    return peer;
}

namespace {

// Connects socket to target (targetSize bytes) by deadline: a non-blocking
// connect and a wait for it to finish.
bool ConnectBy(SocketHandle socket, const sockaddr* target, socklen_t targetSize,
               std::int64_t deadline, int* error) {
    if (::connect(socket, target, targetSize) == 0) {
        return true;
    }
    // A non-blocking connect goes on in the background; an interrupted one too.
    if (errno != EINPROGRESS && errno != EINTR) {
        *error = errno;
        return false;
    }
    short seen = 0;
    // Calling connect again would not resume the attempt but report that one is under way, so its
    // end is awaited as the socket becoming writable.
    int ready = WaitUntil(socket, POLLOUT, deadline, &seen);
    if (ready == 0) {
        *error = ETIMEDOUT;
        return false;
    }
    if (ready < 0) {
        *error = errno;
        return false;
    }
    // A connect that failed (refused, reset, timed out in the host) leaves an
    // error on the socket, which the host reports as POLLERR; without it the
    // connection is up and there is no error to ask for.
    if ((seen & (POLLERR | POLLHUP)) == 0) {
        return true;
    }
    // SO_ERROR hands over the result of the background connect and clears it, so it is read once
    // and kept in failure.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) {
        *error = errno;
        return false;
    }
    if (failure != 0) {
        *error = failure;
        return false;
    }
    return true;  // up, though the peer may have hung up already
}

}  // namespace

// Both fields are copied as they stand, since SocketPeer has already put the port in network
// order.
bool SocketConnect(SocketHandle socket, const SocketAddress& peer, std::int64_t deadline,
                   int* error) {
    static_assert(sizeof(SocketAddress) == sizeof(sockaddr_in), "peer is laid out as sockaddr_in");
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = peer.port;
    target.sin_addr.s_addr = peer.address;
    return ConnectBy(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target, deadline,
                     error);
}

// May send fewer bytes than length and returns how many went out; the caller sends the rest.
long SocketSend(SocketHandle socket, const void* data, std::size_t length, std::int64_t deadline,
                int* error) {
    // The deadline holds even while the peer keeps up: a server that reads
    // or writes without end cannot hold the connection past it.
    if (MonotonicMilliseconds() >= deadline) {
        *error = ETIMEDOUT;
        return -1;
    }
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process; this way it is an EPIPE error.
        ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<long>(sent);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = errno;
            return -1;
        }
        int ready = WaitUntil(socket, POLLOUT, deadline);
        if (ready <= 0) {
            *error = ready == 0 ? ETIMEDOUT : errno;
            return -1;
        }
    }
}

// Returns the bytes read, at most length, or 0 once the peer has closed its side. waitFirst saves
// a recv that is likely to find nothing; without it, bytes already here are taken without a poll.
long SocketReceive(SocketHandle socket, void* buffer, std::size_t length, std::int64_t deadline,
                   bool waitFirst, int* error) {
    if (MonotonicMilliseconds() >= deadline) {
        *error = ETIMEDOUT;
        return -1;
    }
    bool wait = waitFirst;
    for (;;) {
        if (wait) {
            int ready = WaitUntil(socket, POLLIN, deadline);
            if (ready <= 0) {
                *error = ready == 0 ? ETIMEDOUT : errno;
                return -1;
            }
        }
        ssize_t got = ::recv(socket, buffer, length, 0);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = errno;
            return -1;
        }
        // An interrupted recv is simply tried again, while one that found nothing must wait first,
        // or the loop would spin until the deadline.
        wait = errno != EINTR;
    }
}

void SocketClose(SocketHandle socket) {
    // The descriptor is this process's alone (never inherited: close-on-exec),
    // so closing it ends the connection in both directions.
    ::close(socket);
}

// Gives the IPv4 address in network order, and false for a socket of another family.
bool SocketLocalAddress(SocketHandle socket, std::uint32_t* address) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET) {
        return false;
    }
    *address = local.sin_addr.s_addr;
    return true;
}

// out must have room for INET_ADDRSTRLEN bytes, terminator included.
void SocketFormatAddress(std::uint32_t address, char* out) {
    in_addr value{};
    value.s_addr = address;
    if (::inet_ntop(AF_INET, &value, out, INET_ADDRSTRLEN) == nullptr) {
        out[0] = '\0';
    }
}

namespace {

// The caller must have checked that address is long enough for its family, as SocketResolve does
// through ai_addrlen. Whatever is not AF_INET6 is read as IPv4. The scope is kept because a
// link-local IPv6 address needs it to name the interface.
SocketEndpoint EndpointOf(const sockaddr* address, int port) {
    SocketEndpoint peer;
    peer.port = static_cast<std::uint16_t>(port);
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 six{};
        std::memcpy(&six, address, sizeof six);
        peer.family = SocketFamily::Ipv6;
        std::memcpy(peer.address, &six.sin6_addr, 16);
        peer.scope = six.sin6_scope_id;
    } else {
        sockaddr_in four{};
        std::memcpy(&four, address, sizeof four);
        peer.family = SocketFamily::Ipv4;
        std::memcpy(peer.address, &four.sin_addr, 4);
    }
    return peer;
}

// The longest IPv6 literal with its brackets and a terminator.
constexpr std::size_t kLiteralSize = INET6_ADDRSTRLEN + 2;

}  // namespace

// Tries IPv4 first, then IPv6 with or without brackets, and never asks a name server. *out is
// written only on success.
bool SocketParseLiteral(const char* text, int port, SocketEndpoint* out) {
    std::uint32_t four = 0;
    if (SocketParseDotted(text, &four)) {
        *out = SocketEndpoint{};
        out->port = static_cast<std::uint16_t>(port);
        std::memcpy(out->address, &four, 4);
        return true;
    }
    std::size_t length = std::strlen(text);
    char bare[kLiteralSize];
    // "[::1]" has length 5 and becomes "::1" with length 3. A lone bracket stays in the text, and
    // inet_pton then refuses it.
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
        text += 1;
        length -= 2;
    }
    if (length == 0 || length >= sizeof bare) {
        return false;
    }
    // The copy is needed because inet_pton wants a terminator where the closing bracket stands.
    std::memcpy(bare, text, length);
    bare[length] = '\0';
    in6_addr six{};
    if (::inet_pton(AF_INET6, bare, &six) != 1) {
        return false;
    }
    *out = SocketEndpoint{};
    out->family = SocketFamily::Ipv6;
    out->port = static_cast<std::uint16_t>(port);
    std::memcpy(out->address, &six, 16);
    return true;
}

// Collects the usable answers in getaddrinfo's order, for a caller to try in turn. A failed lookup
// leaves *out as it was and puts the reason in *words.
bool SocketResolve(const char* name, int port, std::vector<SocketEndpoint>* out,
                   std::string* words) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it drops IPv6 answers on a host whose only IPv6
    // address is loopback, so a name for ::1 would not resolve. An address
    // this host cannot reach fails at once and the next one is tried.
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) {
        *words = result == EAI_SYSTEM ? SocketErrorText(errno) : ::gai_strerror(result);
        return false;
    }
    out->clear();
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        bool four = entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in);
        bool six = entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6);
        if (four || six) {
            out->push_back(EndpointOf(entry->ai_addr, port));
        }
    }
    ::freeaddrinfo(found);
    if (out->empty()) {
        *words = ::gai_strerror(EAI_NONAME);
        return false;
    }
    return true;
}

// The family must be that of the endpoint later given to SocketConnectEndpoint.
SocketHandle SocketOpenStream(SocketFamily family, int* error) {
    if (family == SocketFamily::Ipv4) {
        return SocketOpen(false, error);
    }
    int socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        *error = errno;
        return kNoSocket;
    }
    // Set for the same reason as in SocketOpen: short lines should not wait for a delayed
    // acknowledgement.
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

bool SocketConnectEndpoint(SocketHandle socket, const SocketEndpoint& peer, std::int64_t deadline,
                           int* error) {
    if (peer.family == SocketFamily::Ipv4) {
        std::uint32_t four = 0;
        std::memcpy(&four, peer.address, 4);
        // The port goes over in host order because SocketPeer swaps it; swapping it here too would
        // undo that.
        return SocketConnect(socket, SocketPeer(four, peer.port), deadline, error);
    }
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(peer.port);
    std::memcpy(&target.sin6_addr, peer.address, 16);
    target.sin6_scope_id = peer.scope;
    return ConnectBy(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target, deadline,
                     error);
}

std::string SocketEndpointText(const SocketEndpoint& peer) {
    char text[kLiteralSize] = {};
    if (peer.family == SocketFamily::Ipv4) {
        ::inet_ntop(AF_INET, peer.address, text, sizeof text);
        return std::string(text) + ":" + std::to_string(peer.port);
    }
    ::inet_ntop(AF_INET6, peer.address, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(peer.port);
}

bool SocketIsLoopback(const SocketEndpoint& peer) {
    if (peer.family == SocketFamily::Ipv4) {
        return peer.address[0] == 127;
    }
    in6_addr six{};
    std::memcpy(&six, peer.address, 16);
    return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && peer.address[12] == 127);
}

bool SocketLocalLiteral(SocketHandle socket, std::string* literal) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        return false;
    }
    char text[kLiteralSize] = {};
    if (local.ss_family == AF_INET) {
        const auto* four = reinterpret_cast<const sockaddr_in*>(&local);
        if (::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text) == nullptr) {
            return false;
        }
        *literal = "[" + std::string(text) + "]";
        return true;
    }
    if (local.ss_family == AF_INET6) {
        const auto* six = reinterpret_cast<const sockaddr_in6*>(&local);
        if (::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text) == nullptr) {
            return false;
        }
        *literal = "[IPv6:" + std::string(text) + "]";
        return true;
    }
    return false;
}

std::string SocketErrorText(int error) {
    char area[256] = {};
    // The GNU form returns its text, which need not be in area.
    std::string text = ::strerror_r(error, area, sizeof area);
    // Lowers only a leading ASCII capital, so that "Connection refused" becomes "connection
    // refused".
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// Returns 1, 0 or -1 as WaitUntil does and sets *error only for -1. An error or hang-up on the
// socket also counts as ready, so the next read or write is what reports it.
int SocketWait(SocketHandle socket, bool forWrite, std::int64_t deadline, int* error) {
    int ready = WaitUntil(socket, forWrite ? POLLOUT : POLLIN, deadline);
    if (ready < 0) {
        *error = errno;
    }
    return ready;
}
