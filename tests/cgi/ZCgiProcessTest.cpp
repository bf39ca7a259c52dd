// The context as a web server runs it: the real environment and standard
// input of a child process, standard output to a pipe.
#include "cgi/ZCgi.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "tests/support/Children.h"

namespace {

struct ChildResult {
    std::string output;  // what the child wrote to standard output
    std::string report;  // what the child reported on its own pipe
    int status;
};

/// Runs body in a child whose environment is exactly environment and whose
/// standard input carries input and then ends. body writes its findings to
/// the report stream.
ChildResult RunChild(const std::map<std::string, std::string>& environment,
                     const std::string& input, const std::function<void(std::FILE*)>& body) {
    int in[2], out[2], rep[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(rep), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        close(rep[0]);
        clearenv();
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::FILE* report = fdopen(rep[1], "w");
        body(report);
        std::fflush(nullptr);
        _exit(0);
    }
    close(in[0]);
    close(out[1]);
    close(rep[1]);
    // The child reads its input before it writes anything large, so writing
    // all first cannot block for good.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    ChildResult result;
    result.output = ReadAll(out[0]);
    result.report = ReadAll(rep[0]);
    close(out[0]);
    close(rep[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

void ReportFields(std::FILE* report, const ZCgi& cgi) {
    for (const ZCgi::Field& field : cgi.fields) {
        std::fprintf(report, "[%s%s%s]", field.name.c_str(), field.removed ? " removed" : "=",
                     field.value.c_str());
    }
}

// The rest of standard input after the context was made.
void ReportRest(std::FILE* report) {
    std::fprintf(report, "|rest:");
    int c;
    while ((c = std::getchar()) != EOF) {
        std::fputc(c, report);
    }
}

/// Makes the context from the process's own request, then reports its
/// fields and what is left of standard input.
void ParseAndReport(std::FILE* report) {
    ZCgi cgi;
    ReportFields(report, cgi);
    ReportRest(report);
}

TEST(ZCgiProcessTest, PostReadsExactlyContentLengthFromStandardInput) {
    const ChildResult r =
        RunChild({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "33"}, {"HTTP_COOKIE", "c=1"}},
                 "number=2&mailaddress=a%40b&x=%41+FOLLOWING BYTES", ParseAndReport);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(r.report, "[number=2][mailaddress=a@b][x=A ]|rest:FOLLOWING BYTES");
    EXPECT_EQ(r.output, "");
}

TEST(ZCgiProcessTest, PostEndsAtEndOfInput) {
    const ChildResult r = RunChild({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "500"}},
                                   "a=1&b=2", ParseAndReport);
    EXPECT_EQ(r.report, "[a=1][b=2]|rest:");
}

TEST(ZCgiProcessTest, NoLengthLeavesStandardInputUnread) {
    for (const char* length : {"0", "-1", "x"}) {
        SCOPED_TRACE(length);
        const ChildResult r = RunChild({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length}},
                                       "a=1", ParseAndReport);
        EXPECT_EQ(r.report, "|rest:a=1");
    }
}

// A body too large to use is taken from the web server all the same (up to
// its length), so the server goes on to pass the page back, and none of it
// becomes a field.
TEST(ZCgiProcessTest, TooLargeBodyIsReadAndDropped) {
    const std::string large = "a=1&" + std::string(ZCgi::kMaxContentLength, 'x');
    for (const char* length : {"1048581", "4294967297"}) {
        SCOPED_TRACE(length);
        const ChildResult r =
            RunChild({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length}}, large + "AFTER",
                     [](std::FILE* report) {
                         ZCgi cgi;
                         ReportFields(report, cgi);
                         std::fprintf(report, "%s", ZCgi::BodyFaultName(cgi.bodyFault));
                         ReportRest(report);
                     });
        // 1048581 bytes end just after the "A" of "AFTER"; the other length
        // takes the input to its end.
        EXPECT_EQ(r.report, std::string("too-large|rest:") +
                                (std::string(length) == "1048581" ? "FTER" : ""));
    }
}

TEST(ZCgiProcessTest, LookupFallsBackToTheProcessEnvironment) {
    const ChildResult r = RunChild(
        {{"REQUEST_METHOD", "GET"},
         {"QUERY_STRING", "number=3&hidden="},
         {"SERVER_PORT", "8080"},
         {"hidden", "server value"}},
        "", [](std::FILE* report) {
            ZCgi cgi;
            char buffer[32];
            for (const char* name : {"NUMBER", "SERVER_PORT", "server_port", "hidden", "none"}) {
                const bool found = cgi.GetFormValue(name, buffer, sizeof buffer - 1);
                std::fprintf(report, "%s:%d:%s;", name, found ? 1 : 0, buffer);
            }
            std::fprintf(report, "%s", cgi.serverPort ? cgi.serverPort->c_str() : "absent");
            std::fprintf(report, ",%s", cgi.remoteAddr ? cgi.remoteAddr->c_str() : "absent");
        });
    EXPECT_EQ(r.report,
              "NUMBER:1:3;SERVER_PORT:1:8080;server_port:0:;hidden:0:;none:0:;8080,absent");
}

TEST(ZCgiProcessTest, FallbackPageOnStandardOutput) {
    const ChildResult r = RunChild({}, "", [](std::FILE*) {
        ZCgi cgi;
        cgi.PrintHeader(HeaderHtmlPage, "<title>Failed</title>", 0);
        std::printf("message\n");
    });
    EXPECT_EQ(r.output,
              "Content-type: text/html\n\n<title>Failed</title>\n<html><body>\nmessage\n"
              "</body></html>\n");
}

}  // namespace
