#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cgi/RequestLog.h"
#include "cgi/ZCgi.h"

class Tidewell;

/// What one request came to, decided before anything is written: the page
/// that answers it, the log record and the SMTP session that still owes its
/// QUIT.
struct RequestDecision {
    /// The kind of page that answers the request.
    enum class Page {
        Result,     ///< a page file of the list (pagePath)
        Form,       ///< the list's form page (pagePath) with formField in place of its marker
        BuiltIn,    ///< the program's own page, for when no page file can be used
        Challenge,  ///< a proof-of-work challenge: challenge, as JSON that no cache keeps
    };

    RequestDecision();
    ~RequestDecision();
    RequestDecision(RequestDecision&&) noexcept;
    RequestDecision& operator=(RequestDecision&&) noexcept;

    Page page = Page::BuiltIn;
    std::string pagePath;    // Result and Form; for BuiltIn the page that could not be used
    std::string formField;   // Form: the hidden token field
    std::string formWidget;  // Form: the challenge widget; empty when the list has none
    std::string challenge;   // Challenge: the challenge JSON
    RequestRecord record;
    bool logAlways = false;  // the line is written even for a sent mail (logsuccess, trouble)
    bool formRequest = false;
    std::unique_ptr<Tidewell> session;  // open after the mail, until FinishRequest
    bool sessionBroken = false;         // the dialogue broke off: drop it without QUIT

    // How the request is answered in HTTP terms (cgi/Answer.h). A list that
    // sets none of statuscodes, the redirect URLs, addressfile and
    // consentfield, asked by a browser, leaves them all unset.
    bool preflight = false;  // an OPTIONS request: 204 and the CORS headers only
    bool json = false;       // Accept prefers application/json: the JSON object, never a page
    bool listFound = false;  // the form's list has a key
    bool decoy = false;      // a refusal answered exactly as a sent mail (a filled honeypot)
    int status = 0;          // the Status line written before a page file; 0: none
    std::string redirect;    // answered with 303 to this URL instead of a page; empty: none
    std::string corsOrigin;  // the origin Access-Control-Allow-Origin names; empty: none
};

/// Decides one request from source (the request's variables and body), the
/// settings store the environment names and now (seconds since 1970): reads
/// the form, loads the list's values, runs the checks and the list's
/// defences and sends the command mail. Never throws: whatever escapes a step
/// fails the request at "internal" with what was caught, and the action's
/// failure page answers it.
RequestDecision DecideRequest(ZCgi::Source* source, int64_t now);

/// Writes the decision's page to out and returns the log line to write
/// (empty when the request is not logged). A page file that cannot be
/// opened, or fails before anything of it went out, is replaced by the
/// built-in page, and the record says why. Never throws.
std::string AnswerRequest(RequestDecision& decision, std::FILE* out);

/// Ends the request's SMTP session, if one is open: QUIT, whose answer
/// changes nothing, unless the dialogue broke off mid-message, which is
/// dropped so the server discards the unfinished message. Never throws.
void FinishRequest(RequestDecision& decision);

/// Serves one form submission from start to end on the process's own
/// environment, standard input and output: decides, writes the page, writes
/// the log line, closes standard output (so the web server ends the
/// response), then ends the SMTP session. Returns the process exit status:
/// 0 whenever a page was written.
int RunRequest();

/// Reads the page file at path as the page printer does, line by line into
/// a 512-byte area: each piece goes to onPiece with its length and whether
/// it ends its line (a piece that filled the area is the front of a longer
/// line; CR, LF and CR LF each end one line, and the last line counts as
/// ended). Stops when onPiece returns false. Returns false, having read
/// nothing, when the file cannot be opened or is not a regular file. When a
/// host read fails on the way, reading stops there as at the end of the file
/// and *readFailed (when given) is set.
bool ReadPagePieces(
    const char* path,
    const std::function<bool(const char* piece, size_t length, bool endsLine)>& onPiece,
    bool* readFailed = nullptr);

/// What printing a page did.
struct PagePrint {
    bool opened = false;      // the file opened as a regular file
    bool readFailed = false;  // a host read of the file failed on the way
    size_t written = 0;       // bytes handed to the output
};

/// Copies the page file at path to out, line by line, each line followed by
/// a line feed (a piece of a line longer than the reader's area is written
/// without one, so long lines come out whole). Stops at the first write that
/// fails. Writes nothing when the file cannot be opened or is not a regular
/// file (a FIFO is not waited on). prefix (header lines of the program's
/// own) goes out just before the file's first line, so only when something
/// of the file is read, or when the file opened and is empty.
PagePrint PrintPage(const char* path, std::FILE* out, const std::string& prefix = std::string());

/// PrintPage to standard output; true when the file opened.
bool PrintFile(const char* path);
