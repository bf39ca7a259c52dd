/*
 * Turns the outcome of a request into the text of a CGI response. AnswerFor picks the status and
 * the words to report, StatusLine and JsonAnswerText render them, and JsonResponse joins both with
 * the CORS lines. AcceptQuality weighs an Accept header, and PrefersJson compares two of its
 * results to choose between JSON and HTML. CorsOrigin decides which origin may be named; its
 * result, empty for none, goes to the response builders, which add no CORS lines for an empty one.
 * The functions share no state and write nothing themselves.
 */
#include "cgi/Answer.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "guard/OriginCheck.h"
#include "textbytes/TextBytes.h"

namespace {

constexpr int kBestQuality = 1000;

// Strips spaces and tabs only, the optional whitespace of HTTP. The result points into the
// caller's text and copies nothing.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

/// A qvalue in thousandths: "0" ["." 0*3DIGIT] or "1" ["." 0*3"0"]
/// (RFC 9110, section 12.4.2); -1 when text is not one.
int ParseQuality(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) {
        return -1;
    }
    const bool one = text[0] == '1';
    int value = one ? kBestQuality : 0;
    if (text.size() == 1) {
        return value;
    }
    // Five characters are the longest form, as in "0.125". A bare "0." passes and counts as 0,
    // since the grammar allows no digits after the point.
    if (text[1] != '.' || text.size() > 5) {
        return -1;
    }
    int scale = 100;
    for (size_t i = 2; i < text.size(); ++i, scale /= 10) {
        const char digit = text[i];
        if (digit < '0' || digit > '9' || (one && digit != '0')) {
            return -1;
        }
        // Each digit weighs a tenth of the one before: "0.85" adds 8 * 100 and 5 * 10, giving 850.
        // After a leading 1 only zeros get this far, so the value never exceeds 1000.
        value += (digit - '0') * scale;
    }
    return value;
}

bool IsOneOf(const std::string& reason, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (reason == name) {
            return true;
        }
    }
    return false;
}

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative; the cast makes the range
        // tests and the hexadecimal output see 128 to 255.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // The reasons are the program's own ASCII words; any other byte
            // is written as the code point of the same number, so the
            // object stays valid JSON.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

bool IsVisitorMistake(const std::string& reason) {
    return reason == "address" || reason == "consent";
}

AnswerFacts AnswerFor(RequestResult result, const std::string& reason, bool listFound, bool decoy) {
    // Tested first, so that a decoy gets 200 and "accepted" whatever its real result and reason
    // are. Any later test placed above this one could give the decoy away by its status.
    if (result == RequestResult::Sent || decoy) {
        return AnswerFacts{200, RequestResult::Sent, decoy ? "accepted" : reason};
    }
    // Comes before the tests on result because these reasons answer 422 and Refused even when the
    // request was recorded as Failed.
    if (IsVisitorMistake(reason)) {
        return AnswerFacts{422, RequestResult::Refused, reason};
    }
    if (result == RequestResult::Refused) {
        const bool limit = IsOneOf(reason, {"client-limit", "list-limit", "address-limit"});
        return AnswerFacts{limit ? 429 : 403, RequestResult::Refused, reason};
    }
    if (reason == "body") {
        return AnswerFacts{400, RequestResult::Failed, reason};
    }
    if (reason == "settings") {
        return AnswerFacts{listFound ? 500 : 404, RequestResult::Failed, reason};
    }
    if (IsOneOf(reason, {"internal", "page"})) {
        return AnswerFacts{500, RequestResult::Failed, reason};
    }
    // Catches every failure reason not named above. A new reason for a fault of the program itself
    // needs its own test before this line, or it is reported as 502.
    return AnswerFacts{502, RequestResult::Failed, reason};
}

// Each phrase carries its own leading space, so an unknown status such as 418 yields "Status: 418"
// with no trailing blank.
std::string StatusLine(int status) {
    const char* phrase = "";
    switch (status) {
        case 200:
            phrase = " OK";
            break;
        case 204:
            phrase = " No Content";
            break;
        case 303:
            phrase = " See Other";
            break;
        case 400:
            phrase = " Bad Request";
            break;
        case 403:
            phrase = " Forbidden";
            break;
        case 404:
            phrase = " Not Found";
            break;
        case 422:
            phrase = " Unprocessable Content";
            break;
        case 429:
            phrase = " Too Many Requests";
            break;
        case 500:
            phrase = " Internal Server Error";
            break;
        case 502:
            phrase = " Bad Gateway";
            break;
        default:
            break;
    }
    return "Status: " + std::to_string(status) + phrase + "\n";
}

