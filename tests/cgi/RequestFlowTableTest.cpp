// The whole request in one process: a request source, a settings store, a
// scripted SMTP server and a fixed clock go in; the page, the log line and
// what the server received come out. Each row is one request to one store.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ScriptedServer.h"
#include "cgi/Answer.h"
#include "cgi/BuiltInPage.h"
#include "cgi/RequestFlow.h"
#include "cgi/ZCgi.h"
#include "guard/FormToken.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int64_t kNow = 1800000000;
constexpr char kSecret[] = "0123456789abcdef0123456789abcdef";

class MapSource : public ZCgi::Source {
  public:
    std::map<std::string, std::string> variables;
    std::string body;
    size_t position = 0;

    const char* GetVariable(const char* name) override {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    }
    int ReadByte() override {
        return position < body.size() ? static_cast<unsigned char>(body[position++]) : EOF;
    }
};

// A POST of body, from 192.0.2.7.
MapSource Post(const std::string& body) {
    MapSource source;
    source.variables = {{"REQUEST_METHOD", "POST"},
                        {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                        {"CONTENT_LENGTH", std::to_string(body.size())},
                        {"REMOTE_ADDR", "192.0.2.7"}};
    source.body = body;
    return source;
}

MapSource Get(const std::string& query) {
    MapSource source;
    source.variables = {
        {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}, {"REMOTE_ADDR", "192.0.2.7"}};
    return source;
}

// The server of an ordinary dialogue; reply is the answer to MAIL FROM.
std::vector<ServerStep> Dialogue(const std::string& mailReply = "250 ok\r\n") {
    std::vector<ServerStep> steps = {Send("220 mx.example.jp ESMTP\r\n")};
    for (const std::string& reply :
         {std::string("250 mx.example.jp\r\n"), mailReply, std::string("250 ok\r\n")}) {
        auto step = Reply(reply);
        steps.insert(steps.end(), step.begin(), step.end());
    }
    if (mailReply.rfind("250", 0) != 0) {
        auto quit = Reply("221 bye\r\n");
        steps.insert(steps.end(), quit.begin(), quit.end());
        return steps;
    }
    for (const ServerStep& step :
         {AwaitLine(), Send("354 go on\r\n"), AwaitData(), Send("250 2.0.0 queued as 4AB\r\n"),
          AwaitLine(), Send("221 bye\r\n")}) {
        steps.push_back(step);
    }
    return steps;
}

// A server that takes the envelope and the message, then plays afterData.
std::vector<ServerStep> DialogueEndingWith(const std::vector<ServerStep>& afterData) {
    std::vector<ServerStep> steps = {Send("220 mx.example.jp ESMTP\r\n")};
    for (const char* reply : {"250 mx.example.jp\r\n", "250 ok\r\n", "250 ok\r\n"}) {
        auto step = Reply(reply);
        steps.insert(steps.end(), step.begin(), step.end());
    }
    for (const ServerStep& step : {AwaitLine(), Send("354 go on\r\n"), AwaitData()}) {
        steps.push_back(step);
    }
    steps.insert(steps.end(), afterData.begin(), afterData.end());
    return steps;
}

// A request whose body stops coming: the source runs out of time after the
// bytes that arrived.
class StallingSource : public ZCgi::Source {
  public:
    std::map<std::string, std::string> variables;
    std::string arrived;
    bool sent = false;

    const char* GetVariable(const char* name) override {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    }
    int ReadByte() override { return EOF; }
    BodyRead ReadBody(char* buffer, size_t length, int64_t, size_t* count) override {
        *count = 0;
        if (sent || arrived.empty()) {
            return BodyRead::TimedOut;
        }
        sent = true;
        *count = std::min(length, arrived.size());
        std::memcpy(buffer, arrived.data(), *count);
        return BodyRead::Bytes;
    }
};

struct Outcome {
    std::string page;
    std::string log;
    std::string received;  // what the SMTP server got; empty when nothing connected
};

class RequestFlowTable : public ::testing::Test {
  protected:
    // The list's own lines of the store, after the values every list has.
    std::string Store(const std::string& extra, int port, const std::string& key = "1") {
        std::string text =
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\" + key +
            "]\r\n";
        text += "\"smtpaddress\"=\"127.0.0.1\"\r\n";
        char port8[16];
        std::snprintf(port8, sizeof port8, "%08x", port);
        text += std::string("\"smtpport\"=dword:") + port8 + "\r\n";
        text += "\"smtptimeout\"=dword:00000005\r\n";
        text += "\"maillinglistaddress\"=\"members-ctl@example.jp\"\r\n";
        for (const char* page : {"regok", "regng", "delok", "delng", "refused"}) {
            std::string path = folder.Write(std::string(page) + ".html",
                                            "Content-type: text/html\n\n" + std::string(page));
            if (std::string(page) != "refused") {
                text += "\"" + std::string(page) + "file\"=\"" + path + "\"\r\n";
            }
        }
        return text + extra;
    }

    Outcome Run(const std::string& store, MapSource source, ScriptedServer* server,
                int64_t now = kNow) {
        return RunFrom(store, source, server, now);
    }

    Outcome RunFrom(const std::string& store, ZCgi::Source& source, ScriptedServer* server,
                    int64_t now = kNow) {
        setenv("PORCHLIGHT_REGISTRY", folder.Write("registry.reg", store).c_str(), 1);
        RequestDecision decision = DecideRequest(&source, now);
        std::FILE* out = std::tmpfile();
        Outcome outcome;
        outcome.log = AnswerRequest(decision, out);
        FinishRequest(decision);
        std::rewind(out);
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
            outcome.page.append(buffer, count);
        }
        std::fclose(out);
        if (server != nullptr) {
            outcome.received = server->Received();
        }
        return outcome;
    }

    std::string Page(const char* name) {
        return "Content-type: text/html\n\n" + std::string(name) + "\n";
    }

    TempFolder folder;
};

