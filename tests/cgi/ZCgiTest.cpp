#include "cgi/ZCgi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

/// What a web server hands the program: variables and a body. Counts every
/// read, so a test sees how many bytes were taken from the input.
class FakeSource : public ZCgi::Source {
  public:
    std::map<std::string, std::string> variables;
    std::string input;
    size_t position = 0;
    int reads = 0;

    const char* GetVariable(const char* name) override {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    }
    int ReadByte() override {
        ++reads;
        if (position >= input.size()) {
            return EOF;
        }
        return static_cast<unsigned char>(input[position++]);
    }
};

/// Sends standard output to a temporary file while it lives; Text() ends the
/// capture and returns everything written.
class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        file = std::tmpfile();
        dup2(fileno(file), STDOUT_FILENO);
    }
    ~StdoutCapture() { Text(); }
    std::string Text() {
        if (file != nullptr) {
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            std::rewind(file);
            int c;
            while ((c = std::fgetc(file)) != EOF) {
                text += static_cast<char>(c);
            }
            std::fclose(file);
            file = nullptr;
        }
        return text;
    }

  private:
    int saved = -1;
    std::FILE* file = nullptr;
    std::string text;
};

using Fields = std::vector<ZCgi::Field>;

ZCgi::Field Value(const std::string& name, const std::string& value) {
    return ZCgi::Field{name, false, value};
}
ZCgi::Field Removed(const std::string& name) {
    return ZCgi::Field{name, true, ""};
}

std::string Describe(const Fields& fields) {
    std::string out;
    for (const ZCgi::Field& f : fields) {
        out += "[" + f.name + (f.removed ? " removed" : "=" + f.value) + "]";
    }
    return out;
}

struct Lookup {
    const char* name;
    bool found;
    std::string text;
};

struct RequestCase {
    const char* name;
    const char* method;  // null: REQUEST_METHOD not set
    const char* query;   // null: QUERY_STRING not set
    std::string body;    // standard input
    const char* length;  // null: CONTENT_LENGTH not set
    const char* cookie;  // null: HTTP_COOKIE not set
    std::map<std::string, std::string> environment;
    Fields fields;
    int reads;  // bytes asked of standard input, end-of-input answers included
    std::vector<Lookup> lookups;
};

