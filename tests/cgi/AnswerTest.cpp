/*
 * Pins how the result of a mail request becomes the bytes a CGI program answers with. Accept
 * header parsing decides between JSON and a page; AnswerFor turns a result, its reason and two
 * flags into facts, which JsonAnswerText renders as a bare object and JsonResponse as a whole
 * response. CorsOrigin picks the origin to name, and its result has the form that JsonResponse,
 * PreflightResponse and CorsHeaderLines take, where an empty text means no CORS lines. The larger
 * tests walk tables of rows, and responses are compared whole, so header order, LF line ends and
 * the blank line before the body all count.
 */
#include "cgi/Answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One Accept header with the qualities it must give two media types. Qualities are whole
// thousandths, so q=0.5 is 500 and q=0.001 is 1, and they compare exactly. A 0 stands alike for a
// type that no valid range matches and for one refused with q=0.
struct AcceptCase {
    const char* accept;  // null: no header
    int json;            // q of application/json, thousandths
    int html;            // q of text/html
    bool prefersJson;
};

const AcceptCase kAcceptCases[] = {
    {nullptr, 0, 0, false},
    {"", 0, 0, false},
    {"*/*", 1000, 1000, false},
    {"application/json", 1000, 0, true},
    {"Application/JSON", 1000, 0, true},
    {"text/html", 0, 1000, false},
    {"application/json, text/html", 1000, 1000, false},
    {"text/html;q=0.5, application/json;q=0.5", 500, 500, false},
    {"application/json, text/html;q=0.9", 1000, 900, true},
    {"text/html;q=0.9, application/json", 1000, 900, true},
    {"application/json;q=0.9, text/html", 900, 1000, false},
    {"application/json, */*;q=0.8", 1000, 800, true},
    // fetch()'s default, and what chromium sends for a navigation.
    {"*/*", 1000, 1000, false},
    {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
     "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7",
     800, 1000, false},
    // The most specific range decides, whatever its q.
    {"application/json;q=0, */*", 0, 1000, false},
    {"text/html;q=0, */*;q=0.1", 100, 0, true},
    {"application/*", 1000, 0, true},
    {"text/*;q=0.3, application/*;q=0.2", 200, 300, false},
    {"application/json;q=0.2, application/json;q=0.7", 700, 0, true},
    {"application/json ; charset=utf-8 ; q=0.7 , text/html ; q=0.6", 700, 600, true},
    {" application/json\t;\tq=1.000", 1000, 0, true},
    {"application/json;Q=0.001", 1, 0, true},
    // An invalid qvalue drops its range.
    {"application/json;q=2", 0, 0, false},
    {"application/json;q=0.0001", 0, 0, false},
    {"application/json;q=1.5", 0, 0, false},
    {"application/json;q=", 0, 0, false},
    {"application/json;q=x, text/html;q=0.1", 0, 100, false},
    {"application/jsonx, xapplication/json, application", 0, 0, false},
    {",,;q=0.5,", 0, 0, false},
};

// Checks both qualities as well as the preference, so a failure shows whether the parsing or the
// comparison went wrong. EXPECT lets the remaining rows run after a mismatch.
TEST(AnswerTest, AcceptPreference) {
    for (const AcceptCase& c : kAcceptCases) {
        // Gives the row without a header a label of its own, which keeps it apart in the output
        // from the row with an empty header.
        SCOPED_TRACE(c.accept == nullptr ? "(no header)" : c.accept);
        EXPECT_EQ(AcceptQuality(c.accept, "application", "json"), c.json);
        EXPECT_EQ(AcceptQuality(c.accept, "text", "html"), c.html);
        EXPECT_EQ(PrefersJson(c.accept), c.prefersJson);
    }
}

// The arguments of one AnswerFor call and the status and JSON text that must come of them.
struct OutcomeCase {
    RequestResult result;
    const char* reason;
    // Decides the status for the reason "settings": 404 when the list was not found, 500 when it
    // was.
    bool listFound;
    // Makes a refusal look like success. "address-limit" gives 429 and "refused" without it, but
    // 200 with the result "sent" and the reason "accepted" with it, the same answer as the row
    // that was really sent.
    bool decoy;
    int status;
    const char* json;  // subscribing
};