const char kSubscribe[] = "number=1&mailaddress=hanako%40example.org&regordel=reg";

// Values added to the program since its first form are read strictly: the
// wrong type, the wrong size or a number out of range makes the list
// unusable, and nothing is sent.
TEST_F(RequestFlowTable, AValueOfTheWrongFormMakesTheListUnusable) {
    const std::string hex256 = [] {
        std::string text = "hex:";
        for (int i = 0; i < 256; ++i) {
            text += i == 0 ? "41" : ",41";
        }
        return text;
    }();
    struct Row {
        const char* name;
        std::string lines;
        const char* detail;
    } rows[] = {
        {"a flag written as a string", "\"postonly\"=\"1\"\r\n",
         "postonly is a string, not a dword"},
        {"a count written as a string", "\"clientlimit\"=\"2\"\r\n",
         "clientlimit is a string, not a dword"},
        {"an empty folder", "\"statedir\"=\"\"\r\n", "statedir is empty"},
        {"a defence string as 256 bytes without terminator", "\"honeypotfield\"=" + hex256 + "\r\n",
         "honeypotfield is hex data, not a string"},
        {"a secret as hex data", "\"formsecret\"=" + hex256 + "\r\n",
         "formsecret is hex data, not a string"},
        {"a flag out of range", "\"logsuccess\"=dword:00000002\r\n",
         "logsuccess is 2, outside 0..1"},
        {"a time out of range", "\"smtptimeout\"=dword:00000000\r\n",
         "smtptimeout is 0, outside 1..300"},
        {"a text over its bound", "\"sendername\"=\"" + std::string(200, 'n') + "\"\r\n",
         "sendername is 200 bytes long; at most 127 are used"},
        {"a short secret", "\"formsecret\"=\"short\"\r\n",
         "formsecret is 5 bytes long; at least 32 are needed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = Run(Store(row.lines, 9), Post(kSubscribe), nullptr);
        EXPECT_EQ(outcome.page, Page("regng"));
        EXPECT_NE(
            outcome.log.find("result=failed reason=settings \"" + std::string(row.detail) + "\""),
            std::string::npos)
            << outcome.log;
    }
}

TEST_F(RequestFlowTable, APlainListSendsAndLogsNothing) {
    ScriptedServer server(Dialogue());
    Outcome outcome = Run(Store("", server.Port()), Post(kSubscribe), &server);
    EXPECT_EQ(outcome.page, Page("regok"));
    EXPECT_EQ(outcome.log, "");
    EXPECT_NE(outcome.received.find("MAIL FROM:<hanako@example.org>\r\n"), std::string::npos);
    EXPECT_NE(outcome.received.find("\r\njoin\r\n.\r\n"), std::string::npos);
    EXPECT_NE(outcome.received.find("QUIT\r\n"), std::string::npos);
}

// A page file that opens but cannot be read: the mail went out, nothing of
// the page did, so the built-in page answers and the log says why.
TEST_F(RequestFlowTable, APageThatFailsWhileReadIsReplacedAndLogged) {
    ScriptedServer server(Dialogue());
    std::string store = Store("", server.Port());
    std::string::size_type at = store.find("\"regokfile\"=\"");
    store.replace(at, store.find("\r\n", at) - at, "\"regokfile\"=\"/proc/self/mem\"");
    Outcome outcome = Run(store, Post(kSubscribe), &server);
    // The mail went out: the page says so, with the status of a page that
    // could not be shown, and names no file.
    EXPECT_EQ(outcome.page, BuiltInPage(BuiltInPageReason::PageSent, 500));
    EXPECT_EQ(outcome.page.find("/proc"), std::string::npos);
    EXPECT_NE(outcome.log.find("result=failed reason=page \"'/proc/self/mem' could not be read; "
                               "the mail was sent\""),
              std::string::npos)
        << outcome.log;
}

// The log line is one line of fields a script can split: visitor text never
// stands unescaped in the quoted detail, and a reply that echoes the
// visitor's address is masked like the address field.
TEST_F(RequestFlowTable, TheLogCannotBeMadeToLie) {
    {
        SCOPED_TRACE("a number that spells fields");
        Outcome outcome =
            Run(Store("", 9),
                Post("number=1+result%3Dsent+client%3D6.6.6.6&mailaddress=a%40b.jp&regordel=reg"),
                nullptr);
        EXPECT_EQ(outcome.log.find(" result=sent"), std::string::npos) << outcome.log;
        EXPECT_EQ(outcome.log.find(" client=6.6.6.6"), std::string::npos) << outcome.log;
        EXPECT_NE(outcome.log.find("list=1\\x20result=sent\\x20client=6.6.6.6 "), std::string::npos)
            << outcome.log;
    }
    {
        SCOPED_TRACE("a reply that echoes the address");
        ScriptedServer server(
            Dialogue("450 4.1.8 <Hanako@Example.org>: Sender address rejected\r\n"));
        Outcome outcome = Run(Store("", server.Port()), Post(kSubscribe), &server);
        EXPECT_EQ(outcome.page, Page("regng"));
        EXPECT_NE(outcome.log.find("\"450 4.1.8 <*@example.org>: Sender address rejected\""),
                  std::string::npos)
            << outcome.log;
        EXPECT_EQ(outcome.log.find("hanako", 0), std::string::npos) << outcome.log;
        EXPECT_EQ(outcome.log.find("Hanako", 0), std::string::npos) << outcome.log;
    }
    {
        SCOPED_TRACE("an address that cannot be used is the visitor's refusal");
        Outcome outcome =
            Run(Store("", 9), Post("number=1&mailaddress=no-at-sign&regordel=reg"), nullptr);
        EXPECT_EQ(outcome.page, Page("regng"));
        EXPECT_NE(outcome.log.find("result=refused reason=address"), std::string::npos)
            << outcome.log;
    }
}

// Every spelling of a number that opens one key is one list: its log line
// and its state name it alike. A number that opens no list key is refused.
TEST_F(RequestFlowTable, OneListHasOneIdentity) {
    struct Row {
        const char* number;
        const char* logged;  // the list= field; null: no list key opens
    } rows[] = {
        {"1", "list=1 "}, {"1%5C", "list=1 "},  {"1%5C%5C", nullptr}, {"01", nullptr},
        {"+1", nullptr},  {"1%00x", "list=1 "}, {"", nullptr},        {"%5C", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        std::string extra = "\"logsuccess\"=dword:00000001\r\n";
        if (row.logged == nullptr) {
            Outcome outcome = Run(
                Store(extra, 9),
                Post(std::string("number=") + row.number + "&mailaddress=a%40b.jp&regordel=reg"),
                nullptr);
            EXPECT_NE(outcome.log.find("result=failed reason=settings \"no list key"),
                      std::string::npos)
                << outcome.log;
            continue;
        }
        ScriptedServer server(Dialogue());
        Outcome outcome =
            Run(Store(extra, server.Port()),
                Post(std::string("number=") + row.number + "&mailaddress=a%40b.jp&regordel=reg"),
                &server);
        EXPECT_EQ(outcome.page, Page("regok"));
        EXPECT_NE(outcome.log.find(std::string("Z ") + row.logged), std::string::npos)
            << outcome.log;
    }
}

// A source that throws when asked for one variable: a step that fails in a
// way no step foresaw.
class ThrowingSource : public MapSource {
  public:
    explicit ThrowingSource(const MapSource& from, std::string name)
        : MapSource(from), thrownAt(std::move(name)) {}
    const char* GetVariable(const char* name) override {
        if (thrownAt == name) {
            throw std::runtime_error("planted fault");
        }
        return MapSource::GetVariable(name);
    }
    std::string thrownAt;
};

// Whatever escapes a step fails the request with a page and a log line: the
// action's failure page once the list is known, the built-in page before.
TEST_F(RequestFlowTable, WhateverEscapesAStepFailsTheRequestWithAPage) {
    {
        SCOPED_TRACE("before the list is known");
        setenv("PORCHLIGHT_REGISTRY", folder.Write("registry.reg", Store("", 9)).c_str(), 1);
        ThrowingSource source(Post(kSubscribe), "REQUEST_METHOD");
        RequestDecision decision = DecideRequest(&source, kNow);
        std::FILE* out = std::tmpfile();
        std::string log = AnswerRequest(decision, out);
        std::fclose(out);
        EXPECT_EQ(decision.page, RequestDecision::Page::BuiltIn);
        EXPECT_NE(log.find("result=failed reason=internal \"exception: planted fault\""),
                  std::string::npos)
            << log;
    }
    {
        SCOPED_TRACE("once the list is known");
        // "mailaddress" is not in the body, so its lookup asks the source.
        ThrowingSource source(Post("number=1&regordel=reg"), "mailaddress");
        setenv("PORCHLIGHT_REGISTRY", folder.Write("registry.reg", Store("", 9)).c_str(), 1);
        RequestDecision decision = DecideRequest(&source, kNow);
        std::FILE* out = std::tmpfile();
        std::string log = AnswerRequest(decision, out);
        std::fclose(out);
        EXPECT_EQ(decision.page, RequestDecision::Page::Result);
        EXPECT_EQ(decision.pagePath, folder.PathOf("regng.html"));
        EXPECT_NE(log.find("list=1 action=reg result=failed reason=internal"), std::string::npos)
            << log;
    }
}

// The defences, judged in process: each row is one request against one
// defended list.
TEST_F(RequestFlowTable, DefencesRefuseWithoutAWebServer) {
    const std::string secret = std::string("\"formsecret\"=\"") + kSecret + "\"\r\n";
    const std::string token = IssueFormToken(kSecret, sizeof kSecret - 1, kNow - 60);
    struct Row {
        const char* name;
        std::string lines;
        MapSource request;
        const char* page;
        const char* logged;  // null: sent
    } rows[] = {
        {"postonly refuses a GET", "\"postonly\"=dword:00000001\r\n",
         Get("number=1&mailaddress=a%40b.jp&regordel=reg"), "regng",
         "result=refused reason=postonly"},
        {"a refused page when the list has one",
         "\"postonly\"=dword:00000001\r\n\"refusedfile\"=\"" + folder.PathOf("refused.html") +
             "\"\r\n",
         Get("number=1&mailaddress=a%40b.jp&regordel=reg"), "refused",
         "result=refused reason=postonly"},
        {"a missing token", secret, Post("number=1&mailaddress=a%40b.jp&regordel=reg"), "regng",
         "result=refused reason=token-"},
        {"a valid token", secret, Post("number=1&mailaddress=a%40b.jp&regordel=reg&token=" + token),
         "regok", nullptr},
        {"a filled honeypot", "\"honeypotfield\"=\"website\"\r\n",
         Post("number=1&mailaddress=a%40b.jp&regordel=reg&website=x"), "regok",
         "result=refused reason=honeypot"},
        {"an origin not listed", "\"allowedorigins\"=\"https://www.example.jp\"\r\n",
         [] {
             MapSource source = Post("number=1&mailaddress=a%40b.jp&regordel=reg");
             source.variables["HTTP_ORIGIN"] = "https://evil.example";
             return source;
         }(),
         "regng", "result=refused reason=origin"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ScriptedServer> server;
        int port = 9;
        if (row.logged == nullptr) {
            server = std::make_unique<ScriptedServer>(Dialogue());
            port = server->Port();
        }
        Outcome outcome = Run(Store(row.lines, port), row.request, server.get());
        EXPECT_EQ(outcome.page, Page(row.page));
        if (row.logged == nullptr) {
            EXPECT_EQ(outcome.log, "");
            EXPECT_NE(outcome.received.find("\r\n.\r\n"), std::string::npos);
        } else {
            EXPECT_NE(outcome.log.find(row.logged), std::string::npos) << outcome.log;
        }
    }
}

// A request with header set to value.
MapSource With(MapSource source, const char* header, const char* value) {
    source.variables[header] = value;
    return source;
}

MapSource Json(MapSource source) {
    return With(std::move(source), "HTTP_ACCEPT", "application/json");
}

// A multipart/form-data POST of the fields, as a script's FormData sends it.
MapSource Multipart(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "------B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                "\r\n";
    }
    body += "------B--\r\n";
    MapSource source = Post(body);
    source.variables["CONTENT_TYPE"] = "multipart/form-data; boundary=----B";
    return source;
}

std::string JsonAnswer(const char* status, const char* result, const char* reason,
                       const char* action = "reg", const std::string& cors = "") {
    return std::string("Status: ") + status +
           "\nContent-Type: application/json\nCache-Control: no-store\n" + cors + "\n" +
           "{\"result\": \"" + result + "\", \"action\": \"" + action + "\", \"reason\": \"" +
           reason + "\"}\n";
}

// The answers a script or a browser of a modern site asks for: the JSON
// object and its status for each outcome, the statuses on the pages, the
// redirect after a submission, the page for a mistyped address, consent,
// CORS, and the multipart body FormData sends.
TEST_F(RequestFlowTable, AnswersInHttpTerms) {
    const char kBadAddress[] = "number=1&mailaddress=hanako.example.org&regordel=reg";
    const std::string addressPage =
        folder.Write("address.html", "Content-type: text/html\n\naddress");
    const std::string addressFile = "\"addressfile\"=\"" + addressPage + "\"\r\n";
    const std::string consent = "\"consentfield\"=\"agree\"\r\n";
    const std::string origins = "\"allowedorigins\"=\"http://127.0.0.2:8080\"\r\n";
    const std::string cors = "Access-Control-Allow-Origin: http://127.0.0.2:8080\nVary: Origin\n";
    const std::string urls =
        "\"regokurl\"=\"https://www.example.jp/thanks\"\r\n"
        "\"regngurl\"=\"https://www.example.jp/sorry\"\r\n"
        "\"addressurl\"=\"https://www.example.jp/typo\"\r\n"
        "\"refusedurl\"=\"https://www.example.jp/refused\"\r\n";
    const std::string codes = "\"statuscodes\"=dword:00000001\r\n";
    struct Row {
        const char* name;
        std::string lines;  // the list's values beyond the plain ones
        MapSource request;
        bool sends;          // a server that takes the mail is listening
        std::string page;    // the whole answer
        const char* logged;  // null: nothing is logged
    } rows[] = {
        // JSON, for each outcome.
        {"json: sent", "", Json(Post(kSubscribe)), true, JsonAnswer("200 OK", "sent", "accepted"),
         nullptr},
        {"json: a filled honeypot answers as sent", "\"honeypotfield\"=\"website\"\r\n",
         Json(Post(std::string(kSubscribe) + "&website=x")), false,
         JsonAnswer("200 OK", "sent", "accepted"), "result=refused reason=honeypot"},
        {"json: an unusable address", "", Json(Post(kBadAddress)), false,
         JsonAnswer("422 Unprocessable Content", "refused", "address"),
         "result=refused reason=address"},
        {"json: no consent", consent, Json(Post(kSubscribe)), false,
         JsonAnswer("422 Unprocessable Content", "refused", "consent"),
         "result=refused reason=consent \"the form field agree is missing or empty\""},
        {"json: refused by a defence", "\"postonly\"=dword:00000001\r\n",
         Json(Get("number=1&mailaddress=hanako%40example.org&regordel=del")), false,
         JsonAnswer("403 Forbidden", "refused", "postonly", "del"),
         "result=refused reason=postonly"},
        {"json: the SMTP server cannot be reached", "", Json(Post(kSubscribe)), false,
         JsonAnswer("502 Bad Gateway", "failed", "connect"), "result=failed reason=connect"},
        {"json: no such list", "",
         Json(Post("number=7&mailaddress=hanako%40example.org&regordel=reg")), false,
         JsonAnswer("404 Not Found", "failed", "settings"), "result=failed reason=settings"},
        {"json: unusable settings", "\"postonly\"=\"1\"\r\n", Json(Post(kSubscribe)), false,
         JsonAnswer("500 Internal Server Error", "failed", "settings"),
         "result=failed reason=settings \"postonly is a string, not a dword\""},
        {"json never redirects", urls, Json(Post(kSubscribe)), true,
         JsonAnswer("200 OK", "sent", "accepted"), nullptr},
        // The statuses on the pages.
        {"statuscodes: sent", codes, Post(kSubscribe), true, "Status: 200 OK\n" + Page("regok"),
         nullptr},
        {"statuscodes: an unusable address", codes, Post(kBadAddress), false,
         "Status: 422 Unprocessable Content\n" + Page("regng"), "reason=address"},
        {"statuscodes: the server down", codes, Post(kSubscribe), false,
         "Status: 502 Bad Gateway\n" + Page("regng"), "reason=connect"},
        {"without statuscodes the page is as ever", "", Post(kBadAddress), false, Page("regng"),
         "reason=address"},
        // Redirects after the submission.
        {"redirect: sent", urls + codes, Post(kSubscribe), true,
         "Status: 303 See Other\nLocation: https://www.example.jp/thanks\n\n", nullptr},
        {"redirect: an unusable address goes to addressurl", urls + addressFile, Post(kBadAddress),
         false, "Status: 303 See Other\nLocation: https://www.example.jp/typo\n\n",
         "reason=address"},
        {"redirect: a refusal goes to refusedurl", urls + "\"postonly\"=dword:00000001\r\n",
         Get("number=1&mailaddress=hanako%40example.org&regordel=reg"), false,
         "Status: 303 See Other\nLocation: https://www.example.jp/refused\n\n", "reason=postonly"},
        {"redirect: a failure goes to the failure URL", urls, Post(kSubscribe), false,
         "Status: 303 See Other\nLocation: https://www.example.jp/sorry\n\n", "reason=connect"},
        {"redirect: unsubscribing without its own URL shows its page", urls,
         Post("number=1&mailaddress=hanako%40example.org&regordel=del"), true, Page("delok"),
         nullptr},
        {"redirect: a URL that is not absolute fails the list", "\"delokurl\"=\"/thanks.html\"\r\n",
         Post(kSubscribe), false, Page("regng"),
         "reason=settings \"delokurl is not an absolute http:// or https:// URL\""},
        // The page for a mistyped address, both actions, and for consent.
        {"addressfile for a subscription", addressFile, Post(kBadAddress), false,
         "Content-type: text/html\n\naddress\n", "reason=address"},
        {"addressfile for an unsubscription", addressFile,
         Post("number=1&mailaddress=x&regordel=del"), false, "Content-type: text/html\n\naddress\n",
         "reason=address"},
        {"addressfile when consent is missing", consent + addressFile, Post(kSubscribe), false,
         "Content-type: text/html\n\naddress\n", "reason=consent"},
        {"consent given", consent, Post(std::string(kSubscribe) + "&agree=on"), true, Page("regok"),
         nullptr},
        {"an unsubscription needs no consent", consent,
         Post("number=1&mailaddress=hanako%40example.org&regordel=del"), true, Page("delok"),
         nullptr},
        // CORS for the listed origins only.
        {"cors: a listed origin", origins,
         Json(With(Post(kSubscribe), "HTTP_ORIGIN", "http://127.0.0.2:8080")), true,
         JsonAnswer("200 OK", "sent", "accepted", "reg", cors), nullptr},
        {"cors: a listed origin on a page", origins,
         With(Post(kSubscribe), "HTTP_ORIGIN", "http://127.0.0.2:8080"), true, cors + Page("regok"),
         nullptr},
        {"cors: another origin gets no header", origins,
         Json(With(Post(kSubscribe), "HTTP_ORIGIN", "http://127.0.0.3:8080")), false,
         JsonAnswer("403 Forbidden", "refused", "origin"), "reason=origin"},
        {"cors: the preflight of a listed origin", origins,
         [] {
             MapSource source;
             source.variables = {{"REQUEST_METHOD", "OPTIONS"},
                                 {"QUERY_STRING", "number=1"},
                                 {"HTTP_ORIGIN", "http://127.0.0.2:8080"},
                                 {"HTTP_ACCESS_CONTROL_REQUEST_METHOD", "POST"}};
             return source;
         }(),
         false, PreflightResponse("http://127.0.0.2:8080"), nullptr},
        {"cors: the preflight of another origin", origins,
         [] {
             MapSource source;
             source.variables = {{"REQUEST_METHOD", "OPTIONS"},
                                 {"QUERY_STRING", "number=1"},
                                 {"HTTP_ORIGIN", "http://127.0.0.3:8080"}};
             return source;
         }(),
         false, "Status: 204 No Content\n\n", nullptr},
        // The body a script's FormData sends.
        {"multipart: sent", "",
         Multipart({{"number", "1"}, {"mailaddress", "hanako@example.org"}, {"regordel", "reg"}}),
         true, Page("regok"), nullptr},
        {"multipart: malformed is a body that could not be read", "",
         [] {
             MapSource source = Multipart({{"number", "1"}});
             source.body.resize(source.body.size() - 12);
             return source;
         }(),
         false, BuiltInPage(BuiltInPageReason::Body, 400), "result=failed reason=body"},
        // The built-in page, with its statuses.
        {"built-in page: no such list", "",
         Post("number=7&mailaddress=hanako%40example.org&regordel=reg"), false,
         BuiltInPage(BuiltInPageReason::NoList, 404), "reason=settings"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ScriptedServer> server;
        int port = 9;
        if (row.sends) {
            server = std::make_unique<ScriptedServer>(Dialogue());
            port = server->Port();
        }
        Outcome outcome = Run(Store(row.lines, port), row.request, server.get());
        EXPECT_EQ(outcome.page, row.page);
        if (row.logged == nullptr) {
            EXPECT_EQ(outcome.log, "");
        } else {
            EXPECT_NE(outcome.log.find(row.logged), std::string::npos) << outcome.log;
        }
        EXPECT_EQ(outcome.received.find("\r\n.\r\n") != std::string::npos, row.sends)
            << outcome.received;
    }
}

// A limit used up answers 429 with the JSON object, and the page with
// statuscodes; the first submission, which the limit let through, 200.
TEST_F(RequestFlowTable, AUsedUpLimitAnswers429) {
    const std::string lines = "\"statedir\"=\"" + folder.Path() +
                              "\"\r\n\"clientlimit\"=dword:00000001\r\n"
                              "\"statuscodes\"=dword:00000001\r\n";
    ScriptedServer server(Dialogue());
    const std::string store = Store(lines, server.Port());
    Outcome first = Run(store, Json(Post(kSubscribe)), &server);
    EXPECT_EQ(first.page, JsonAnswer("200 OK", "sent", "accepted"));
    Outcome json =
        Run(store, Json(Post("number=1&mailaddress=taro%40example.org&regordel=reg")), nullptr);
    EXPECT_EQ(json.page, JsonAnswer("429 Too Many Requests", "refused", "client-limit"));
    Outcome page =
        Run(store, Post("number=1&mailaddress=jiro%40example.org&regordel=reg"), nullptr);
    EXPECT_EQ(page.page, "Status: 429 Too Many Requests\n" + Page("regng"));
    EXPECT_NE(page.log.find("result=refused reason=client-limit"), std::string::npos) << page.log;
}

// The state folder of a defended list, and the lines that turn the limits
// on (every client has room for a long row of submissions).
std::string Limits(const TempFolder& folder, const std::string& more = "") {
    std::string state = folder.PathOf("state");
    mkdir(state.c_str(), 0755);
    return "\"statedir\"=\"" + state + "\"\r\n\"clientlimit\"=dword:00000064\r\n" + more;
}

// The files in folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A body that has not arrived whole within the time limit, or is too large
// to use, gives no field at all: the built-in page (no list is known), a
// log line with reason body, and no mail, whatever the first bytes held.
TEST_F(RequestFlowTable, ABodyNotReadInTimeSendsNothing) {
    {
        SCOPED_TRACE("timed out after whole fields");
        StallingSource source;
        source.variables = {
            {"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "200"}, {"REMOTE_ADDR", "192.0.2.7"}};
        source.arrived = kSubscribe;
        Outcome outcome = RunFrom(Store("", 9), source, nullptr);
        EXPECT_EQ(outcome.page, BuiltInPage(BuiltInPageReason::Body, 400));
        EXPECT_TRUE(
            Contains(outcome.log, "result=refused reason=body \"timeout\" client=192.0.2.7"))
            << outcome.log;
    }
    {
        SCOPED_TRACE("too large");
        MapSource source = Post(std::string(kSubscribe) + "&x=" + std::string(1100000, 'x'));
        Outcome outcome = Run(Store("", 9), source, nullptr);
        EXPECT_EQ(outcome.page, BuiltInPage(BuiltInPageReason::Body, 400));
        EXPECT_TRUE(Contains(outcome.log, "result=refused reason=body \"too-large\""))
            << outcome.log;
    }
}

// Cookies never stand in for the form's fields: a sibling site's cookies
// for the victim's address, the other action, the honeypot and a forged
// token change nothing of the visitor's own submission.
TEST_F(RequestFlowTable, CookiesNeverFillTheForm) {
    const std::string token = IssueFormToken(kSecret, sizeof kSecret - 1, kNow - 60);
    ScriptedServer server(Dialogue());
    MapSource source = Post(std::string(kSubscribe) + "&token=" + token);
    source.variables["HTTP_COOKIE"] =
        "mailaddress=victim@example.net; regordel=del; website=x; token=forged; number=2";
    Outcome outcome = Run(Store(std::string("\"formsecret\"=\"") + kSecret +
                                    "\"\r\n\"honeypotfield\"=\"website\"\r\n",
                                server.Port()),
                          source, &server);
    EXPECT_EQ(outcome.page, Page("regok"));
    EXPECT_EQ(outcome.log, "");
    EXPECT_TRUE(Contains(outcome.received, "MAIL FROM:<hanako@example.org>\r\n"));
    EXPECT_TRUE(Contains(outcome.received, "\r\njoin\r\n.\r\n"));
    EXPECT_FALSE(Contains(outcome.received, "victim"));
}

// One victim, one mail per window: every spelling that reached it more than
// once is refused as an address, or counted as the one mailbox it is, under
// every spelling of the list's number.
TEST_F(RequestFlowTable, OneMailboxGetsOneMailPerWindow) {
    {
        ScriptedServer server(Dialogue());
        Outcome first =
            Run(Store(Limits(folder), server.Port()),
                Post("number=1&mailaddress=victim%40example.net&regordel=reg"), &server);
        ASSERT_EQ(first.page, Page("regok")) << first.log;
    }
    struct Row {
        const char* number;
        const char* address;  // form-encoded
        const char* reason;
    } rows[] = {
        {"1", "victim%40example.net.", "reason=address"},
        {"1", "%22victim%22%40example.net", "reason=address"},
        {"1", "victim%25example.net%40host.example", "reason=address"},
        {"1", "victim%40%5B192.0.2.55%5D", "reason=address"},
        {"1", "victim%40example.net%2Cattacker%40example.org", "reason=address"},
        {"1", "%28comment%29victim%40example.net", "reason=address"},
        {"1", "%3D%3Futf-8%3Fb%3FdmljdGlt%3F%3D%40example.net", "reason=address"},
        {"1", "victim%2B1%40example.net", "reason=address-limit"},
        {"1", "Victim%2Bnews%40EXAMPLE.net", "reason=address-limit"},
        {"1", "VICTIM%40example.NET", "reason=address-limit"},
        {"1%5C", "victim%40example.net", "reason=address-limit"},
        {"1%00x", "victim%40example.net", "reason=address-limit"},
        {"1%5C", "victim%2B2%40example.net", "reason=address-limit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.number) + " " + row.address);
        // Port 9: a request that tried to send would fail at connect.
        Outcome outcome = Run(Store(Limits(folder), 9),
                              Post(std::string("number=") + row.number +
                                   "&mailaddress=" + row.address + "&regordel=reg"),
                              nullptr);
        EXPECT_TRUE(Contains(outcome.log, std::string("result=refused ") + row.reason + " "))
            << outcome.log;
    }
    // One list, one state file.
    EXPECT_EQ(FilesIn(folder.PathOf("state")), std::vector<std::string>{"list-1.state"});
}

// An address already sent in its window answers as the success page did,
// and is logged as refused: a stranger learns nothing from the window.
TEST_F(RequestFlowTable, TheAddressWindowAnswersAsSent) {
    const std::string refused = "\"refusedfile\"=\"" + folder.PathOf("refused.html") + "\"\r\n";
    for (const char* action : {"reg", "del"}) {
        SCOPED_TRACE(action);
        const std::string body =
            std::string("number=1&mailaddress=taro%40example.jp&regordel=") + action;
        {
            ScriptedServer server(Dialogue());
            ASSERT_EQ(Run(Store(Limits(folder, refused), server.Port()), Post(body), &server).page,
                      Page(std::string(action) == "reg" ? "regok" : "delok"));
        }
        Outcome again = Run(Store(Limits(folder, refused), 9), Post(body), nullptr);
        EXPECT_EQ(again.page, Page(std::string(action) == "reg" ? "regok" : "delok"));
        EXPECT_TRUE(Contains(again.log, "result=refused reason=address-limit client="))
            << again.log;
    }
}

// A form token is accepted with one submission; another address with the
// same token is refused. A mail the server refused gives its token back.
TEST_F(RequestFlowTable, AFormTokenIsAcceptedOnce) {
    const std::string token = IssueFormToken(kSecret, sizeof kSecret - 1, kNow - 60);
    const std::string lines = Limits(folder, std::string("\"formsecret\"=\"") + kSecret + "\"\r\n");
    {
        ScriptedServer server(Dialogue("550 5.7.1 not now\r\n"));
        Outcome refused =
            Run(Store(lines, server.Port()),
                Post("number=1&mailaddress=a%40example.jp&regordel=reg&token=" + token), &server);
        ASSERT_TRUE(Contains(refused.log, "result=failed reason=MAIL")) << refused.log;
    }
    {
        ScriptedServer server(Dialogue());
        Outcome sent =
            Run(Store(lines, server.Port()),
                Post("number=1&mailaddress=a%40example.jp&regordel=reg&token=" + token), &server);
        ASSERT_EQ(sent.page, Page("regok")) << sent.log;
    }
    Outcome again =
        Run(Store(lines, 9),
            Post("number=1&mailaddress=b%40example.jp&regordel=reg&token=" + token), nullptr);
    EXPECT_EQ(again.page, Page("regng"));
    EXPECT_TRUE(Contains(again.log, "result=refused reason=token-used ")) << again.log;
}

// The honeypot is judged after every other rule: a GET that fills it is
// refused by postonly like any GET, and a filled one on a full client is
// refused by the client's limit. A decoy takes no place in the limits.
TEST_F(RequestFlowTable, TheHoneypotIsJudgedLast) {
    const std::string honeypot = "\"honeypotfield\"=\"website\"\r\n";
    {
        SCOPED_TRACE("a GET");
        Outcome outcome =
            Run(Store(honeypot + "\"postonly\"=dword:00000001\r\n", 9),
                Get("number=1&mailaddress=a%40example.jp&regordel=reg&website=x"), nullptr);
        EXPECT_EQ(outcome.page, Page("regng"));
        EXPECT_TRUE(Contains(outcome.log, "result=refused reason=postonly ")) << outcome.log;
    }
    {
        SCOPED_TRACE("an address that cannot be used");
        Outcome outcome =
            Run(Store(honeypot, 9), Post("number=1&mailaddress=a%40b%40c&regordel=reg&website=x"),
                nullptr);
        EXPECT_EQ(outcome.page, Page("regng"));
        EXPECT_TRUE(Contains(outcome.log, "result=refused reason=address ")) << outcome.log;
    }
    const std::string oneEach = "\"statedir\"=\"" + folder.PathOf("state") +
                                "\"\r\n\"clientlimit\"=dword:00000001\r\n" + honeypot;
    mkdir(folder.PathOf("state").c_str(), 0755);
    {
        SCOPED_TRACE("a decoy takes no place");
        Outcome decoy =
            Run(Store(oneEach, 9),
                Post("number=1&mailaddress=a%40example.jp&regordel=reg&website=x"), nullptr);
        EXPECT_EQ(decoy.page, Page("regok"));
        EXPECT_TRUE(Contains(decoy.log, "result=refused reason=honeypot ")) << decoy.log;
        ScriptedServer server(Dialogue());
        Outcome real = Run(Store(oneEach, server.Port()),
                           Post("number=1&mailaddress=a%40example.jp&regordel=reg"), &server);
        EXPECT_EQ(real.page, Page("regok")) << real.log;
        EXPECT_EQ(real.log, "");
    }
    {
        SCOPED_TRACE("a full client");
        Outcome outcome =
            Run(Store(oneEach, 9),
                Post("number=1&mailaddress=b%40example.jp&regordel=reg&website=x"), nullptr);
        EXPECT_EQ(outcome.page, Page("regng"));
        EXPECT_TRUE(Contains(outcome.log, "result=refused reason=client-limit ")) << outcome.log;
    }
}

// A list that checks origins or tokens refuses GET submissions unless it
// says postonly 0; a list with neither sends them as it always did.
TEST_F(RequestFlowTable, PostOnlyIsTheDefaultOfADefendedList) {
    const std::string origins = "\"allowedorigins\"=\"https://www.example.jp\"\r\n";
    const std::string secret = std::string("\"formsecret\"=\"") + kSecret + "\"\r\n";
    const char* get = "number=1&mailaddress=a%40example.jp&regordel=reg";
    for (const std::string& lines : {origins, secret}) {
        SCOPED_TRACE(lines);
        Outcome outcome = Run(Store(lines, 9), Get(get), nullptr);
        EXPECT_EQ(outcome.page, Page("regng"));
        EXPECT_TRUE(Contains(outcome.log, "result=refused reason=postonly ")) << outcome.log;
    }
    for (const std::string& lines : {std::string(), origins + "\"postonly\"=dword:00000000\r\n"}) {
        SCOPED_TRACE(lines);
        ScriptedServer server(Dialogue());
        Outcome outcome = Run(Store(lines, server.Port()), Get(get), &server);
        EXPECT_EQ(outcome.page, Page("regok")) << outcome.log;
    }
}

// State that cannot be counted: sent uncounted with a note by default,
// refused with reason state when the list fails closed.
TEST_F(RequestFlowTable, LimitsThatCannotCountFailOpenOrClosed) {
    const std::string state = folder.PathOf("state");
    mkdir(state.c_str(), 0755);
    ASSERT_EQ(mkfifo((state + "/list-1.state").c_str(), 0600), 0);
    const std::string lines = "\"statedir\"=\"" + state + "\"\r\n";
    {
        ScriptedServer server(Dialogue());
        Outcome open = Run(Store(lines, server.Port()), Post(kSubscribe), &server);
        EXPECT_EQ(open.page, Page("regok"));
        EXPECT_TRUE(Contains(open.log, "result=sent reason=accepted")) << open.log;
        EXPECT_TRUE(Contains(open.log, " limits=state-file-unopenable\n")) << open.log;
    }
    Outcome closed =
        Run(Store(lines + "\"limitsfailclosed\"=dword:00000001\r\n", 9), Post(kSubscribe), nullptr);
    EXPECT_EQ(closed.page, Page("regng"));
    EXPECT_TRUE(Contains(closed.log, "result=refused reason=state ")) << closed.log;
}

// The end of the message went out and no answer came: the server may have
// queued the mail, so its place stays taken and a retry is not mailed; a
// refusal of the message gives the place back.
TEST_F(RequestFlowTable, AnUnknownOutcomeKeepsItsPlace) {
    const std::string body = "number=1&mailaddress=c%40example.jp&regordel=reg";
    {
        ScriptedServer server(DialogueEndingWith({HangUp()}));
        Outcome lost = Run(Store(Limits(folder), server.Port()), Post(body), &server);
        EXPECT_EQ(lost.page, Page("regng"));
        EXPECT_TRUE(Contains(lost.log, "result=failed reason=message ")) << lost.log;
        // The file was built by this first request, too.
        EXPECT_TRUE(Contains(lost.log, " limits=state-file-rebuilt,outcome=unknown\n")) << lost.log;
    }
    Outcome retry = Run(Store(Limits(folder), 9), Post(body), nullptr);
    EXPECT_TRUE(Contains(retry.log, "result=refused reason=address-limit ")) << retry.log;

    const std::string other = "number=1&mailaddress=d%40example.jp&regordel=reg";
    {
        ScriptedServer server(
            DialogueEndingWith({Send("554 5.7.1 no\r\n"), AwaitLine(), Send("250 ok\r\n"),
                                AwaitLine(), Send("221 bye\r\n")}));
        Outcome refused = Run(Store(Limits(folder), server.Port()), Post(other), &server);
        EXPECT_TRUE(Contains(refused.log, "result=failed reason=message \"554 5.7.1 no\""))
            << refused.log;
        EXPECT_FALSE(Contains(refused.log, "limits=")) << refused.log;
    }
    ScriptedServer server(Dialogue());
    Outcome sent = Run(Store(Limits(folder), server.Port()), Post(other), &server);
    EXPECT_EQ(sent.page, Page("regok")) << sent.log;
}

// The limits' note has a field of its own, whatever the length of the
// server's reply before it.
TEST_F(RequestFlowTable, TheLimitsNoteSurvivesALongReply) {
    ScriptedServer server(Dialogue("450 4.7.1 " + std::string(400, 'r') + "\r\n"));
    Outcome outcome = Run(Store(Limits(folder), server.Port()), Post(kSubscribe), &server);
    EXPECT_TRUE(Contains(outcome.log, "result=failed reason=MAIL \"450 4.7.1 rrr")) << outcome.log;
    EXPECT_TRUE(Contains(outcome.log, " limits=state-file-rebuilt\n")) << outcome.log;
}

}  // namespace
