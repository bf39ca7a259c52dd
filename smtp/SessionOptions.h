#pragma once

#include <functional>
#include <string>

/// How the session protects its connection.
enum class SessionTls {
    None,      ///< clear text throughout; the dialogue of a plain session
    StartTls,  ///< EHLO, STARTTLS and EHLO again before anything else (RFC 3207)
    Implicit,  ///< TLS from the first byte (the submissions port, RFC 8314)
};

/// What a session does beyond plain SMTP. The default value asks for
/// nothing: the session then speaks exactly as a plain one.
struct SessionOptions {
    SessionTls tls = SessionTls::None;
    std::string caFile;          ///< PEM file of trusted certificates; empty: the system's store
    std::string tlsName;         ///< name the certificate must carry; empty: the server's host
    std::string user;            ///< AUTH identity; empty: no AUTH
    std::string password;        ///< AUTH password; never logged or traced
    std::string envelopeSender;  ///< MAIL FROM path; empty: the sender's address

    /// Called with each line sent (sent true) and each reply line read,
    /// without line ends; AUTH lines come with the credentials left out.
    /// Empty: nothing is traced.
    std::function<void(bool sent, const std::string& line)> trace;

    /// Whether anything is asked beyond plain SMTP before the first command
    /// of a message, so the session opens with EHLO.
    bool NeedsEhlo() const { return tls == SessionTls::StartTls || !user.empty(); }
};

/// Why a session with options cannot be started for host, before any
/// connection: a literal address with TLS but no tlsName to check the
/// certificate for. Empty when nothing is wrong.
std::string SessionOptionsFault(const char* host, const SessionOptions& options);

/// Reads a list's TLS word: "none", "starttls" or "tls", in any letter
/// case. False for anything else.
bool ParseSessionTls(const char* text, SessionTls* mode);
