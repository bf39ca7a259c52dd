#include "smtp/ZSocket.h"

#include <cerrno>
#include <cstring>

#include "smtp/ZSocketException.h"

int ZSocket::timeLimitMs = ZSocket::kDefaultTimeLimitMs;
std::int32_t ZSocket::startupCount = 0;

ZSocket::ZSocket(std::int32_t datagram)
    : port(0),
      closed(false),
      peer{},
      socket(kNoSocket),
      deadline(0),
      endpoint{},
      failure(0),
      tls(nullptr),
      receivedStart(0),
      receivedEnd(0),
      receiveLeft(-1),
      sentSinceReceive(false),
      received{} {
    if (startupCount == 0) {
        NetworkStartup();
    }
    ++startupCount;
    int error = 0;
    socket = SocketOpen(datagram != 0, &error);
    if (socket == kNoSocket) {
        // The destructor does not run for a constructor that raises: give the
        // start-up back here.
        if (--startupCount == 0) {
            NetworkCleanup();
        }
        throw ZSocketException(error, "Constracter", "Socket_Open Error");
    }
    deadline = MonotonicMilliseconds() + timeLimitMs;
}

ZSocket::~ZSocket() {
    Close();
    if (--startupCount == 0) {
        NetworkCleanup();
    }
}

void ZSocket::Close() {
    TlsRelease(tls);
    tls = nullptr;
    if (socket != kNoSocket) {
        SocketClose(socket);
        socket = kNoSocket;
    }
    closed = true;
}

std::int32_t ZSocket::Send(const char* data, std::int32_t length) {
    if (closed || length <= 0) {
        return 0;
    }
    std::int32_t sent = 0;
    while (sent < length) {
        int error = 0;
        const std::size_t left = static_cast<std::size_t>(length - sent);
        long result = tls != nullptr ? TlsSend(tls, data + sent, left, deadline, &error)
                                     : SocketSend(socket, data + sent, left, deadline, &error);
        if (result < 0) {
            failure = error;
            closed = true;
            return -1;
        }
        sent += static_cast<std::int32_t>(result);
        sentSinceReceive = true;
    }
    return sent;
}

bool ZSocket::FillReceiveArea() {
    int error = 0;
    // After a send the answer takes the peer a moment: wait before the
    // receive. Otherwise (the greeting after the connect's pause, the rest
    // of a reply begun) the bytes are usually there already.
    long got = tls != nullptr ? TlsReceive(tls, received, sizeof received, deadline, &error)
                              : SocketReceive(socket, received, sizeof received, deadline,
                                              sentSinceReceive, &error);
    sentSinceReceive = false;
    if (got <= 0) {
        failure = got < 0 ? error : 0;
        return false;
    }
    receivedStart = 0;
    receivedEnd = static_cast<std::int32_t>(got);  // at most sizeof received
    return true;
}

bool ZSocket::PeerHasClosed() const {
    if (closed) {
        return true;
    }
    return receivedStart == receivedEnd && SocketPeerHasClosed(socket);
}

void ZSocket::LimitReceive(std::int32_t count) {
    receiveLeft = count;
}

std::int32_t ZSocket::ReceiveLine(char* buffer, std::int32_t size) {
    if (closed || size <= 0) {
        return 0;
    }
    std::int32_t count = 0;
    if (size > 1 && MonotonicMilliseconds() >= deadline) {
        buffer[0] = '\0';
        failure = ETIMEDOUT;
        closed = true;
        return 0;
    }
    for (;;) {
        if (count == size - 1) {
            // The rest of the line stays for the next call.
            buffer[count] = '\0';
            return count;
        }
        if (receiveLeft == 0 || (receivedStart == receivedEnd && !FillReceiveArea())) {
            buffer[count] = '\0';
            closed = true;
            return 0;
        }
        if (receiveLeft > 0) {
            --receiveLeft;
        }
        const char byte = received[receivedStart++];
        if (byte == '\r') {
            continue;
        }
        if (byte == '\n' || byte == '\0') {
            buffer[count] = '\0';
            return count;
        }
        buffer[count] = byte;
        ++count;
    }
}

std::int32_t ZSocket::SendLineWithEnd(const char* text, const char* endText,
                                      std::int32_t endLength) {
    if (closed) {
        return 0;
    }
    std::size_t length = std::strlen(text);
    // A line and its end go out in one send when they fit the area, so the
    // peer gets each command in one segment.
    char line[kOneSendLineSize];
    std::size_t end = static_cast<std::size_t>(endLength);
    if (length + end <= sizeof line) {
        std::memcpy(line, text, length);
        std::memcpy(line + length, endText, end);
        std::int32_t sent = Send(line, static_cast<std::int32_t>(length + end));
        return sent > 0 ? endLength : sent;
    }
    if (length > 0) {
        // Lines are far below 2 GiB; a longer one would not fit the count.
        Send(text, static_cast<std::int32_t>(length));
    }
    return Send(endText, endLength);
}

std::int32_t ZSocket::SendLine(const char* text) {
    return SendLineWithEnd(text, "\r\n", 2);
}

std::int32_t ZSocket::SendLineLf(const char* text) {
    return SendLineWithEnd(text, "\n", 1);
}

bool ZSocket::StartTls(const char* serverName, const char* caFile, std::string* words) {
    if (closed) {
        *words = "the connection closed";
        return false;
    }
    if (receivedStart != receivedEnd) {
        *words = "the server sent more after its answer to STARTTLS";
        Close();
        return false;
    }
    tls = TlsConnect(socket, serverName, caFile, deadline, words);
    if (tls == nullptr) {
        Close();
        return false;
    }
    return true;
}