const RequestCase kRequestCases[] = {
    {"get with three fields",
     "GET",
     "number=3&mailaddress=x%2By&regordel=reg",
     "",
     nullptr,
     nullptr,
     {},
     {Value("number", "3"), Value("mailaddress", "x+y"), Value("regordel", "reg")},
     0,
     {{"number", true, "3"}, {"mailaddress", true, "x+y"}, {"regordel", true, "reg"}}},
    {"space after & is skipped",
     "GET",
     "a=1& b=2",
     "",
     nullptr,
     nullptr,
     {},
     {Value("a", "1"), Value("b", "2")},
     0,
     {{"b", true, "2"}}},
    {"leading space belongs to the first name",
     "GET",
     " a=1",
     "",
     nullptr,
     nullptr,
     {},
     {Value(" a", "1")},
     0,
     {{"a", false, ""}, {" a", true, "1"}}},
    {"empty segments and trailing & change nothing",
     "GET",
     "a=1&&b=2&",
     "",
     nullptr,
     nullptr,
     {},
     {Value("a", "1"), Value("b", "2")},
     0,
     {}},
    {"empty value hides the environment",
     "GET",
     "x=1&x=",
     "",
     nullptr,
     nullptr,
     {{"x", "from server"}},
     {Removed("x")},
     0,
     {{"x", false, ""}}},
    {"segment without = is ignored",
     "GET",
     "flag&a=1&=v",
     "",
     nullptr,
     nullptr,
     {},
     {Value("a", "1")},
     0,
     {{"flag", false, ""}}},
    {"encoded = takes part in the split",
     "GET",
     "a%3Db=c",
     "",
     nullptr,
     nullptr,
     {},
     {Value("a", "b=c")},
     0,
     {{"a", true, "b=c"}}},
    {"value keeps later =", "GET", "a==b", "", nullptr, nullptr, {}, {Value("a", "=b")}, 0, {}},
    {"later value replaces, first spelling kept",
     "GET",
     "Number=3&NUMBER=4",
     "",
     nullptr,
     nullptr,
     {},
     {Value("Number", "4")},
     0,
     {{"number", true, "4"}}},
    {"value after a removal mark",
     "GET",
     "a=1&a=&A=2",
     "",
     nullptr,
     nullptr,
     {},
     {Value("a", "2")},
     0,
     {{"a", true, "2"}}},
    {"plus and percent escapes decoded",
     "GET",
     "m=a+b%41%4a",
     "",
     nullptr,
     nullptr,
     {},
     {Value("m", "a bAJ")},
     0,
     {}},
    {"Shift_JIS escapes",
     "GET",
     "n=%82%A0",
     "",
     nullptr,
     nullptr,
     {},
     {Value("n", "\x82\xA0")},
     0,
     {}},
    {"get without query string", "GET", nullptr, "", nullptr, nullptr, {}, {}, 0, {}},
    {"get body is not read", "GET", "a=1", "b=2", "3", nullptr, {}, {Value("a", "1")}, 0, {}},
    {"post body",
     "POST",
     nullptr,
     "number=1&mailaddress=a%40b&regordel=del",
     "39",
     nullptr,
     {},
     {Value("number", "1"), Value("mailaddress", "a@b"), Value("regordel", "del")},
     39,
     {{"mailaddress", true, "a@b"}}},
    {"post reads only the given length",
     "POST",
     nullptr,
     "a=1&b=2",
     "3",
     nullptr,
     {},
     {Value("a", "1")},
     3,
     {{"b", false, ""}}},
    {"post ignores the query string",
     "POST",
     "q=1",
     "a=1",
     "3",
     nullptr,
     {},
     {Value("a", "1")},
     3,
     {{"q", false, ""}}},
    {"post length 0", "POST", nullptr, "a=1", "0", nullptr, {}, {}, 0, {}},
    {"post length -5", "POST", nullptr, "a=1", "-5", nullptr, {}, {}, 0, {}},
    {"post length abc", "POST", nullptr, "a=1", "abc", nullptr, {}, {}, 0, {}},
    {"post length empty", "POST", nullptr, "a=1", "", nullptr, {}, {}, 0, {}},
    {"post length +0", "POST", nullptr, "a=1", " +0", nullptr, {}, {}, 0, {}},
    {"post without length", "POST", nullptr, "a=1", nullptr, nullptr, {}, {}, 0, {}},
    {"length with white space and sign",
     "POST",
     nullptr,
     "a=1&b=2x",
     " \t\n+7",
     nullptr,
     {},
     {Value("a", "1"), Value("b", "2")},
     7,
     {}},
    {"length digits end at another byte",
     "POST",
     nullptr,
     "a=1&b=2",
     "3abc",
     nullptr,
     {},
     {Value("a", "1")},
     3,
     {}},
    {"length with leading zeros",
     "POST",
     nullptr,
     "a=1",
     "0000000000000000003",
     nullptr,
     {},
     {Value("a", "1")},
     3,
     {}},
    // The decoder's bound stays CONTENT_LENGTH when the input ends early:
    // the LF that becomes CR LF still leaves room for the rest of the value.
    {"short body keeps the bound of the given length",
     "POST",
     nullptr,
     "a=x\ny",
     "10",
     nullptr,
     {},
     {Value("a", "x\r\ny")},
     6,
     {}},
    {"NUL in the body ends the text",
     "POST",
     nullptr,
     std::string("a=1\0b=2", 7),
     "7",
     nullptr,
     {},
     {Value("a", "1")},
     7,
     {}},
    {"lower-case post is no post", "post", "a=1", "b=2", "3", "c=3", {}, {Value("c", "3")}, 0, {}},
    {"head parses only cookies", "HEAD", "a=1", "b=2", "3", "c=3", {}, {Value("c", "3")}, 0, {}},
    {"no method parses only cookies",
     nullptr,
     "a=1",
     "b=2",
     "3",
     "c=3",
     {},
     {Value("c", "3")},
     0,
     {}},
    {"cookie replaces form field",
     "GET",
     "number=3",
     "",
     nullptr,
     " number=5; theme",
     {},
     {Value("number", "5")},
     0,
     {{"number", true, "5"}, {"theme", false, ""}}},
    {"cookie stored undecoded",
     "GET",
     nullptr,
     "",
     nullptr,
     "a=%41+b",
     {},
     {Value("a", "%41+b")},
     0,
     {{"a", true, "%41+b"}}},
    {"cookie trailing space kept",
     nullptr,
     nullptr,
     "",
     nullptr,
     "a=1 ;b=2",
     {},
     {Value("a", "1 "), Value("b", "2")},
     0,
     {{"a", true, "1 "}}},
    {"cookie with empty value removes",
     "GET",
     "a=1",
     "",
     nullptr,
     "a=",
     {{"a", "env"}},
     {Removed("a")},
     0,
     {{"a", false, ""}}},
    {"cookie with empty name and empty segments",
     nullptr,
     nullptr,
     "",
     nullptr,
     "=x;;  ; b=2;",
     {},
     {Value("b", "2")},
     0,
     {}},
    {"cookie after a post body", "POST", nullptr, "a=1", "3", "a=2", {}, {Value("a", "2")}, 3, {}},
    {"server variable found through the environment",
     "GET",
     "a=1",
     "",
     nullptr,
     nullptr,
     {{"SERVER_PORT", "8080"}},
     {Value("a", "1")},
     0,
     {{"SERVER_PORT", true, "8080"}}},
    {"environment names keep their case",
     "GET",
     "a=1",
     "",
     nullptr,
     nullptr,
     {{"SERVER_PORT", "8080"}},
     {Value("a", "1")},
     0,
     {{"server_port", false, ""}}},
    {"form field hides a server variable",
     "GET",
     "SERVER_PORT=1&QUERY_STRING=z",
     "",
     nullptr,
     nullptr,
     {{"SERVER_PORT", "8080"}},
     {Value("SERVER_PORT", "1"), Value("QUERY_STRING", "z")},
     0,
     {{"server_port", true, "1"}}},
    {"empty server variable is not found",
     nullptr,
     nullptr,
     "",
     nullptr,
     nullptr,
     {{"EMPTY", ""}},
     {},
     0,
     {{"EMPTY", false, ""}}},
};

