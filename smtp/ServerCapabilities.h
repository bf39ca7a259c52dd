#pragma once

#include <cstddef>
#include <string>

/// What a server offers in its answer to EHLO (RFC 5321, section 4.1.1.1):
/// each line after the first names one extension and its parameters.
struct ServerCapabilities {
    bool startTls = false;   ///< STARTTLS (RFC 3207)
    bool authPlain = false;  ///< AUTH with the PLAIN mechanism (RFC 4616)
    bool authLogin = false;  ///< AUTH with the LOGIN mechanism
    std::string auth;        ///< the mechanisms the AUTH line names, as it names them

    /// Notes one reply line ("250-STARTTLS", "250 AUTH PLAIN LOGIN") of the
    /// answer to EHLO, first is true for its first line (the server's
    /// greeting name, no extension). Keywords and mechanisms are compared
    /// without regard to ASCII case; a line too short to hold a code and a
    /// keyword is ignored.
    void NoteLine(const char* line, bool first);

    /// Forgets everything: the answer to a second EHLO replaces the first.
    void Clear() { *this = ServerCapabilities(); }
};