int AcceptQuality(const char* accept, const char* type, const char* subtype) {
    if (accept == nullptr) {
        return 0;
    }
    // 3: type/subtype, 2: type/*, 1: */*, 0: nothing matched yet.
    int specificity = 0;
    int quality = 0;
    std::string_view rest(accept);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view range = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // media-range *( OWS ";" OWS parameter ): the q parameter ends the
        // media type's own parameters, which do not change the match here.
        size_t semicolon = range.find(';');
        const std::string_view media = Trim(range.substr(0, semicolon));
        int q = kBestQuality;
        while (semicolon != std::string_view::npos) {
            // Moving range forward leaves media intact, since both are separate views of the same
            // header text.
            range.remove_prefix(semicolon + 1);
            semicolon = range.find(';');
            const std::string_view parameter = Trim(range.substr(0, semicolon));
            if (parameter.size() >= 2 && LowerAscii(parameter[0]) == 'q' && parameter[1] == '=') {
                q = ParseQuality(parameter.substr(2));
                break;
            }
        }
        const size_t slash = media.find('/');
        if (q < 0 || slash == std::string_view::npos) {
            continue;
        }
        const std::string_view rangeType = media.substr(0, slash);
        const std::string_view rangeSubtype = media.substr(slash + 1);
        int matched = 0;
        if (rangeType == "*" && rangeSubtype == "*") {
            matched = 1;
        } else if (EqualNoCase(rangeType, type) && rangeSubtype == "*") {
            matched = 2;
        } else if (EqualNoCase(rangeType, type) && EqualNoCase(rangeSubtype, subtype)) {
            matched = 3;
        }
        if (matched > specificity) {
            specificity = matched;
            quality = q;
        } else if (matched != 0 && matched == specificity && q > quality) {
            quality = q;
        }
    }
    return quality;
}

bool PrefersJson(const char* accept) {
    // A null header gives 0 on both sides, and the strict comparison then settles on HTML.
    return AcceptQuality(accept, "application", "json") > AcceptQuality(accept, "text", "html");
}

// The result word is taken from facts.said, so a decoy reads as sent here too. Only the reason
// passes through the JSON escaping.
std::string JsonAnswerText(const AnswerFacts& facts, bool subscribe) {
    std::string out = "{\"result\": \"";
    out += ResultWord(facts.said);
    out += subscribe ? "\", \"action\": \"reg\", \"reason\": "
                     : "\", \"action\": \"del\", \"reason\": ";
    AppendJsonString(out, facts.reason);
    return out + "}";
}

std::string JsonResponse(const AnswerFacts& facts, bool subscribe, const std::string& corsOrigin) {
    // The header pieces each end in a line feed, so the lone "\n" forms the empty line that
    // separates headers from body.
    return StatusLine(facts.status) + kJsonHeaderLines + CorsHeaderLines(corsOrigin) + "\n" +
           JsonAnswerText(facts, subscribe) + "\n";
}

std::string CorsOrigin(const char* allowed, const char* origin) {
    if (allowed == nullptr || origin == nullptr || origin[0] == '\0') {
        return std::string();
    }
    // The origin is echoed into a header line, so a space, control character or non-ASCII byte
    // rejects it before the list is consulted.
    for (const char* p = origin; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x21 || byte > 0x7E) {
            return std::string();
        }
    }
    // IsAllowedOrigin never lets "null" pass; without Sec-Fetch-Site it
    // judges the Origin alone.
    return IsAllowedOrigin(allowed, origin, nullptr) ? std::string(origin) : std::string();
}

std::string CorsHeaderLines(const std::string& corsOrigin) {
    if (corsOrigin.empty()) {
        return std::string();
    }
    // Vary keeps a cache from handing an answer that names this origin to a page of another one.
    return "Access-Control-Allow-Origin: " + corsOrigin + "\nVary: Origin\n";
}

std::string PreflightResponse(const std::string& corsOrigin) {
    std::string out = StatusLine(204);
    if (!corsOrigin.empty()) {
        out += CorsHeaderLines(corsOrigin) +
               "Access-Control-Allow-Methods: POST\n"
               "Access-Control-Allow-Headers: Content-Type\n";
    }
    return out + "\n";
}

// The url is written exactly as given, so the caller must pass one already fit for a header line.
std::string RedirectResponse(const std::string& url, const std::string& corsOrigin) {
    return StatusLine(303) + "Location: " + url + "\n" + CorsHeaderLines(corsOrigin) + "\n";
}