TEST(ZCgiTest, RequestParsing) {
    for (const RequestCase& c : kRequestCases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        source.variables = c.environment;
        if (c.method != nullptr) {
            source.variables["REQUEST_METHOD"] = c.method;
        }
        if (c.query != nullptr) {
            source.variables["QUERY_STRING"] = c.query;
        }
        if (c.length != nullptr) {
            source.variables["CONTENT_LENGTH"] = c.length;
        }
        if (c.cookie != nullptr) {
            source.variables["HTTP_COOKIE"] = c.cookie;
        }
        source.input = c.body;
        StdoutCapture capture;
        {
            ZCgi cgi(source);
            EXPECT_EQ(Describe(cgi.fields), Describe(c.fields));
            EXPECT_EQ(source.reads, c.reads);
            EXPECT_EQ(cgi.headerKind, -1);
            EXPECT_STREQ(cgi.title, "");
            for (const Lookup& lookup : c.lookups) {
                SCOPED_TRACE(lookup.name);
                char buffer[64];
                std::memset(buffer, 'x', sizeof buffer);
                EXPECT_EQ(cgi.GetFormValue(lookup.name, buffer, sizeof buffer - 1), lookup.found);
                EXPECT_EQ(std::string(buffer), lookup.text);
            }
            // Captured values never change when fields are stored.
            EXPECT_EQ(cgi.queryString.has_value(), c.query != nullptr);
            if (c.query != nullptr) {
                EXPECT_EQ(*cgi.queryString, c.query);
            }
        }
        EXPECT_EQ(capture.Text(), "");  // parsing and destruction write nothing
    }
}

// The body ends where the input ends: missing bytes are not made up.
TEST(ZCgiTest, ShortBodyEndsAtEndOfInput) {
    FakeSource source;
    source.variables = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "10"}};
    source.input = "a=1&b=2";
    ZCgi cgi(source);
    EXPECT_EQ(Describe(cgi.fields), Describe({Value("a", "1"), Value("b", "2")}));
    EXPECT_EQ(source.reads, 8);  // seven bytes and the end of input, nothing after it
}

