#pragma once

/// Raised by value by the SMTP session when the server's greeting or its
/// answer to QUIT is not accepted, or when a server name, sender name or
/// sender address is too long for the session's fields. stage names the step
/// ("greeting", "QUIT", or "settings" for a text that does not fit) and reply
/// holds the start of the server's last reply line, empty when there was none.
class TidewellException {
  public:
    /// Bytes kept of the reply line, terminator included.
    static constexpr int kReplySize = 512;

    const char* stage = "settings";
    char reply[kReplySize] = {};
};
