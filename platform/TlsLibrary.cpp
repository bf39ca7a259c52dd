/*
 * Runs the client side of TLS over a socket, calling OpenSSL through a table of function pointers
 * filled at run time. TlsConnect first has TlsLibraryLoaded fill that table, then builds a
 * channel, sets what the server's certificate is checked against and drives the handshake. The
 * channel it returns goes to TlsSend and TlsReceive and ends in TlsRelease. The three that talk to
 * the peer share one pattern: make the OpenSSL call, ask why it stopped, wait for the socket until
 * the deadline, and call again. The load result and the pointer table are shared by the whole
 * process, while everything else belongs to one channel.
 */
#include "platform/TlsLibrary.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

// The library's header gives the functions' types; every call goes through
// a pointer looked up in the library loaded at run time, never through a
// symbol the linker would resolve (the program must not need libssl to
// start). Macros of the header that call functions are not used for the
// same reason: their control codes are passed to SSL_ctrl directly.

const char* tlsLibraryName = "libssl.so.3";
const char* tlsCryptoLibraryName = "libcrypto.so.3";

namespace {

// decltype does not evaluate its operand, so naming the functions here makes no reference for the
// linker. A new OpenSSL call needs a member here and a matching Find in Load.
struct Functions {
    decltype(&::TLS_client_method) clientMethod;
    decltype(&::SSL_CTX_new) contextNew;
    decltype(&::SSL_CTX_free) contextFree;
    decltype(&::SSL_CTX_set_default_verify_paths) defaultVerifyPaths;
    decltype(&::SSL_CTX_load_verify_locations) loadVerifyLocations;
    decltype(&::SSL_CTX_set_verify) contextSetVerify;
    decltype(&::SSL_CTX_ctrl) contextControl;
    decltype(&::SSL_new) sslNew;
    decltype(&::SSL_free) sslFree;
    decltype(&::SSL_set_fd) setFd;
    decltype(&::SSL_ctrl) control;
    decltype(&::SSL_set1_host) setHost;
    decltype(&::SSL_get0_param) param;
    decltype(&::SSL_connect) connect;
    decltype(&::SSL_read) read;
    decltype(&::SSL_write) write;
    decltype(&::SSL_get_error) getError;
    decltype(&::SSL_get_verify_result) verifyResult;
    decltype(&::SSL_shutdown) shutdown;
    decltype(&::X509_verify_cert_error_string) verifyErrorText;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) setIp;
    decltype(&::ERR_get_error) errorCode;
    decltype(&::ERR_error_string_n) errorText;
    decltype(&::ERR_clear_error) clearErrors;
};

// A failed load has its own state, so it is remembered and not tried again.
enum class LoadState { NotTried, Loaded, Missing };

// Leaves NotTried once and never returns to it, so a library name changed after the first try has
// no effect.
LoadState state = LoadState::NotTried;
// Set when a load fails and handed out again on each later request.
std::string missingWords;
// May be only partly filled after a failed load, so nothing may be called through it until
// TlsLibraryLoaded has returned true.
Functions lib{};

// Pointer is deduced from the table field passed in, so the cast takes the type the header
// declares for that function.
template <typename Pointer>
bool Find(void* handle, const char* name, Pointer* out) {
    void* found = ::dlsym(handle, name);
    *out = reinterpret_cast<Pointer>(found);
    if (found == nullptr) {
        missingWords = std::string("the TLS library lacks ") + name;
    }
    return found != nullptr;
}

