#pragma once

/// Raised by value by the SMTP session when the server's greeting or its
/// answer to QUIT is not accepted, or when a server name, sender name or
/// sender address is too long for the session's fields. It carries nothing.
class TidewellException {};
