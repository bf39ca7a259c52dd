#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Socket.h"

// TLS for a connected socket, through the host's OpenSSL (libssl), which is
// loaded only when the first TLS channel is asked for: a process that never
// speaks TLS never maps the library, and a host without it fails that
// channel with words saying so. Waits end at the socket's deadline, as in
// Socket.h.

/// One TLS connection over a socket the caller keeps owning.
struct TlsChannel;

/// The library files tried, in order, when TLS is first needed. Tests point
/// it at a name that does not exist to see a host without the library.
extern const char* tlsLibraryName;
extern const char* tlsCryptoLibraryName;

/// Whether the library could be loaded (loads it when not yet tried). False
/// with the reason in *words.
bool TlsLibraryLoaded(std::string* words);

/// Makes a TLS client handshake on the connected socket, waiting at most
/// until deadline. The server's certificate must chain to the system's
/// trust store, or to the certificates of the PEM file caFile when it is not
/// empty, and be issued for serverName (a host name, or an address literal);
/// a host name is also sent as SNI. TLS 1.2 is the oldest version taken.
/// Returns the channel, or null with the reason in *words: the library
/// cannot be loaded, the handshake failed, or the verifier's words for a
/// certificate that does not verify.
TlsChannel* TlsConnect(SocketHandle socket, const char* serverName, const char* caFile,
                       std::int64_t deadline, std::string* words);

/// Sends up to length bytes (length above 0) until deadline; as SocketSend.
long TlsSend(TlsChannel* channel, const void* data, std::size_t length, std::int64_t deadline,
             int* error);

/// Receives up to length bytes (length above 0) until deadline; as
/// SocketReceive: 0 when the peer has ended the connection.
long TlsReceive(TlsChannel* channel, void* buffer, std::size_t length, std::int64_t deadline,
                int* error);

/// Releases the channel; the socket stays open for its owner to close.
void TlsRelease(TlsChannel* channel);
