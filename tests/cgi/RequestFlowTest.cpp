// The page printer. The whole flow, with a web server and an SMTP server, is
// exercised end to end elsewhere.
#include "cgi/RequestFlow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/Children.h"
#include "tests/support/TempFolder.h"

namespace {

struct Printed {
    bool opened;
    std::string output;
};

// Runs PrintFile in a child whose standard output is a pipe.
Printed PrintInChild(const std::string& path) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);  // a page that hangs the child fails the test instead of stalling it
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        bool opened = PrintFile(path.c_str());
        std::fflush(stdout);
        _exit(opened ? 0 : 3);
    }
    close(out[1]);
    Printed printed{false, ReadAll(out[0])};
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    printed.opened = WEXITSTATUS(status) == 0;
    return printed;
}

class PageFile : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        return folder.Write(name, bytes);
    }
    TempFolder folder;
};

struct PageCase {
    const char* name;
    std::string file;
    std::string printed;
};

TEST_F(PageFile, CopiesEveryLineWithOneLineFeed) {
    const std::string head = "Content-type: text/html\n\n";
    const std::string line511(511, 'a');
    const std::string line512(512, 'b');
    const std::string line3000(3000, 'c');
    const PageCase cases[] = {
        {"LF line ends", head + "<p>x</p>\n", head + "<p>x</p>\n"},
        {"CR LF line ends", "Content-type: text/html\r\n\r\n<p>x</p>\r\n",
         "Content-type: text/html\n\n<p>x</p>\n"},
        {"CR line ends", "Content-type: text/html\r\r<p>x</p>\r",
         "Content-type: text/html\n\n<p>x</p>\n"},
        {"no line end at the end", head + "<p>last</p>", head + "<p>last</p>\n"},
        {"empty file", "", ""},
        {"empty lines kept", "a\n\n\nb\n", "a\n\n\nb\n"},
        {"line of exactly 511 bytes", line511 + "\nz\n", line511 + "\nz\n"},
        {"line of exactly 511 bytes at the end", line511, line511 + "\n"},
        {"line of 512 bytes", line512 + "\n", line512 + "\n"},
        {"line of 3000 bytes", head + line3000 + "\n<p>after</p>\n",
         head + line3000 + "\n<p>after</p>\n"},
        {"Shift_JIS text", "\x93\xfa\x96\x7b\x8c\xea\n", "\x93\xfa\x96\x7b\x8c\xea\n"},
    };
    for (const PageCase& row : cases) {
        SCOPED_TRACE(row.name);
        Printed printed = PrintInChild(Write("page.html", row.file));
        EXPECT_TRUE(printed.opened);
        EXPECT_EQ(printed.output, row.printed);
    }
}

TEST_F(PageFile, MissingFileWritesNothing) {
    Printed printed = PrintInChild(folder.PathOf("missing.html"));
    EXPECT_FALSE(printed.opened);
    EXPECT_EQ(printed.output, "");
}

TEST_F(PageFile, ReadOnlyFileIsServed) {
    std::string path = Write("readonly.html", "Content-type: text/html\n\nok\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    Printed printed = PrintInChild(path);
    EXPECT_TRUE(printed.opened);
    EXPECT_EQ(printed.output, "Content-type: text/html\n\nok\n");
}

TEST_F(PageFile, WhatIsNotARegularFileCountsAsMissing) {
    const std::string fifo = folder.PathOf("fifo.html");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string subfolder = folder.PathOf("folder.html");
    ASSERT_EQ(mkdir(subfolder.c_str(), 0755), 0);
    // A FIFO without a writer would hold the open; /dev/zero never ends.
    for (const std::string& path : {fifo, subfolder, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        Printed printed = PrintInChild(path);
        EXPECT_FALSE(printed.opened);
        EXPECT_EQ(printed.output, "");
    }
}

// The write system calls this process has made so far.
long WriteCalls() {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    long calls = -1;
    char name[32];
    long value = 0;
    while (io != nullptr && std::fscanf(io, "%31s %ld", name, &value) == 2) {
        if (std::string(name) == "syscw:") {
            calls = value;
        }
    }
    if (io != nullptr) {
        std::fclose(io);
    }
    return calls;
}

TEST_F(PageFile, WritingStopsAtTheFirstFailedWrite) {
    // Standard output on /dev/full: every write fails. A page of many short
    // lines fills the output buffer a hundred times over; once the first
    // write has failed, none of the rest may be attempted.
    std::string page;
    for (int line = 0; line < 200000; ++line) {
        page += "x\n";
    }
    const std::string path = Write("long.html", page);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        dup2(full, STDOUT_FILENO);
        const long before = WriteCalls();
        const bool opened = PrintFile(path.c_str());
        const long calls = WriteCalls() - before;
        _exit(!opened || before < 0 ? 255 : static_cast<int>(calls > 200 ? 200 : calls));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 255) << "page not opened, or no write count";
    EXPECT_GE(WEXITSTATUS(status), 1);
    // Without the stop, about a hundred. The sanitizer run time's own writes
    // (it probes memory through a pipe) count as well: a few.
    EXPECT_LE(WEXITSTATUS(status), 10) << "write attempts after the first failure";
}

}  // namespace