// RTLD_NOW makes unresolved symbols fail here, not in the middle of a connection. The lookups are
// joined with &&, so the first missing function ends them and is the one missingWords names.
bool Load() {
    void* ssl = ::dlopen(tlsLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (ssl == nullptr) {
        // dlerror clears its message as it returns it, so it is called once and kept; it may also
        // be null, and then the file name stands in.
        const char* why = ::dlerror();
        missingWords = std::string("the TLS library cannot be loaded (") +
                       (why != nullptr ? why : tlsLibraryName) + ")";
        return false;
    }
    void* crypto = ::dlopen(tlsCryptoLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (crypto == nullptr) {
        const char* why = ::dlerror();
        missingWords = std::string("the TLS library cannot be loaded (") +
                       (why != nullptr ? why : tlsCryptoLibraryName) + ")";
        return false;
    }
    // The handles stay open for the life of the process.
    return Find(ssl, "TLS_client_method", &lib.clientMethod) &&
           Find(ssl, "SSL_CTX_new", &lib.contextNew) &&
           Find(ssl, "SSL_CTX_free", &lib.contextFree) &&
           Find(ssl, "SSL_CTX_set_default_verify_paths", &lib.defaultVerifyPaths) &&
           Find(ssl, "SSL_CTX_load_verify_locations", &lib.loadVerifyLocations) &&
           Find(ssl, "SSL_CTX_set_verify", &lib.contextSetVerify) &&
           Find(ssl, "SSL_CTX_ctrl", &lib.contextControl) && Find(ssl, "SSL_new", &lib.sslNew) &&
           Find(ssl, "SSL_free", &lib.sslFree) && Find(ssl, "SSL_set_fd", &lib.setFd) &&
           Find(ssl, "SSL_ctrl", &lib.control) && Find(ssl, "SSL_set1_host", &lib.setHost) &&
           Find(ssl, "SSL_get0_param", &lib.param) && Find(ssl, "SSL_connect", &lib.connect) &&
           Find(ssl, "SSL_read", &lib.read) && Find(ssl, "SSL_write", &lib.write) &&
           Find(ssl, "SSL_get_error", &lib.getError) &&
           Find(ssl, "SSL_get_verify_result", &lib.verifyResult) &&
           Find(ssl, "SSL_shutdown", &lib.shutdown) &&
           Find(crypto, "X509_verify_cert_error_string", &lib.verifyErrorText) &&
           Find(crypto, "X509_VERIFY_PARAM_set1_ip_asc", &lib.setIp) &&
           Find(crypto, "ERR_get_error", &lib.errorCode) &&
           Find(crypto, "ERR_error_string_n", &lib.errorText) &&
           Find(crypto, "ERR_clear_error", &lib.clearErrors);
}

// The library's words for its oldest queued error, or fallback.
std::string LibraryWords(const char* fallback) {
    unsigned long code = lib.errorCode();
    // The code is taken before this, as clearing empties the queue. Entries left behind could make
    // SSL_get_error misjudge a later call.
    lib.clearErrors();
    if (code == 0) {
        return fallback;
    }
    char text[256];
    lib.errorText(code, text, sizeof text);
    return text;
}

// Only the parser's verdict counts here; the port 0 and the parsed endpoint are thrown away.
bool IsAddressLiteral(const char* name) {
    SocketEndpoint ignored;
    return SocketParseLiteral(name, 0, &ignored);
}

// Waits as the last call asked (read or write); false on time-out or failure.
bool WaitFor(SocketHandle socket, int reason, std::int64_t deadline, int* error) {
    // The direction comes from OpenSSL's reason, not from the caller's operation: a TLS read may
    // have to wait until the socket can be written, and a write until it can be read.
    int ready = SocketWait(socket, reason == SSL_ERROR_WANT_WRITE, deadline, error);
    if (ready == 0) {
        *error = ETIMEDOUT;
    }
    return ready > 0;
}

}  // namespace

// Owns context and ssl but not the socket. The pointers start null so that TlsRelease can take a
// channel at any stage of its making.
struct TlsChannel {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    SocketHandle socket = kNoSocket;
    bool broken = false;  // a fatal error: no close_notify may follow
};

bool TlsLibraryLoaded(std::string* words) {
    if (state == LoadState::NotTried) {
        state = Load() ? LoadState::Loaded : LoadState::Missing;
    }
    if (state == LoadState::Missing) {
        *words = missingWords;
        return false;
    }
    return true;
}

// Each failure path writes *words before it calls TlsRelease, because the release empties the
// error queue the words are taken from.
TlsChannel* TlsConnect(SocketHandle socket, const char* serverName, const char* caFile,
                       std::int64_t deadline, std::string* words) {
    if (!TlsLibraryLoaded(words)) {
        return nullptr;
    }
    // Errors left on the queue by earlier work would otherwise be reported as this connection's.
    lib.clearErrors();
    auto* channel = new TlsChannel;
    channel->socket = socket;
    channel->context = lib.contextNew(lib.clientMethod());
    if (channel->context == nullptr) {
        *words = LibraryWords("the TLS context cannot be made");
        TlsRelease(channel);
        return nullptr;
    }
    lib.contextControl(channel->context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // A client goes on with an unverified certificate by default; this makes the handshake fail
    // instead.
    lib.contextSetVerify(channel->context, SSL_VERIFY_PEER, nullptr);
    // A given caFile is used in place of the system's store, not in addition to it. caFile must
    // not be null, since its first byte is read.
    bool trusted = caFile[0] != '\0'
                       ? lib.loadVerifyLocations(channel->context, caFile, nullptr) == 1
                       : lib.defaultVerifyPaths(channel->context) == 1;
    if (!trusted) {
        *words = std::string("the trusted certificates cannot be loaded from ") +
                 (caFile[0] != '\0' ? "'" + std::string(caFile) + "'" : "the system's store") +
                 ": " + LibraryWords("no certificates");
        TlsRelease(channel);
        return nullptr;
    }
    channel->ssl = lib.sslNew(channel->context);
    // SSL_set_fd ties the socket to the connection without handing it over, so SSL_free leaves it
    // open.
    if (channel->ssl == nullptr || lib.setFd(channel->ssl, socket) != 1) {
        *words = LibraryWords("the TLS connection cannot be made");
        TlsRelease(channel);
        return nullptr;
    }
    bool named;
    if (IsAddressLiteral(serverName)) {
        // An address is checked against the certificate's IP entries and is
        // never sent as SNI, which names hosts only (RFC 6066, section 3).
        std::string bare = serverName;
        // The address check takes no brackets: "[::1]" has 5 characters, and substr(1, 3) leaves
        // "::1".
        if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
            bare = bare.substr(1, bare.size() - 2);
        }
        named = lib.setIp(lib.param(channel->ssl), bare.c_str()) == 1;
    } else {
        // The first call only sends the name to the server; SSL_set1_host is what has the
        // certificate checked for it. Without the second, a trusted chain issued for another host
        // would pass.
        named = lib.control(channel->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                            const_cast<char*>(serverName)) == 1 &&
                lib.setHost(channel->ssl, serverName) == 1;
    }
    if (!named) {
        *words =
            "'" + std::string(serverName) + "' cannot be the name the certificate is checked for";
        TlsRelease(channel);
        return nullptr;
    }
    for (;;) {
        int result = lib.connect(channel->ssl);
        if (result == 1) {
            return channel;
        }
        // Must directly follow the call it asks about, since it judges by that call's result and
        // the thread's error queue.
        int reason = lib.getError(channel->ssl, result);
        int error = 0;
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            if (WaitFor(socket, reason, deadline, &error)) {
                continue;
            }
            *words = error == ETIMEDOUT ? "the TLS handshake did not end in time"
                                        : "the TLS handshake failed: " + SocketErrorText(error);
        } else {
            // Asked first because a verification fault says more than the general handshake error
            // it causes. X509_V_OK is also the answer when no certificate was received, so the
            // other branches still have to explain those failures.
            long verified = lib.verifyResult(channel->ssl);
            if (verified != X509_V_OK) {
                *words = std::string("the server's certificate does not verify: ") +
                         lib.verifyErrorText(verified);
                lib.clearErrors();
            } else if (reason == SSL_ERROR_SYSCALL && errno != 0) {
                *words = "the TLS handshake failed: " + SocketErrorText(errno);
            } else {
                *words =
                    "the TLS handshake failed: " + LibraryWords("the server ended the connection");
            }
        }
        // Without an established session there is nothing to close, so TlsRelease must skip the
        // shutdown.
        channel->broken = true;
        TlsRelease(channel);
        return nullptr;
    }
}