// The body is read one byte at a time and never beyond CONTENT_LENGTH, at
// the limit of 1 MiB; one byte more, or a length no 32-bit integer holds,
// reads nothing at all.
TEST(ZCgiTest, ContentLengthLimits) {
    struct Row {
        const char* length;
        int reads;
        size_t fieldCount;
    };
    const std::string value(ZCgi::kMaxContentLength - 2, 'v');
    const std::string body = "a=" + value + "&b=2";  // longer than the limit
    const Row rows[] = {
        {"1048576", 1048576, 1},
        {"1048577", 0, 0},
        {"2147483647", 0, 0},
        {"2147483648", 0, 0},
        {"4294967299", 0, 0},  // wraps to 3 in 32 bits
        {"99999999999999999999999999", 0, 0},
        {"-2147483648", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        FakeSource source;
        source.variables = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", row.length}};
        source.input = body;
        ZCgi cgi(source);
        EXPECT_EQ(source.reads, row.reads);
        ASSERT_EQ(cgi.fields.size(), row.fieldCount);
        if (row.fieldCount == 1) {
            EXPECT_EQ(cgi.fields[0].name, "a");
            EXPECT_FALSE(cgi.fields[0].removed);
            EXPECT_FALSE(cgi.fields[0].value.empty());
        }
    }
}

TEST(ZCgiTest, CapturesTheTwentyVariables) {
    const char* const names[] = {
        "SERVER_SOFTWARE", "SERVER_NAME",    "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "SERVER_PORT",
        "REQUEST_METHOD",  "PATH_INFO",      "PATH_TRANSLATED",   "SCRIPT_NAME",     "QUERY_STRING",
        "REMOTE_HOST",     "REMOTE_ADDR",    "AUTH_TYPE",         "REMOTE_USER",     "REMOTE_IDENT",
        "CONTENT_TYPE",    "CONTENT_LENGTH", "HTTP_ACCEPT",       "HTTP_USER_AGENT", "HTTP_COOKIE",
    };
    FakeSource source;
    for (const char* name : names) {
        source.variables[name] = std::string("v-") + name;
    }
    ZCgi cgi(source);
    const std::optional<std::string>* captured[] = {
        &cgi.serverSoftware, &cgi.serverName,    &cgi.gatewayInterface, &cgi.serverProtocol,
        &cgi.serverPort,     &cgi.requestMethod, &cgi.pathInfo,         &cgi.pathTranslated,
        &cgi.scriptName,     &cgi.queryString,   &cgi.remoteHost,       &cgi.remoteAddr,
        &cgi.authType,       &cgi.remoteUser,    &cgi.remoteIdent,      &cgi.contentType,
        &cgi.contentLength,  &cgi.httpAccept,    &cgi.httpUserAgent,    &cgi.httpCookie,
    };
    for (size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(captured[i]->has_value());
        EXPECT_EQ(**captured[i], std::string("v-") + names[i]);
    }

    FakeSource empty;
    empty.variables = {{"SERVER_NAME", ""}};
    ZCgi none(empty);
    for (const auto* value : {&none.serverSoftware, &none.requestMethod, &none.httpCookie}) {
        EXPECT_FALSE(value->has_value());
    }
    ASSERT_TRUE(none.serverName.has_value());  // set but empty is present
    EXPECT_EQ(*none.serverName, "");
}

TEST(ZCgiTest, CapturedValuesAreCopies) {
    FakeSource source;
    source.variables = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1"}};
    ZCgi cgi(source);
    source.variables["QUERY_STRING"] = "changed";
    EXPECT_EQ(*cgi.queryString, "a=1");
}

TEST(ZCgiTest, GetFormValueSizes) {
    FakeSource source;
    source.variables = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "v=abcdef&l=a%0D%0Ab"}};
    ZCgi cgi(source);
    struct Row {
        const char* name;
        int32_t size;
        bool result;
        std::string text;
    };
    const Row rows[] = {
        {"v", 10, true, "abcdef"},
        {"v", 3, true, "abc"},  // cut at size, still not empty
        {"v", 0, false, ""},
        {"l", 10, true, "a\r\nb"},  // the decoder rewrites line ends as CR LF
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << " size " << row.size);
        // Exactly size + 1 bytes on the heap, so ASan sees any overrun.
        std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(row.size) + 1]);
        EXPECT_EQ(cgi.GetFormValue(row.name, buffer.get(), row.size), row.result);
        EXPECT_EQ(std::string(buffer.get()), row.text);
    }
    char untouched[4] = "xyz";
    EXPECT_FALSE(cgi.GetFormValue("v", untouched, -1));
    EXPECT_STREQ(untouched, "xyz");
}

