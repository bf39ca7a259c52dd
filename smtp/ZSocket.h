#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <string>

#include "platform/Socket.h"
#include "platform/TlsLibrary.h"

/// One IPv4 or IPv6 socket, in clear text or, after StartTls, through TLS. The first ZSocket of the
/// process starts the host's networking and the last one to be destroyed ends it. Sends are
/// complete or fail. Text is received one line at a time: each host receive takes whatever has
/// arrived into the object's receive area, and lines are handed out of it; bytes after a line end
/// stay there for the next call. Once the connection is closed, or a send or receive has failed,
/// every later send and receive returns 0 at once without touching the socket.
///
/// Every wait of a connection (connect, each send, each receive) ends at one
/// deadline, set when the connection is begun: timeLimitMs milliseconds
/// later. A wait that reaches it fails as that call's failure.
class ZSocket {
  public:
    /// How long a whole connection may last: a silent server, one that
    /// answers a byte at a time, or one whose reply never ends cannot hold
    /// the request longer than this.
    static constexpr int kDefaultTimeLimitMs = 30000;

    /// The time limit given to connections begun from now on. Tests shorten
    /// it; the system leaves it at kDefaultTimeLimitMs.
    static int timeLimitMs;

    /// The number of live ZSocket objects in the process. Networking is
    /// started while it is above 0.
    static std::int32_t startupCount;

    /// Creates a datagram socket when datagram is nonzero, else a stream
    /// socket. Raises ZSocketException (host error, "Constracter",
    /// "Socket_Open Error") when the socket cannot be created; nothing stays
    /// behind then.
    explicit ZSocket(std::int32_t datagram);

    /// Closes the socket and gives back the networking start-up.
    ~ZSocket();

    ZSocket(const ZSocket&) = delete;
    ZSocket& operator=(const ZSocket&) = delete;

    /// Shuts down and closes the socket and sets closed. Safe to call twice.
    void Close();

    /// Sends length bytes of data completely. Returns length when all went
    /// out, 0 when nothing was attempted (connection closed, or length 0 or
    /// less), -1 when a send failed or timed out; the connection is then
    /// closed for every later call and the bytes already sent stay sent.
    std::int32_t Send(const char* data, std::int32_t length);

    /// Receives one line into buffer (size bytes) and returns the number of
    /// bytes stored before the terminator. CR bytes are dropped wherever they
    /// stand; LF or NUL ends the line and is not stored. When size - 1 bytes
    /// are stored first, they are returned and the rest of the line comes
    /// with the next call. Returns 0 both for an empty line and for failure
    /// (peer closed, receive failed or timed out), which sets closed: check
    /// IsClosed. When closed already or size is 0 or less, returns 0 and
    /// leaves buffer untouched. A call that needs a byte fails once the
    /// deadline has passed, even when bytes are waiting in the receive area.
    std::int32_t ReceiveLine(char* buffer, std::int32_t size);

    /// From now on at most count more bytes are taken by ReceiveLine, every
    /// byte counted (line ends and dropped CR bytes too); the call that would
    /// take one more fails as a failed receive does, and closes the
    /// connection. A negative count lifts the limit, which is the state of a
    /// new socket.
    void LimitReceive(std::int32_t count);

    /// Sends text followed by CR LF. Returns 2 when the line end went out, 0
    /// when the connection is (by then) closed, -1 when sending the line end
    /// failed.
    std::int32_t SendLine(const char* text);

    /// Sends text followed by a single LF. Returns 1 when the line end went
    /// out, 0 when closed, -1 when sending the line end failed.
    std::int32_t SendLineLf(const char* text);

    /// Whether the connection is closed for all later sends and receives.
    bool IsClosed() const { return closed; }

    /// Whether the peer has closed the connection by now (a closed
    /// connection counts), told without waiting; bytes received and not yet
    /// handed out mean it stands.
    bool PeerHasClosed() const;

    /// Whether the connection closed because its deadline ran out.
    bool TimedOut() const { return failure == ETIMEDOUT; }

    /// Makes a TLS handshake over the connection, within its deadline, and
    /// from then on every send and receive goes through TLS (TlsConnect
    /// tells what is verified). False, with the reason in *words and the
    /// connection closed, when the handshake fails, or when bytes have
    /// arrived after the last line handed out: they came in clear text and
    /// could be read as if they had come through TLS (RFC 3207, section 6).
    bool StartTls(const char* serverName, const char* caFile, std::string* words);

    /// Whether sends and receives go through TLS.
    bool IsEncrypted() const { return tls != nullptr; }

    std::int32_t port;        // TCP port of the connected server; 0 until a connect succeeds
    bool closed;              // set by Close or a failed send or receive; never cleared
    SocketAddress peer;       // server address (family, port and address in network order)
    SocketHandle socket;      // the host socket; kNoSocket once closed
    std::int64_t deadline;    // end of every wait of this connection (MonotonicMilliseconds)
    SocketEndpoint endpoint;  // server address of either family; set by a successful connect
    int failure;      // host error of the failed send or receive; 0: none, or the peer closed
    TlsChannel* tls;  // owned; null until StartTls succeeds

    /// Size of the receive area. One receive takes at most this much; an
    /// SMTP reply line is at most 512 bytes (RFC 5321, section 4.5.3.1.5),
    /// so a usual reply arrives in one receive.
    static constexpr std::int32_t kReceiveAreaSize = 4096;

    // Bytes received from the host socket and not yet handed out lie at
    // received[receivedStart] up to received[receivedEnd]. Whoever replaces
    // socket by another connection empties the area (both 0).
    std::int32_t receivedStart;
    std::int32_t receivedEnd;
    std::int64_t receiveLeft;  // bytes ReceiveLine may still take; negative: no limit
    bool sentSinceReceive;     // a send came after the last host receive
    char received[kReceiveAreaSize];

  private:
    /// A line and its end up to this many bytes go out in one send; the
    /// session's commands and header lines fit (1024-byte work area).
    static constexpr std::size_t kOneSendLineSize = 2048;

    std::int32_t SendLineWithEnd(const char* text, const char* endText, std::int32_t endLength);

    /// Receives what has arrived into the empty receive area. False when the
    /// peer has closed or the receive failed or timed out.
    bool FillReceiveArea();
};