long TlsSend(TlsChannel* channel, const void* data, std::size_t length, std::int64_t deadline,
             int* error) {
    // A write that succeeds at once never reaches WaitFor, so without this check a caller sending
    // in a loop could run past the deadline.
    if (MonotonicMilliseconds() >= deadline) {
        *error = ETIMEDOUT;
        return -1;
    }
    // SSL_write takes an int. The cap of 1,073,741,824 bytes fits one, where a larger length might
    // turn negative in the cast; the caller sends the rest by the returned count.
    int size = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    for (;;) {
        // OpenSSL wants an interrupted write repeated with the same buffer and size, so neither
        // changes inside the loop.
        int sent = lib.write(channel->ssl, data, size);
        if (sent > 0) {
            return sent;
        }
        int reason = lib.getError(channel->ssl, sent);
        if ((reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) &&
            WaitFor(channel->socket, reason, deadline, error)) {
            continue;
        }
        // When the reason is still a wanted read or write, the wait itself failed: WaitFor has set
        // *error, and the channel is not marked broken.
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            *error = reason == SSL_ERROR_SYSCALL && errno != 0 ? errno : EPROTO;
            channel->broken = true;
        }
        lib.clearErrors();
        return -1;
    }
}

long TlsReceive(TlsChannel* channel, void* buffer, std::size_t length, std::int64_t deadline,
                int* error) {
    // Data already decrypted can be returned without any wait, so the deadline is checked here as
    // well.
    if (MonotonicMilliseconds() >= deadline) {
        *error = ETIMEDOUT;
        return -1;
    }
    int size = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    for (;;) {
        int got = lib.read(channel->ssl, buffer, size);
        if (got > 0) {
            return got;
        }
        int reason = lib.getError(channel->ssl, got);
        // The peer closed with close_notify. The channel is not marked broken, so TlsRelease still
        // answers with its own.
        if (reason == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        if ((reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) &&
            WaitFor(channel->socket, reason, deadline, error)) {
            continue;
        }
        // A failed wait skips this block, keeping the *error from WaitFor and leaving the channel
        // fit for another receive.
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            channel->broken = true;
            lib.clearErrors();
            // A peer that closed without close_notify: the end of the stream.
            if (reason == SSL_ERROR_SYSCALL && errno == 0) {
                return 0;
            }
            *error = reason == SSL_ERROR_SYSCALL ? errno : EPROTO;
        }
        return -1;
    }
}

// Accepts null and half-built channels, which is how the failure paths of TlsConnect use it.
void TlsRelease(TlsChannel* channel) {
    if (channel == nullptr) {
        return;
    }
    if (channel->ssl != nullptr) {
        if (!channel->broken) {
            // One close_notify without waiting for the peer's; a socket that
            // cannot take it now loses nothing the dialogue needed.
            lib.shutdown(channel->ssl);
        }
        lib.sslFree(channel->ssl);
    }
    if (channel->context != nullptr) {
        lib.contextFree(channel->context);
    }
    // The result of the shutdown is not looked at, so whatever it queued is dropped here before
    // another channel could report it.
    lib.clearErrors();
    delete channel;
}
