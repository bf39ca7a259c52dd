#include "cgi/ZCgi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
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

    // Null means the variable is not set; a set but empty one gives a pointer to "". The pointer
    // refers to the string inside the map, so it holds only until that entry is changed or erased.
    const char* GetVariable(const char* name) override {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    }
    int ReadByte() override {
        // Counted before the end check, so an end-of-input answer is a read too: a five-byte body
        // with CONTENT_LENGTH 10 gives 6 reads.
        ++reads;
        if (position >= input.size()) {
            return EOF;
        }
        // Without the cast, a byte of 0xFF would become -1 where char is signed and look like EOF;
        // 0x82 must arrive as 130.
        return static_cast<unsigned char>(input[position++]);
    }
};

/// Sends standard output to a temporary file while it lives; Text() ends the
/// capture and returns everything written.
class StdoutCapture {
  public:
    StdoutCapture() {
        // Output buffered before the capture must go out now, or it would be flushed into the
        // temporary file and counted as the test's own.
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        file = std::tmpfile();
        // The redirection works on the descriptor, so stdout keeps its FILE object and the
        // duplicate in saved is the way back to the old target.
        dup2(fileno(file), STDOUT_FILENO);
    }
    // Restores standard output even when a failed ASSERT leaves the test before Text() is called.
    ~StdoutCapture() { Text(); }
    std::string Text() {
        // A non-null file means the capture is still running. After the first call it is null, so
        // a second call, such as the one from the destructor, just returns the text already
        // collected.
        if (file != nullptr) {
            // The flush has to come before standard output is restored; otherwise bytes still in
            // the buffer would go to the old target and be absent from the text.
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            // Descriptor 1 shared its file offset with this file, so the position stands after the
            // last byte written and must go back to the start.
            std::rewind(file);
            // An int keeps EOF distinct from a data byte of 0xFF.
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

// Builds an expected entry that holds a value. The braces fill Field by position, so they depend
// on its member order of name, removed mark and value.
ZCgi::Field Value(const std::string& name, const std::string& value) {
    return ZCgi::Field{name, false, value};
}
// Builds an expected entry that was stored with an empty value: it keeps its name and its place in
// the table, but lookups must not find it.
ZCgi::Field Removed(const std::string& name) {
    return ZCgi::Field{name, true, ""};
}

// Turns a field list into one string, so that a single comparison covers order, spelling, values
// and marks, and a failure prints both tables. Value("a", "1") followed by Removed("x") gives
// "[a=1][x removed]"; an unmarked entry with an empty value would give "[x=]" and so differ from a
// removed one.
std::string Describe(const Fields& fields) {
    std::string out;
    for (const ZCgi::Field& f : fields) {
        out += "[" + f.name + (f.removed ? " removed" : "=" + f.value) + "]";
    }
    return out;
}

// One expected GetFormValue result. The text is compared when found is false as well, because a
// miss must leave an empty string in the buffer.
struct Lookup {
    const char* name;
    bool found;
    std::string text;
};

/// One request and what ZCgi makes of it. A row names only what it sets:
/// every variable is unset, the input empty, no field is stored, nothing is
/// read and nothing looked up unless the row says so.
struct RequestCase {
    // The setters return the same object, so a row is built as one chain and then copied into the
    // table. Names and variable values are kept as bare pointers, so they must outlive the table,
    // as string literals do.
    explicit RequestCase(const char* caseName) : name(caseName) {}

    /// REQUEST_METHOD GET with the given QUERY_STRING.
    RequestCase& Get(const char* queryString) { return Method("GET").Query(queryString); }
    /// REQUEST_METHOD POST with the given input and CONTENT_LENGTH.
    RequestCase& Post(std::string input, const char* contentLength) {
        return Method("POST").Body(std::move(input)).Length(contentLength);
    }
    RequestCase& Method(const char* value) { return Set(&method, value); }
    RequestCase& Query(const char* value) { return Set(&query, value); }
    RequestCase& Body(std::string input) {
        body = std::move(input);
        return *this;
    }
    RequestCase& Length(const char* value) { return Set(&length, value); }
    RequestCase& Cookie(const char* value) { return Set(&cookie, value); }
    RequestCase& Type(const char* value) { return Set(&type, value); }
    /// The body could not be read (bodyUnreadable).
    RequestCase& Unreadable() {
        unreadable = true;
        return *this;
    }
    RequestCase& Env(const std::string& variable, const std::string& value) {
        environment[variable] = value;
        return *this;
    }
    /// The fields stored, in order.
    RequestCase& Gives(Fields stored) {
        fields = std::move(stored);
        return *this;
    }
    /// The cookies kept, in order.
    RequestCase& KeepsCookies(Fields kept) {
        cookies = std::move(kept);
        return *this;
    }
    /// Bytes asked of standard input, end-of-input answers included.
    RequestCase& Reads(int count) {
        reads = count;
        return *this;
    }
    /// GetFormValue(lookup) finds text.
    RequestCase& Finds(const char* lookup, const std::string& text) {
        lookups.push_back({lookup, true, text});
        return *this;
    }
    /// GetFormValue(lookup) finds nothing and leaves an empty text.
    RequestCase& Misses(const char* lookup) {
        lookups.push_back({lookup, false, ""});
        return *this;
    }

    const char* name;
    const char* method = nullptr;  // null: REQUEST_METHOD not set
    const char* query = nullptr;   // null: QUERY_STRING not set
    std::string body;              // standard input
    const char* length = nullptr;  // null: CONTENT_LENGTH not set
    const char* cookie = nullptr;  // null: HTTP_COOKIE not set
    const char* type = nullptr;    // null: CONTENT_TYPE not set
    bool unreadable = false;
    std::map<std::string, std::string> environment;
    Fields fields;
    Fields cookies;
    int reads = 0;
    std::vector<Lookup> lookups;

  private:
    // Takes the address of the member to set, so the four variable setters share one body and
    // still chain.
    RequestCase& Set(const char** field, const char* value) {
        *field = value;
        return *this;
    }
};

// A multipart body with a field of each kind: ASCII with bytes URL
// encoding would change, Shift_JIS, EUC-JP (converted to Shift_JIS), a bare
// LF (made CR LF), an empty field (a removal mark), a file (passed over).
constexpr char kMultipartBody[] =
    "--B\r\nContent-Disposition: form-data; name=\"number\"\r\n\r\n2\r\n"
    "--B\r\nContent-Disposition: form-data; name=\"mailaddress\"\r\n\r\na+b%40c\r\n"
    "--B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n\x82\xA0\r\n"
    "--B\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\xA4\xA2\xA4\xA4\r\n"
    "--B\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nx\ny\r\n"
    "--B\r\nContent-Disposition: form-data; name=\"gone\"\r\n\r\n\r\n"
    "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n\r\nfile\r\n"
    "--B--\r\n";
const std::string kMultipartLengthText = std::to_string(sizeof kMultipartBody - 1);
const char* const kMultipartLength = kMultipartLengthText.c_str();

const RequestCase kRequestCases[] = {
    RequestCase("get with three fields")
        .Get("number=3&mailaddress=x%2By&regordel=reg")
        .Gives({Value("number", "3"), Value("mailaddress", "x+y"), Value("regordel", "reg")})
        .Finds("number", "3")
        .Finds("mailaddress", "x+y")
        .Finds("regordel", "reg"),
    RequestCase("space after & is skipped")
        .Get("a=1& b=2")
        .Gives({Value("a", "1"), Value("b", "2")})
        .Finds("b", "2"),
    RequestCase("leading space belongs to the first name")
        .Get(" a=1")
        .Gives({Value(" a", "1")})
        .Misses("a")
        .Finds(" a", "1"),
    RequestCase("empty segments and trailing & change nothing")
        .Get("a=1&&b=2&")
        .Gives({Value("a", "1"), Value("b", "2")}),
    RequestCase("empty value hides the environment")
        .Get("x=1&x=")
        .Env("x", "from server")
        .Gives({Removed("x")})
        .Misses("x"),
    RequestCase("segment without = is ignored")
        .Get("flag&a=1&=v")
        .Gives({Value("a", "1")})
        .Misses("flag"),
    RequestCase("encoded = takes part in the split")
        .Get("a%3Db=c")
        .Gives({Value("a", "b=c")})
        .Finds("a", "b=c"),
    RequestCase("value keeps later =").Get("a==b").Gives({Value("a", "=b")}),
    RequestCase("later value replaces, first spelling kept")
        .Get("Number=3&NUMBER=4")
        .Gives({Value("Number", "4")})
        .Finds("number", "4"),
    RequestCase("value after a removal mark")
        .Get("a=1&a=&A=2")
        .Gives({Value("a", "2")})
        .Finds("a", "2"),
    RequestCase("plus and percent escapes decoded").Get("m=a+b%41%4a").Gives({Value("m", "a bAJ")}),
    RequestCase("Shift_JIS escapes").Get("n=%82%A0").Gives({Value("n", "\x82\xA0")}),
    RequestCase("get without query string").Method("GET"),
    RequestCase("get body is not read").Get("a=1").Body("b=2").Length("3").Gives({Value("a", "1")}),
    RequestCase("post body")
        .Post("number=1&mailaddress=a%40b&regordel=del", "39")
        .Gives({Value("number", "1"), Value("mailaddress", "a@b"), Value("regordel", "del")})
        .Reads(39)
        .Finds("mailaddress", "a@b"),
    RequestCase("post reads only the given length")
        .Post("a=1&b=2", "3")
        .Gives({Value("a", "1")})
        .Reads(3)
        .Misses("b"),
    RequestCase("post ignores the query string")
        .Post("a=1", "3")
        .Query("q=1")
        .Gives({Value("a", "1")})
        .Reads(3)
        .Misses("q"),
    RequestCase("post length 0").Post("a=1", "0"),
    RequestCase("post length -5").Post("a=1", "-5"),
    RequestCase("post length abc").Post("a=1", "abc"),
    RequestCase("post length empty").Post("a=1", ""),
    RequestCase("post length +0").Post("a=1", " +0"),
    RequestCase("post without length").Post("a=1", nullptr),
    RequestCase("length with white space and sign")
        .Post("a=1&b=2x", " \t\n+7")
        .Gives({Value("a", "1"), Value("b", "2")})
        .Reads(7),
    RequestCase("length digits end at another byte")
        .Post("a=1&b=2", "3abc")
        .Gives({Value("a", "1")})
        .Reads(3),
    RequestCase("length with leading zeros")
        .Post("a=1", "0000000000000000003")
        .Gives({Value("a", "1")})
        .Reads(3),
    // The decoder's bound stays CONTENT_LENGTH when the input ends early:
    // the LF that becomes CR LF still leaves room for the rest of the value.
    RequestCase("short body keeps the bound of the given length")
        .Post("a=x\ny", "10")
        .Gives({Value("a", "x\r\ny")})
        .Reads(6),
    RequestCase("NUL in the body ends the text")
        .Post(std::string("a=1\0b=2", 7), "7")
        .Gives({Value("a", "1")})
        .Reads(7),
    RequestCase("lower-case post is no post")
        .Method("post")
        .Query("a=1")
        .Body("b=2")
        .Length("3")
        .Cookie("c=3")
        .KeepsCookies({Value("c", "3")})
        .Misses("c"),
    RequestCase("head parses only cookies")
        .Method("HEAD")
        .Query("a=1")
        .Body("b=2")
        .Length("3")
        .Cookie("c=3")
        .KeepsCookies({Value("c", "3")}),
    RequestCase("no method parses only cookies")
        .Query("a=1")
        .Body("b=2")
        .Length("3")
        .Cookie("c=3")
        .KeepsCookies({Value("c", "3")}),
    // A page on any host that may set cookies for this one (a sibling
    // subdomain with Domain=example.jp) must not fill in the visitor's form.
    RequestCase("a cookie never replaces a form field")
        .Get("number=3&regordel=reg&token=1.x")
        .Cookie(" number=5; theme; regordel=del; token=forged")
        .Gives({Value("number", "3"), Value("regordel", "reg"), Value("token", "1.x")})
        .KeepsCookies({Value("number", "5"), Value("regordel", "del"), Value("token", "forged")})
        .Finds("number", "3")
        .Finds("regordel", "reg")
        .Finds("token", "1.x")
        .Misses("theme"),
    RequestCase("a cookie never supplies a missing form field")
        .Get("number=1")
        .Cookie("mailaddress=victim@example.net; website=http://x")
        .Gives({Value("number", "1")})
        .KeepsCookies({Value("mailaddress", "victim@example.net"), Value("website", "http://x")})
        .Misses("mailaddress")
        .Misses("website"),
    RequestCase("a cookie never hides a server variable")
        .Cookie("SERVER_PORT=; REMOTE_ADDR=6.6.6.6")
        .Env("SERVER_PORT", "8080")
        .Env("REMOTE_ADDR", "192.0.2.1")
        .KeepsCookies({Removed("SERVER_PORT"), Value("REMOTE_ADDR", "6.6.6.6")})
        .Finds("SERVER_PORT", "8080")
        .Finds("REMOTE_ADDR", "192.0.2.1"),
    RequestCase("cookie kept undecoded")
        .Method("GET")
        .Cookie("a=%41+b")
        .KeepsCookies({Value("a", "%41+b")}),
    RequestCase("cookie trailing space kept")
        .Cookie("a=1 ;b=2")
        .KeepsCookies({Value("a", "1 "), Value("b", "2")}),
    RequestCase("cookie with empty value is a removal mark among the cookies only")
        .Get("a=1")
        .Cookie("a=")
        .Gives({Value("a", "1")})
        .KeepsCookies({Removed("a")})
        .Finds("a", "1"),
    RequestCase("cookie with empty name and empty segments")
        .Cookie("=x;;  ; b=2;")
        .KeepsCookies({Value("b", "2")}),
    RequestCase("cookies of one name are kept in the order they came")
        .Post("a=1", "3")
        .Cookie("a=2; A=3")
        .Gives({Value("a", "1")})
        .KeepsCookies({Value("a", "2"), Value("A", "3")})
        .Reads(3)
        .Finds("a", "1"),
    RequestCase("server variable found through the environment")
        .Get("a=1")
        .Env("SERVER_PORT", "8080")
        .Gives({Value("a", "1")})
        .Finds("SERVER_PORT", "8080"),
    RequestCase("environment names keep their case")
        .Get("a=1")
        .Env("SERVER_PORT", "8080")
        .Gives({Value("a", "1")})
        .Misses("server_port"),
    RequestCase("form field hides a server variable")
        .Get("SERVER_PORT=1&QUERY_STRING=z")
        .Env("SERVER_PORT", "8080")
        .Gives({Value("SERVER_PORT", "1"), Value("QUERY_STRING", "z")})
        .Finds("server_port", "1"),
    RequestCase("empty server variable is not found").Env("EMPTY", "").Misses("EMPTY"),

    // multipart/form-data: the fields a script's FormData sends, each
    // decoded as a URL-encoded field is, except for the URL decoding.
    RequestCase("multipart fields")
        .Type("multipart/form-data; boundary=B")
        .Post(kMultipartBody, kMultipartLength)
        .Cookie("c=3")
        .Env("gone", "from server")
        .Gives({Value("number", "2"), Value("mailaddress", "a+b%40c"), Value("n", "\x82\xA0"),
                Value("e", "\x82\xA0\x82\xA2"), Value("t", "x\r\ny"), Removed("gone")})
        .KeepsCookies({Value("c", "3")})
        .Reads(static_cast<int>(sizeof kMultipartBody - 1))
        .Finds("mailaddress", "a+b%40c")
        .Misses("f")
        .Misses("gone"),
    RequestCase("malformed multipart stores none of its fields")
        .Type("multipart/form-data; boundary=B")
        .Post("--B\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n", "48")
        .Cookie("c=3")
        .KeepsCookies({Value("c", "3")})
        .Reads(48)
        .Unreadable()
        .Misses("a"),
    RequestCase("multipart without a boundary is malformed")
        .Type("multipart/form-data")
        .Post("a=1", "3")
        .Reads(3)
        .Unreadable(),
    RequestCase("another type is read as URL-encoded")
        .Type("text/plain")
        .Post("a=1", "3")
        .Gives({Value("a", "1")})
        .Reads(3),
    RequestCase("multipart type on a get reads the query")
        .Type("multipart/form-data; boundary=B")
        .Get("a=1")
        .Gives({Value("a", "1")}),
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
        if (c.type != nullptr) {
            source.variables["CONTENT_TYPE"] = c.type;
        }
        source.input = c.body;
        StdoutCapture capture;
        {
            ZCgi cgi(source);
            EXPECT_EQ(Describe(cgi.fields), Describe(c.fields));
            EXPECT_EQ(Describe(cgi.cookies), Describe(c.cookies));
            EXPECT_EQ(source.reads, c.reads);
            EXPECT_EQ(cgi.bodyUnreadable, c.unreadable);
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

// The body is read up to CONTENT_LENGTH and never beyond it, at the limit of
// 1 MiB; one byte more, or a length no integer holds, is too large: the body
// is read to its length or the end of input and dropped, so no field is
// stored and the request tells why.
TEST(ZCgiTest, ContentLengthLimits) {
    struct Row {
        const char* length;
        int reads;
        size_t fieldCount;
        ZCgi::BodyFault fault;
    };
    const std::string value(ZCgi::kMaxContentLength - 2, 'v');
    const std::string body = "a=" + value + "&b=2";            // longer than the limit
    const int wholeInput = static_cast<int>(body.size()) + 1;  // and the end of input
    const Row rows[] = {
        {"1048576", 1048576, 1, ZCgi::BodyFault::None},
        {"1048577", 1048577, 0, ZCgi::BodyFault::TooLarge},
        {"2147483647", wholeInput, 0, ZCgi::BodyFault::TooLarge},
        {"2147483648", wholeInput, 0, ZCgi::BodyFault::TooLarge},
        {"4294967299", wholeInput, 0, ZCgi::BodyFault::TooLarge},  // not 3, as 32 bits wrap it
        {"99999999999999999999999999", wholeInput, 0, ZCgi::BodyFault::TooLarge},
        {"-2147483648", 0, 0, ZCgi::BodyFault::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        FakeSource source;
        source.variables = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", row.length}};
        source.input = body;
        ZCgi cgi(source);
        EXPECT_EQ(source.reads, row.reads);
        EXPECT_EQ(cgi.bodyFault, row.fault);
        ASSERT_EQ(cgi.fields.size(), row.fieldCount);
        if (row.fieldCount == 1) {
            EXPECT_EQ(cgi.fields[0].name, "a");
            EXPECT_FALSE(cgi.fields[0].removed);
            EXPECT_FALSE(cgi.fields[0].value.empty());
        }
    }
}

/// A body that stops coming: the first bytes arrive, then the source runs
/// out of time (or its read fails) before the rest.
class StallingSource : public FakeSource {
  public:
    size_t arriving = 0;  // bytes that come before the stall
    BodyRead stall = BodyRead::TimedOut;
    int64_t deadline = 0;  // the deadline of the last read

    BodyRead ReadBody(char* buffer, size_t length, int64_t until, size_t* count) override {
        deadline = until;
        *count = 0;
        if (position >= arriving) {
            return stall;
        }
        *count = std::min(length, arriving - position);
        std::memcpy(buffer, input.data() + position, *count);
        position += *count;
        return BodyRead::Bytes;
    }
};

// A body that has not arrived whole in time is not used at all: no field of
// its first part is stored, whatever the part holds, and the request tells
// why. The same holds for a body too large to use that stalls while it is
// dropped. Every read of one body shares one deadline.
TEST(ZCgiTest, BodyNotArrivedInTimeGivesNoField) {
    struct Row {
        const char* name;
        const char* length;
        size_t arriving;
        ZCgi::Source::BodyRead stall;
        ZCgi::BodyFault fault;
    };
    const std::string body = "number=1&mailaddress=a%40b&regordel=reg";
    const Row rows[] = {
        {"stalls after whole fields", "39", 26, ZCgi::Source::BodyRead::TimedOut,
         ZCgi::BodyFault::TimedOut},
        {"stalls before any byte", "39", 0, ZCgi::Source::BodyRead::TimedOut,
         ZCgi::BodyFault::TimedOut},
        {"stalls one byte short", "39", 38, ZCgi::Source::BodyRead::TimedOut,
         ZCgi::BodyFault::TimedOut},
        {"read fails midway", "39", 9, ZCgi::Source::BodyRead::Failed, ZCgi::BodyFault::Failed},
        {"too large, stalls while dropped", "2000000", 20, ZCgi::Source::BodyRead::TimedOut,
         ZCgi::BodyFault::TooLarge},
        {"arrives whole", "39", 39, ZCgi::Source::BodyRead::TimedOut, ZCgi::BodyFault::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StallingSource source;
        source.variables = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", row.length}};
        source.input = body;
        source.arriving = row.arriving;
        source.stall = row.stall;
        ZCgi cgi(source);
        EXPECT_EQ(cgi.bodyFault, row.fault);
        EXPECT_EQ(cgi.fields.size(), row.fault == ZCgi::BodyFault::None ? 3u : 0u);
        char buffer[16];
        EXPECT_EQ(cgi.GetFormValue("number", buffer, sizeof buffer - 1),
                  row.fault == ZCgi::BodyFault::None);
        EXPECT_GT(source.deadline, 0);
    }
}

TEST(ZCgiTest, CapturesTheTwentyVariables) {
    // Runs in parallel with the captured array below: entry i of one names the variable held by
    // entry i of the other. A change to either list needs the same change in the other and in the
    // loop's count of 20.
    const char* const names[] = {
        "SERVER_SOFTWARE", "SERVER_NAME",    "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "SERVER_PORT",
        "REQUEST_METHOD",  "PATH_INFO",      "PATH_TRANSLATED",   "SCRIPT_NAME",     "QUERY_STRING",
        "REMOTE_HOST",     "REMOTE_ADDR",    "AUTH_TYPE",         "REMOTE_USER",     "REMOTE_IDENT",
        "CONTENT_TYPE",    "CONTENT_LENGTH", "HTTP_ACCEPT",       "HTTP_USER_AGENT", "HTTP_COOKIE",
    };
    FakeSource source;
    for (const char* name : names) {
        // Each value contains its variable's name, so two members filled from each other's
        // variables would fail. "v-REQUEST_METHOD" is neither GET nor POST and "v-HTTP_COOKIE" has
        // no "=", so these values give the parser nothing to store.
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
        // Must hold before the optional is dereferenced on the next line.
        ASSERT_TRUE(captured[i]->has_value());
        EXPECT_EQ(**captured[i], std::string("v-") + names[i]);
    }

    // An unset variable must leave its optional empty, while one set to "" must give an optional
    // that holds an empty string.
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
    // Overwrites the very string that GetVariable handed out a pointer to, so a context that had
    // kept the pointer would now show the new text.
    source.variables["QUERY_STRING"] = "changed";
    EXPECT_EQ(*cgi.queryString, "a=1");
}

// Shows that size is the number of text bytes and the buffer needs one more for the terminator.
// With "abcdef", size 3 gives "abc" and true, size 0 gives an empty string and false, and a
// negative size gives false without writing.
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
    // Holds known text to prove that a negative size leaves the buffer alone, where size 0 would
    // write a terminator.
    char untouched[4] = "xyz";
    EXPECT_FALSE(cgi.GetFormValue("v", untouched, -1));
    EXPECT_STREQ(untouched, "xyz");
}

/// The field table's rules written as plainly as they can be: a list of
/// entries searched from the front, names compared with A-Z folded to a-z
/// and every other byte as it is.
class ReferenceTable {
  public:
    // Applies one "name=value" segment that is already decoded and split off. "Ab=1" followed by
    // "aB=" leaves a single entry spelled "Ab", with the removal mark set and an empty value.
    void Store(const std::string& segment) {
        const size_t equals = segment.find('=');
        // Segments with no "=" or with nothing before it store nothing; the random requests
        // contain both kinds.
        if (equals == std::string::npos || equals == 0) {
            return;
        }
        const std::string name = segment.substr(0, equals);
        const std::string value = segment.substr(equals + 1);
        ZCgi::Field* field = Find(name);
        if (field == nullptr) {
            // A new name goes to the end in its first spelling. The append may move the whole
            // vector, so the pointer is taken from back() afterwards and earlier Field pointers no
            // longer hold.
            fields.push_back(Value(name, ""));
            field = &fields.back();
        }
        // Mark and value are set together on every store, so a value after a removal clears the
        // mark and a removal clears the old value.
        field->removed = value.empty();
        field->value = value;
    }
    // Returns the entry or null. Store appends a name only when this search fails, so at most one
    // entry can match. The pointer holds until the next append.
    ZCgi::Field* Find(const std::string& name) {
        for (ZCgi::Field& field : fields) {
            if (SameName(field.name, name)) {
                return &field;
            }
        }
        return nullptr;
    }
    Fields fields;

  private:
    static bool SameName(const std::string& a, const std::string& b) {
        // Equal sizes are needed before the loop, which indexes both strings by the length of the
        // first.
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (Lower(a[i]) != Lower(b[i])) {
                return false;
            }
        }
        return true;
    }
    // Folds by plain range, independent of locale: 'A' (65) becomes 'a' (97), while '@' and '`',
    // also 32 apart, stay different. Bytes above 0x7F fall outside the range whether char is
    // signed or not.
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
};

/// One random request for the differential test: form fields and cookies
/// over a small pool of names, each written in a random spelling.
struct RandomRequest {
    // The base names that segments, environment entries and lookups are spelled from. The two
    // segment lists keep the order in which they are sent, with form fields applied before
    // cookies.
    std::vector<std::string> pool;
    std::vector<std::string> formSegments;
    std::vector<std::string> cookieSegments;
    std::map<std::string, std::string> environment;
};

/// name with each ASCII letter's case chosen at random.
std::string Respell(const std::string& name, std::mt19937& random) {
    std::string spelling = name;
    for (char& c : spelling) {
        // Drawn for every byte, letter or not, so the number of draws depends on the length of the
        // name alone.
        const bool upper = random() % 2 == 0;
        if (c >= 'a' && c <= 'z' && upper) {
            c = static_cast<char>(c - 32);
        } else if (c >= 'A' && c <= 'Z' && !upper) {
            c = static_cast<char>(c + 32);
        }
    }
    return spelling;
}

// Takes every choice from the generator passed in, by remainder, so the same seed gives the same
// request again. The random sizes, name bytes and kinds of segment together decide which paths of
// the table are reached.
RandomRequest MakeRandomRequest(std::mt19937& random) {
    // The bytes around A-Z and a-z ('@' '[' '`' '{') and a pair of bytes
    // 0x20 apart above 0x7F (cookies only: they are stored as they come)
    // catch a fold that is not exactly A-Z to a-z.
    static const std::string kFormBytes = "abzABZ@[`{09_.";
    static const std::string kCookieBytes = kFormBytes + "\xC1\xE1";
    RandomRequest request;
    // Small tables are searched from the front, larger ones indexed: some
    // rounds are large enough to grow the index, and in some the cookies
    // outnumber the form's fields.
    const bool large = random() % 20 == 0;
    const bool cookieHeavy = random() % 4 == 0;
    // Gives 200 to 599 names in a large round and 1 to 16 otherwise. With names this short the
    // pool can repeat itself, which just makes replacements more frequent.
    const size_t poolSize = large ? 200 + random() % 400 : 1 + random() % 16;
    for (size_t i = 0; i < poolSize; ++i) {
        const std::string& bytes = random() % 4 == 0 ? kCookieBytes : kFormBytes;
        std::string name;
        // The length is drawn once, in the loop's first clause; the body then adds bytes until it
        // is reached. Names have at least one byte, which the substr(1) in the test below depends
        // on.
        for (size_t length = 1 + random() % (large ? 4 : 3); name.size() < length;) {
            name += bytes[random() % bytes.size()];
        }
        request.pool.push_back(name);
    }
    // Large rounds make 1000 to 2999 stores, so names recur and entries are replaced or removed
    // many times; small ones make 0 to 39.
    const size_t operations = large ? 1000 + random() % 2000 : random() % 40;
    for (size_t i = 0; i < operations; ++i) {
        const std::string name = Respell(request.pool[random() % poolSize], random);
        // A name with one of the two high bytes is sent as a cookie even when the draw below picks
        // a form field.
        const bool formSafe = name.find_first_of("\xC1\xE1") == std::string::npos;
        std::string value;  // empty: a removal mark
        if (random() % 4 != 0) {
            value = std::to_string(random() % 1000);
        }
        // A cookie-heavy round draws only 2 or 3, so each segment is a cookie. Otherwise, of ten
        // equal outcomes, one lacks a name, one lacks "=", two are cookies and six are form fields
        // where the name allows it.
        switch (cookieHeavy ? 2 + random() % 2 : random() % 10) {
            case 0:  // refused: no name
                request.formSegments.push_back("=" + value);
                break;
            case 1:  // refused: no "="
                request.formSegments.push_back(name);
                break;
            case 2:
            case 3:
                request.cookieSegments.push_back(name + "=" + value);
                break;
            default:
                if (formSafe) {
                    request.formSegments.push_back(name + "=" + value);
                } else {
                    request.cookieSegments.push_back(name + "=" + value);
                }
                break;
        }
    }
    // Variables of the web server under some of the names, in one spelling.
    for (size_t i = 0; i < poolSize; i += 3) {
        // The index makes the text differ from name to name and is never empty, so a lookup that
        // reaches the environment can tell which entry it found.
        request.environment[Respell(request.pool[i], random)] = "env" + std::to_string(i);
    }
    return request;
}

// Puts the separator between parts and not at the ends: "a=1" and "b=2" with "; " give "a=1; b=2",
// and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : separator) + parts[i];
    }
    return text;
}

// Random requests of form fields and cookies, with replacements, removal
// marks and names spelled in every case, parsed by the context and applied
// to the plain model: the entries (their order, spelling, values and marks)
// and what every lookup finds must agree. Cookies of the same names are
// kept apart and never found.
TEST(ZCgiTest, FieldTableAgreesWithPlainModel) {
    for (uint32_t round = 0; round < 1500; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mt19937 random(round);
        const RandomRequest request = MakeRandomRequest(random);

        FakeSource source;
        source.variables = request.environment;
        const std::string form = Join(request.formSegments, "&");
        if (round % 2 == 0) {
            source.variables["REQUEST_METHOD"] = "GET";
            source.variables["QUERY_STRING"] = form;
        } else {
            source.variables["REQUEST_METHOD"] = "POST";
            source.variables["CONTENT_LENGTH"] = std::to_string(form.size());
            source.input = form;
        }
        if (!request.cookieSegments.empty() || random() % 2 == 0) {
            source.variables["HTTP_COOKIE"] = Join(request.cookieSegments, "; ");
        }
        ZCgi cgi(source);

        ReferenceTable reference;
        for (const std::string& segment : request.formSegments) {
            reference.Store(segment);
        }
        ASSERT_EQ(Describe(cgi.fields), Describe(reference.fields));
        // The cookies stay apart, every one as it came.
        Fields cookies;
        for (const std::string& segment : request.cookieSegments) {
            const size_t equals = segment.find('=');
            cookies.push_back(ZCgi::Field{segment.substr(0, equals), equals + 1 == segment.size(),
                                          segment.substr(equals + 1)});
        }
        ASSERT_EQ(Describe(cgi.cookies), Describe(cookies));

        std::vector<std::string> names;
        for (const std::string& name : request.pool) {
            for (int spelling = 0; spelling < 3; ++spelling) {
                names.push_back(Respell(name, random));
            }
            names.push_back(name + "a");  // a longer name is another name
            names.push_back(name.substr(1));
        }
        for (const auto& variable : request.environment) {
            names.push_back(variable.first);
        }
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            std::string expected;
            if (const ZCgi::Field* field = reference.Find(name)) {
                expected = field->removed ? "" : field->value;
            } else if (request.environment.count(name) != 0) {
                expected = request.environment.at(name);
            }
            char buffer[64];
            EXPECT_EQ(cgi.GetFormValue(name.c_str(), buffer, sizeof buffer - 1), !expected.empty());
            EXPECT_EQ(std::string(buffer), expected);
        }
    }
}

// The arguments of one PrintHeader call; a null title stands for a page without one.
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

// Kind 0 opens a page and is the one that gets closing tags at destruction; kind 1 writes just the
// type line, and kinds 2 and 3 add the length, even a negative one. Other kinds write nothing but
// are still recorded. The last call's kind decides about closing, so 0 followed by 1 leaves the
// page without end tags, while a null title keeps the earlier one: "A" followed by null is still
// "A".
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
        // Copies of the object's state, filled before it is destroyed, so that they can be checked
        // after its closing output has been captured.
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
        // Read only after the inner scope has ended, because the expected bytes include what the
        // destructor writes.
        EXPECT_EQ(capture.Text(), c.output);
        EXPECT_EQ(kind, c.headerKind);
        EXPECT_EQ(title, c.title);
    }
}

// The cut applies both to the title kept in the object and to the one written, and the line end
// and page tags must still follow it.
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

// The returned pointer stands on the delimiter, not after it, or on the terminator if none was
// found. "x;y&z" with ";&" gives "x" and stop 1, since any one byte of the set ends the token; an
// empty set copies the whole text.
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
        // CopyToken is given no size, so the caller must provide room for the longest token and
        // its terminator; the longest here has three bytes.
        char destination[16];
        std::memset(destination, 'x', sizeof destination);
        const char* stop = ZCgi::CopyToken(row.source, destination, row.delimiters);
        EXPECT_STREQ(destination, row.token);
        EXPECT_EQ(static_cast<size_t>(stop - row.source), row.stop);
    }
}

// A tab ends the run like any other byte: " \t a" skips one byte, not three. A text of spaces
// alone is skipped up to its terminator and no further.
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
