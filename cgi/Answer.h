#pragma once

#include <string>

#include "cgi/RequestLog.h"

/// How a request is answered in HTTP terms: the status of each outcome, the
/// JSON answer a script asks for, the CORS headers a listed origin gets and
/// the redirect after a submission. Pure functions of what the request and
/// the list say; the request flow writes what they return.

/// The header lines of every JSON answer, a challenge served included.
constexpr const char kJsonHeaderLines[] =
    "Content-Type: application/json\nCache-Control: no-store\n";

/// True for the reasons that are the visitor's own mistake: an address that
/// cannot be used ("address"), a consent not given ("consent").
bool IsVisitorMistake(const std::string& reason);

/// The status of an outcome and what the JSON answer says of it.
struct AnswerFacts {
    int status;          // 200, 400, 403, 404, 422, 429, 500 or 502
    RequestResult said;  // the JSON "result": a decoy says Sent
    std::string reason;  // the JSON "reason": the log's reason, "accepted" for a decoy
};

/// The answer of a request the log records as result with reason (its
/// stage: "accepted", "address", "consent", "origin", "client-limit",
/// "settings", "RCPT", ...).
///
///   200  sent; and a decoy (a filled honeypot, a repeated address shown
///        the success page), which is answered exactly as a sent mail
///   400  "body": the request's body could not be read
///   404  "settings" when the list has no key (listFound false)
///   422  "address" or "consent": the visitor's address cannot be used or
///        the consent field is missing; a refusal, whatever result says
///   429  "client-limit", "list-limit", "address-limit" (when no decoy)
///   403  every other refusal by a defence
///   500  "settings", "internal", "page": the list or the program is at
///        fault
///   502  every other failure: a step of the SMTP dialogue
AnswerFacts AnswerFor(RequestResult result, const std::string& reason, bool listFound, bool decoy);

/// The status line of a CGI response, "Status: 422 Unprocessable Content\n",
/// for the statuses this program answers with (204, 303 and those of
/// AnswerFor); an unknown status gets no reason phrase.
std::string StatusLine(int status);

/// q-value, in thousandths (0..1000), that the Accept header text gives the
/// media type type/subtype (RFC 9110, section 12.5.1): the q of the most
/// specific media range that matches it (type/subtype, then type/*, then
/// */*); a range named more than once counts at its highest q. 0 when no
/// range matches. A range whose q is not a valid qvalue is passed over.
int AcceptQuality(const char* accept, const char* type, const char* subtype);

/// True when the Accept header (null: none) prefers application/json to
/// text/html strictly: "application/json" does; no header, "*/*", or both at
/// the same q do not.
bool PrefersJson(const char* accept);

/// The JSON object of an answer, one line:
///   {"result": "sent", "action": "reg", "reason": "accepted"}
/// No address and no server reply is ever part of it.
std::string JsonAnswerText(const AnswerFacts& facts, bool subscribe);

/// The whole CGI response of a JSON answer: status line, Content-Type
/// application/json, Cache-Control no-store, the CORS header lines of
/// corsOrigin (empty: none), an empty line and JsonAnswerText with a line
/// feed.
std::string JsonResponse(const AnswerFacts& facts, bool subscribe, const std::string& corsOrigin);

/// The origin to name in Access-Control-Allow-Origin: origin (the request's
/// Origin header, null when absent) when allowed (the list's
/// allowedorigins, null when unset) lists it and it can stand in a header
/// line (bytes 0x21..0x7E only); else empty. "null" never is.
std::string CorsOrigin(const char* allowed, const char* origin);

/// The header lines a CORS answer carries for corsOrigin:
/// Access-Control-Allow-Origin and Vary: Origin; empty for an empty origin.
std::string CorsHeaderLines(const std::string& corsOrigin);

/// The answer to an OPTIONS preflight. From a listed origin: 204 with the
/// CORS header lines, the method POST and the request header Content-Type
/// allowed. From any other: 204 with no CORS header, which the browser
/// takes as a refusal.
std::string PreflightResponse(const std::string& corsOrigin);

/// The response that sends the browser to url after a submission (Post,
/// Redirect, Get): 303 See Other, Location, the CORS header lines of
/// corsOrigin, an empty line, no body.
std::string RedirectResponse(const std::string& url, const std::string& corsOrigin);