struct HeaderCall {
    int32_t kind;
    const char* title;
    int32_t length;
};

struct HeaderCase {
    const char* name;
    std::vector<HeaderCall> calls;
    std::string output;  // everything written, destruction included
    int32_t headerKind;  // after the calls
    std::string title;   // the title field after the calls
};

const HeaderCase kHeaderCases[] = {
    {"no header writes nothing", {}, "", -1, ""},
    {"html page with title",
     {{0, "<title>T</title>", 0}},
     "Content-type: text/html\n\n<title>T</title>\n<html><body>\n</body></html>\n",
     0,
     "<title>T</title>"},
    {"html page without title",
     {{0, nullptr, 0}},
     "Content-type: text/html\n\n<html><body>\n</body></html>\n",
     0,
     ""},
    {"html", {{1, "t", 0}}, "Content-type: text/html\n\n", 1, "t"},
    {"gif", {{2, nullptr, 1234}}, "Content-type: image/gif\nContent-length: 1234\n\n", 2, ""},
    {"jpeg with negative length",
     {{3, nullptr, -7}},
     "Content-type: image/jpeg\nContent-length: -7\n\n",
     3,
     ""},
    {"unknown kind", {{7, "t", 0}}, "", 7, "t"},
    {"negative kind", {{-1, nullptr, 0}}, "", -1, ""},
    {"second header follows the first; only the last kind closes",
     {{0, "A", 0}, {1, nullptr, 0}},
     "Content-type: text/html\n\nA\n<html><body>\nContent-type: text/html\n\n",
     1,
     "A"},
    {"page after another kind closes",
     {{2, "A", 5}, {0, nullptr, 0}},
     "Content-type: image/gif\nContent-length: 5\n\nContent-type: text/html\n\n<html><body>\n"
     "</body></html>\n",
     0,
     "A"},
    {"title with format characters is written as text",
     {{0, "100%s %d", 0}},
     "Content-type: text/html\n\n100%s %d\n<html><body>\n</body></html>\n",
     0,
     "100%s %d"},
};

TEST(ZCgiTest, PrintHeaderBytes) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        StdoutCapture capture;
        int32_t kind = 0;
        std::string title;
        {
            ZCgi cgi(source);
            for (const HeaderCall& call : c.calls) {
                cgi.PrintHeader(call.kind, call.title, call.length);
            }
            kind = cgi.headerKind;
            title = cgi.title;
        }
        EXPECT_EQ(capture.Text(), c.output);
        EXPECT_EQ(kind, c.headerKind);
        EXPECT_EQ(title, c.title);
    }
}

TEST(ZCgiTest, LongTitleIsCutTo1023Bytes) {
    const std::string longTitle(2000, 'T');
    const std::string kept(1023, 'T');
    FakeSource source;
    StdoutCapture capture;
    {
        ZCgi cgi(source);
        cgi.PrintHeader(HeaderHtmlPage, longTitle.c_str(), 0);
        EXPECT_EQ(std::string(cgi.title), kept);
    }
    EXPECT_EQ(capture.Text(),
              "Content-type: text/html\n\n" + kept + "\n<html><body>\n</body></html>\n");
}

TEST(ZCgiTest, CopyToken) {
    struct Row {
        const char* source;
        const char* delimiters;
        const char* token;
        size_t stop;
    };
    const Row rows[] = {
        {"a=1&b=2", "&", "a=1", 3}, {"a=1", "&", "a=1", 3},  {"", "&", "", 0},
        {"&b", "&", "", 0},         {"x;y&z", ";&", "x", 1}, {"abc", "", "abc", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        char destination[16];
        std::memset(destination, 'x', sizeof destination);
        const char* stop = ZCgi::CopyToken(row.source, destination, row.delimiters);
        EXPECT_STREQ(destination, row.token);
        EXPECT_EQ(static_cast<size_t>(stop - row.source), row.stop);
    }
}

TEST(ZCgiTest, SkipSpacesSkipsOnlySpaces) {
    struct Row {
        const char* text;
        size_t skipped;
    };
    const Row rows[] = {{"", 0}, {"a", 0}, {"   a", 3}, {"  ", 2}, {"\ta", 0}, {" \t a", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(static_cast<size_t>(ZCgi::SkipSpaces(row.text) - row.text), row.skipped);
    }
}

}  // namespace