const OutcomeCase kOutcomeCases[] = {
    {RequestResult::Sent, "accepted", true, false, 200,
     R"({"result": "sent", "action": "reg", "reason": "accepted"})"},
    {RequestResult::Refused, "honeypot", true, true, 200,
     R"({"result": "sent", "action": "reg", "reason": "accepted"})"},
    {RequestResult::Refused, "address-limit", true, true, 200,
     R"({"result": "sent", "action": "reg", "reason": "accepted"})"},
    {RequestResult::Refused, "address", true, false, 422,
     R"({"result": "refused", "action": "reg", "reason": "address"})"},
    // An unusable address logged as a failure is still a refusal here.
    {RequestResult::Failed, "address", true, false, 422,
     R"({"result": "refused", "action": "reg", "reason": "address"})"},
    {RequestResult::Refused, "consent", true, false, 422,
     R"({"result": "refused", "action": "reg", "reason": "consent"})"},
    {RequestResult::Refused, "origin", true, false, 403,
     R"({"result": "refused", "action": "reg", "reason": "origin"})"},
    {RequestResult::Refused, "postonly", true, false, 403,
     R"({"result": "refused", "action": "reg", "reason": "postonly"})"},
    {RequestResult::Refused, "token-expired", true, false, 403,
     R"({"result": "refused", "action": "reg", "reason": "token-expired"})"},
    {RequestResult::Refused, "client-limit", true, false, 429,
     R"({"result": "refused", "action": "reg", "reason": "client-limit"})"},
    {RequestResult::Refused, "list-limit", true, false, 429,
     R"({"result": "refused", "action": "reg", "reason": "list-limit"})"},
    {RequestResult::Refused, "address-limit", true, false, 429,
     R"({"result": "refused", "action": "reg", "reason": "address-limit"})"},
    {RequestResult::Failed, "connect", true, false, 502,
     R"({"result": "failed", "action": "reg", "reason": "connect"})"},
    {RequestResult::Failed, "RCPT", true, false, 502,
     R"({"result": "failed", "action": "reg", "reason": "RCPT"})"},
    {RequestResult::Failed, "message", true, false, 502,
     R"({"result": "failed", "action": "reg", "reason": "message"})"},
    {RequestResult::Failed, "settings", false, false, 404,
     R"({"result": "failed", "action": "reg", "reason": "settings"})"},
    {RequestResult::Failed, "settings", true, false, 500,
     R"({"result": "failed", "action": "reg", "reason": "settings"})"},
    {RequestResult::Failed, "internal", true, false, 500,
     R"({"result": "failed", "action": "reg", "reason": "internal"})"},
    {RequestResult::Failed, "page", true, false, 500,
     R"({"result": "failed", "action": "reg", "reason": "page"})"},
    {RequestResult::Failed, "body", false, false, 400,
     R"({"result": "failed", "action": "reg", "reason": "body"})"},
    {RequestResult::Failed, "we\"ird\\\x01\xE3", true, false, 502,
     R"({"result": "failed", "action": "reg", "reason": "we\"ird\\\u0001\u00E3"})"},
};

TEST(AnswerTest, OutcomeStatusAndJson) {
    for (const OutcomeCase& c : kOutcomeCases) {
        SCOPED_TRACE(c.reason);
        // "address-limit" occurs both with and without the decoy flag, so the reason alone would
        // not tell which row failed.
        SCOPED_TRACE(c.decoy ? "decoy" : "");
        const AnswerFacts facts = AnswerFor(c.result, c.reason, c.listFound, c.decoy);
        EXPECT_EQ(facts.status, c.status);
        // The object comes without a line end; JsonResponse is what adds the final LF after it.
        EXPECT_EQ(JsonAnswerText(facts, true), c.json);
    }
}

TEST(AnswerTest, JsonResponseBytes) {
    const AnswerFacts facts = AnswerFor(RequestResult::Refused, "client-limit", true, false);
    // Passing false makes the action "del" instead of "reg", and the empty origin leaves out both
    // the Access-Control-Allow-Origin and the Vary line.
    EXPECT_EQ(JsonResponse(facts, false, ""),
              "Status: 429 Too Many Requests\n"
              "Content-Type: application/json\n"
              "Cache-Control: no-store\n"
              "\n"
              R"({"result": "refused", "action": "del", "reason": "client-limit"})"
              "\n");
    // With an origin the two CORS lines come after Cache-Control and before the blank line. Vary:
    // Origin tells caches that the answer depends on the request's Origin header.
    EXPECT_EQ(JsonResponse(AnswerFor(RequestResult::Sent, "accepted", true, false), true,
                           "https://www.example.jp"),
              "Status: 200 OK\n"
              "Content-Type: application/json\n"
              "Cache-Control: no-store\n"
              "Access-Control-Allow-Origin: https://www.example.jp\n"
              "Vary: Origin\n"
              "\n"
              R"({"result": "sent", "action": "reg", "reason": "accepted"})"
              "\n");
}

