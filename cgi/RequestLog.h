#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// What became of one request.
enum class RequestResult {
    Sent,     ///< the SMTP server accepted the command mail
    Failed,   ///< the mail could not be sent, or the page could not be shown
    Refused,  ///< a defence of the list turned the submission away
};

/// The administrator's record of one request: one line on standard error,
/// which every web server puts in its error log,
///
///   porchlight: time=<UTC time> list=<number> action=<reg|del>
///   result=<sent|failed|refused> reason=<stage> "<detail>"
///   client=<REMOTE_ADDR> address=<visitor> limits=<notes>
///
/// (one line; limits= only when the limits have notes: what kept them from
/// counting, or outcome=unknown for a place kept after a mail whose outcome
/// is unknown, comma-separated). The time is RFC 3339 in UTC,
/// "2027-01-02T18:31:40Z": some web servers write the line without one.
/// stage names where it ended:
/// connect, greeting, TLS, EHLO, AUTH, HELO, MAIL,
/// RCPT, DATA, message (the reply to the end of the message), page, settings
/// (the list's values cannot be used), address (the visitor's address cannot
/// be used), or the rule that refused the submission; for a sent mail it is
/// "accepted" with the server's reply. detail is free text, cut at
/// kDetailLimit bytes. In the quoted detail every byte below 0x20, 0x7F and
/// above, '"' and '\' are written as \xNN, so the line never breaks and
/// stays ASCII; in the other fields the space is written so too. The visitor's
/// address appears only as "*@" and its domain unless addresses are to be
/// logged in the clear, in the detail too (a server's reply may echo it);
/// "-" stands for an empty field. No text of the visitor's is put in the
/// detail by the program: list= and address= hold it.
struct RequestRecord {
    /// Bytes of detail kept; longer texts are cut.
    static constexpr std::size_t kDetailLimit = 300;

    std::string list;       // the list's identity (the form's "number" until a key opens)
    bool subscribe = true;  // action reg, else del
    RequestResult result = RequestResult::Failed;
    std::string stage;
    std::string detail;
    std::string client;   // REMOTE_ADDR
    std::string address;  // the visitor's address as the form gave it
    bool clearAddress = false;
    std::int64_t time = -1;  // seconds since 1970 UTC; negative: when the line is made
    std::string limits;      // the limits' notes; empty: no limits= field
};

/// The word of result in the log line and the JSON answer: "sent",
/// "failed" or "refused".
const char* ResultWord(RequestResult result);

/// The log line of record, ending in a line feed.
std::string FormatRequestRecord(const RequestRecord& record);