// Pins the reason phrase of each status listed. For 418, which has no phrase here, the line ends
// right after the number, without a trailing space.
TEST(AnswerTest, StatusLines) {
    const std::pair<int, const char*> kLines[] = {
        {200, "Status: 200 OK\n"},
        {204, "Status: 204 No Content\n"},
        {303, "Status: 303 See Other\n"},
        {400, "Status: 400 Bad Request\n"},
        {403, "Status: 403 Forbidden\n"},
        {404, "Status: 404 Not Found\n"},
        {422, "Status: 422 Unprocessable Content\n"},
        {429, "Status: 429 Too Many Requests\n"},
        {500, "Status: 500 Internal Server Error\n"},
        {502, "Status: 502 Bad Gateway\n"},
        {418, "Status: 418\n"},
    };
    for (const auto& [status, line] : kLines) {
        EXPECT_EQ(StatusLine(status), line);
    }
}

// A configured list of origins, the Origin header of one request and the origin the answer may
// name.
struct CorsCase {
    const char* allowed;  // null: allowedorigins unset
    const char* origin;   // null: no Origin header
    const char* named;    // what Access-Control-Allow-Origin names; "" for no CORS headers
};

// The list is separated by spaces. Upper case and a trailing slash in it do not prevent a match,
// but scheme and port must agree: http for https, or an added :8443, gives "". The origin "null"
// is refused even when the list holds that word, and an origin containing CR LF gives "", so no
// extra header line can come from it.
const CorsCase kCorsCases[] = {
    {"https://www.example.jp", "https://www.example.jp", "https://www.example.jp"},
    {"https://a.example.jp https://www.example.jp", "https://www.example.jp",
     "https://www.example.jp"},
    {"http://127.0.0.2:8080", "http://127.0.0.2:8080", "http://127.0.0.2:8080"},
    // The origin is named as the browser sent it.
    {"https://WWW.example.jp/", "https://www.example.jp", "https://www.example.jp"},
    {"https://www.example.jp", "https://evil.example", ""},
    {"https://www.example.jp", "http://www.example.jp", ""},
    {"https://www.example.jp", "https://www.example.jp:8443", ""},
    {"https://www.example.jp", nullptr, ""},
    {"https://www.example.jp", "", ""},
    {nullptr, "https://www.example.jp", ""},
    {"null", "null", ""},
    {"https://www.example.jp", "https://www.example.jp\r\nSet-Cookie: a=1", ""},
};

TEST(AnswerTest, CorsOnlyForListedOrigins) {
    for (const CorsCase& c : kCorsCases) {
        // Null pointers are replaced before the text is built, because constructing a std::string
        // from null is undefined behaviour.
        SCOPED_TRACE(std::string(c.allowed ? c.allowed : "(unset)") + " / " +
                     (c.origin ? c.origin : "(none)"));
        EXPECT_EQ(CorsOrigin(c.allowed, c.origin), c.named);
    }
    // No origin gives an empty text rather than a header with an empty value, so the result can be
    // appended to a header block without a test.
    EXPECT_EQ(CorsHeaderLines(""), "");
    EXPECT_EQ(CorsHeaderLines("https://a.jp"),
              "Access-Control-Allow-Origin: https://a.jp\nVary: Origin\n");
}

TEST(AnswerTest, PreflightBytes) {
    EXPECT_EQ(PreflightResponse("http://127.0.0.2:8080"),
              "Status: 204 No Content\n"
              "Access-Control-Allow-Origin: http://127.0.0.2:8080\n"
              "Vary: Origin\n"
              "Access-Control-Allow-Methods: POST\n"
              "Access-Control-Allow-Headers: Content-Type\n"
              "\n");
    // A preflight without an allowed origin still gets 204, but none of the Access-Control lines;
    // the browser then does not send the actual cross-origin request.
    EXPECT_EQ(PreflightResponse(""), "Status: 204 No Content\n\n");
}

// Status 303 makes the browser fetch the Location with GET after its POST. The empty second
// argument adds no line before the blank one that ends the headers.
TEST(AnswerTest, RedirectResponse) {
    EXPECT_EQ(RedirectResponse("https://www.example.jp/thanks.html", ""),
              "Status: 303 See Other\nLocation: https://www.example.jp/thanks.html\n\n");
}

}  // namespace
