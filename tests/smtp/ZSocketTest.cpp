/*
 * Checks the line-oriented TCP client and its socket base class against real loopback connections:
 * how received bytes are cut into lines, what the send calls return, how deadlines and byte limits
 * close a connection, and how failures are reported and cleaned up. A typical test scripts a
 * server, connects a client to its port, drives the client and then asks the server what arrived.
 * The table-driven tests repeat this for each row and collect results in a small comparable
 * struct. The time limit and the startup count are shared by all sockets in the process, so tests
 * that change the former restore it, and those that check the latter depend on which sockets are
 * alive.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedServer.h"
#include "smtp/ZClientSocket.h"
#include "smtp/ZSocketException.h"

namespace {

// A connection deadline far below the scripted server's patience, so that a
// wait ended by the deadline is told apart from one ended by the server.
constexpr int kShortTimeLimitMs = 700;

// Replaces the process-wide time limit for one scope and puts the old value back on destruction,
// so a test that returns early through an ASSERT still leaves the limit as it found it. Declare it
// ahead of the client, so that the client is constructed under the new limit.
class TimeLimit {
  public:
    explicit TimeLimit(int milliseconds) : saved_(ZSocket::timeLimitMs) {
        ZSocket::timeLimitMs = milliseconds;
    }
    ~TimeLimit() { ZSocket::timeLimitMs = saved_; }

  private:
    int saved_;
};

// Counts directory entries, not just descriptors: ".", ".." and the descriptor opened for the
// listing itself are included. These extras are the same on each call, so only compare two results
// with each other; the absolute number is too high.
int OpenDescriptors() {
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (::readdir(folder) != nullptr) {
        ++count;
    }
    ::closedir(folder);
    return count;
}

// Outcome of one ReceiveLine call. The result alone is not enough, because 0 is returned both for
// an empty line and for a closed connection; the closed flag tells them apart.
struct ReceivedLine {
    int result;
    std::string text;
    bool closed;
    bool operator==(const ReceivedLine& other) const {
        return result == other.result && text == other.text && closed == other.closed;
    }
};

// Lets the test framework print readable values when two vectors differ. It has to stay in the
// same namespace as ReceivedLine to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const ReceivedLine& line) {
    return out << "{" << line.result << ", \"" << line.text << "\", "
               << (line.closed ? "closed" : "open") << "}";
}

struct ReceiveCase {
    const char* name;
    std::string sent;  // bytes the server sends before it hangs up
    int size;          // buffer size given to ReceiveLine
    // Its length also sets how many times ReceiveLine is called, so a row that should prove the
    // connection ends must list the closing entry too.
    std::vector<ReceivedLine> expected;
};

// LF and NUL end a line, CR is dropped wherever it stands, and a full buffer cuts the line at size
// - 1 characters. With 2000 characters and a size of 1024 the first call gives 1023 and the second
// the remaining 977, ended by the LF. When the text fills the buffer exactly, as 7 characters do
// with size 8, the line end is still unread and the next call returns it as an empty line. The NUL
// row passes a length of 8, since a plain literal would stop at the NUL.
TEST(ZSocketReceiveLine, CutsLinesByTheByteRules) {
    const std::string longLine = std::string(2000, 'x');
    const ReceiveCase cases[] = {
        {"CR LF ends a line", "abcdef\r\n", 1024, {{6, "abcdef", false}, {0, "", true}}},
        {"CR dropped anywhere", "a\rb\n", 1024, {{2, "ab", false}, {0, "", true}}},
        {"bare LF and lone CRs",
         "\r\rx\r\r\n\n",
         1024,
         {{1, "x", false}, {0, "", false}, {0, "", true}}},
        {"NUL ends a line",
         std::string("one\0two\n", 8),
         1024,
         {{3, "one", false}, {3, "two", false}, {0, "", true}}},
        {"size - 1 cut",
         longLine + "\n",
         1024,
         {{1023, std::string(1023, 'x'), false},
          {977, std::string(977, 'x'), false},
          {0, "", true}}},
        {"exactly size - 1, then the line end",
         "1234567\r\n",
         8,
         {{7, "1234567", false}, {0, "", false}, {0, "", true}}},
        {"size 1 stores nothing", "ab\n", 1, {{0, "", false}, {0, "", false}}},
        {"line without end before the peer closes", "tail", 1024, {{0, "", true}}},
    };
    for (const ReceiveCase& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({Send(row.sent), HangUp()});
        ZClientSocket client("127.0.0.1", server.Port());
        std::vector<ReceivedLine> got;
        std::vector<char> buffer(static_cast<std::size_t>(row.size));
        while (got.size() < row.expected.size()) {
            int result = client.ReceiveLine(buffer.data(), row.size);
            // Reading the buffer as a C string also checks that the text is terminated in the
            // right place. After a close the buffer's contents are not examined, so unfinished
            // text such as "tail" is expected as an empty string with result 0.
            std::string text = client.IsClosed() ? "" : std::string(buffer.data());
            got.push_back({result, text, client.IsClosed()});
        }
        EXPECT_EQ(got, row.expected);
    }
}

TEST(ZSocketReceiveLine, HandsOutWhatHasArrivedAndKeepsTheRestForTheNextCall) {
    // The server answers each line of the client only after it has arrived,
    // and sends a line in two parts around one of them. A client that waited
    // for more than had been sent would wait for the server, which waits for
    // the client: the server gives up first and the lines are lost.
    TimeLimit limit(ZSocket::kDefaultTimeLimitMs);
    ScriptedServer server(
        Script({{Send("first\nsecond\r\nthi")}, Reply("rd\r\n"), Reply("last\n"), {HangUp()}}));
    ZClientSocket client("127.0.0.1", server.Port());
    char buffer[64];
    std::vector<std::string> lines;
    auto receive = [&] {
        int result = client.ReceiveLine(buffer, sizeof buffer);
        lines.push_back(client.IsClosed() ? "(closed)"
                                          : std::string(buffer, static_cast<std::size_t>(result)));
    };
    // The first two calls use up "first" and "second", which leaves "thi" without a line end.
    receive();
    receive();
    // This line must go out before the third receive: the server sends "rd" only in answer to it,
    // and the client then joins it to the "thi" it already has.
    client.SendLine("next");
    receive();
    client.SendLine("next");
    receive();
    receive();
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third", "last", "(closed)"}));
    EXPECT_EQ(server.Received(), "next\r\nnext\r\n");
}

TEST(ZSocketReceiveLine, DeadlineEndsACallEvenWhenBytesAreWaiting) {
    ScriptedServer server({Send("one\ntwo\n"), Silent()});
    ZClientSocket client("127.0.0.1", server.Port());
    char buffer[16];
    ASSERT_EQ(client.ReceiveLine(buffer, sizeof buffer), 3);
    // Moves the deadline into the past. "two" was sent together with "one", yet the call has to
    // return 0 and close instead of handing it out.
    client.deadline = MonotonicMilliseconds() - 1;
    EXPECT_EQ(client.ReceiveLine(buffer, sizeof buffer), 0);
    EXPECT_TRUE(client.IsClosed());
}

// The limit is spent on raw bytes, including line ends and dropped CRs, not on the text returned.
// With a limit of 5, "abc", CR and LF use it up exactly, so "abc" is returned and the next call
// closes. With 6, "abc" and LF take 4, the remaining 2 go on "de", and the connection closes with
// that line unfinished. Eight CRs exhaust a limit of 8 before "x" is reached. A limit of -1 turns
// the check off.
TEST(ZSocketReceiveLine, LimitCountsEveryByteTaken) {
    const struct {
        const char* name;
        std::string sent;
        int limit;
        std::vector<ReceivedLine> expected;
    } cases[] = {
        {"line and its end within the limit",
         "abc\r\ndef\n",
         5,
         {{3, "abc", false}, {0, "", true}}},
        {"limit reached inside a line", "abc\ndef\n", 6, {{3, "abc", false}, {0, "", true}}},
        {"dropped CR bytes count", "\r\r\r\r\r\r\r\rx\n", 8, {{0, "", true}}},
        {"no limit", "abc\ndef\n", -1, {{3, "abc", false}, {3, "def", false}, {0, "", true}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({Send(row.sent), HangUp()});
        ZClientSocket client("127.0.0.1", server.Port());
        client.LimitReceive(row.limit);
        std::vector<ReceivedLine> got;
        char buffer[64];
        while (got.size() < row.expected.size()) {
            int result = client.ReceiveLine(buffer, sizeof buffer);
            std::string text = client.IsClosed() ? "" : std::string(buffer);
            got.push_back({result, text, client.IsClosed()});
        }
        EXPECT_EQ(got, row.expected);
    }
}

TEST(ZSocketReceiveLine, ClosedOrEmptyBufferLeavesBufferUntouched) {
    ScriptedServer server({HangUp()});
    ZClientSocket client("127.0.0.1", server.Port());
    char buffer[8] = "keep";
    // A size of 0 returns before the hang-up is noticed, so the connection still counts as open.
    // The next call, with a real size, is the one that finds it closed.
    EXPECT_EQ(client.ReceiveLine(buffer, 0), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_FALSE(client.IsClosed());
    EXPECT_EQ(client.ReceiveLine(buffer, sizeof buffer), 0);
    EXPECT_TRUE(client.IsClosed());
    // The closing call above may have written to the buffer, so it is refilled before checking
    // that a call on a closed socket leaves it alone.
    std::strcpy(buffer, "keep");
    EXPECT_EQ(client.ReceiveLine(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "keep");
    // Every later send does nothing.
    EXPECT_EQ(client.Send("x", 1), 0);
    EXPECT_EQ(client.SendLine("x"), 0);
    EXPECT_EQ(client.SendLineLf("x"), 0);
}

TEST(ZSocketSend, SendsExactBytesAndLineEnds) {
    ScriptedServer server({Silent()});
    {
        ZClientSocket client("127.0.0.1", server.Port());
        // The return value covers only the line end, not the text: 2 for CR LF here, 1 for the
        // bare LF of SendLineLf.
        EXPECT_EQ(client.SendLine("HELO mail.example.org"), 2);
        EXPECT_EQ(client.SendLine(""), 2);
        EXPECT_EQ(client.SendLineLf("bare"), 1);
        EXPECT_EQ(client.SendLineLf(""), 1);
        EXPECT_EQ(client.Send("abc", 3), 3);
        EXPECT_EQ(client.Send("ignored", 0), 0);
        // A negative size is treated like 0: nothing is sent and the connection stays open.
        EXPECT_EQ(client.Send("ignored", -4), 0);
        // Large enough that a single system call may accept only part of it, so Send has to carry
        // on until the full count has gone out.
        const std::string big(300000, 'z');
        EXPECT_EQ(client.Send(big.data(), static_cast<std::int32_t>(big.size())),
                  static_cast<std::int32_t>(big.size()));
        EXPECT_FALSE(client.IsClosed());
    }
    // The client's scope has ended by now, so the server has seen the hang-up and its record of
    // the bytes is complete.
    EXPECT_EQ(server.Received(),
              "HELO mail.example.org\r\n\r\nbare\n\nabc" + std::string(300000, 'z'));
    EXPECT_TRUE(server.ClientHungUp());
}

TEST(ZSocketSend, PeerClosingWhileSendingFailsWithoutSigpipe) {
    // The default action of SIGPIPE ends the process: this test would die.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    struct sigaction saved {};
    ::sigaction(SIGPIPE, &fallback, &saved);

    ScriptedServer server({HangUp()});
    ZClientSocket client("127.0.0.1", server.Port());
    server.Received();  // the server has closed its end
    const std::string chunk(65536, 'y');
    int result = 0;
    // The first sends after the peer closes can still succeed, because the kernel accepts the data
    // before the peer's reset comes back; hence the repetition. The loop must stop at the first
    // -1, since that failure closes the client and later sends return 0, which would overwrite the
    // result.
    for (int round = 0; round < 1000 && result != -1; ++round) {
        result = client.Send(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(client.IsClosed());
    EXPECT_EQ(client.Send("x", 1), 0);
    EXPECT_EQ(client.SendLine("x"), 0);
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(ZSocketDeadline, SilentPeerEndsTheReceive) {
    TimeLimit limit(kShortTimeLimitMs);
    ScriptedServer server({Silent()});
    {
        ZClientSocket client("127.0.0.1", server.Port());
        char buffer[16];
        EXPECT_EQ(client.ReceiveLine(buffer, sizeof buffer), 0);
        EXPECT_TRUE(client.IsClosed());
    }
    // The client gave up first, not the server.
    EXPECT_TRUE(server.ClientHungUp());
}

TEST(ZSocketDeadline, ServerThatNeverAcceptsEndsTheConnect) {
    TimeLimit limit(kShortTimeLimitMs);
    // A listener with a backlog of 0 that never accepts: once one connection
    // waits in its queue, the next connect gets no answer.
    int port = 0;
    // The descriptor is bound to a port but not listening yet; the listen call below turns it into
    // the listener this test needs.
    int listener = RefusingPort(&port);
    ASSERT_EQ(::listen(listener, 0), 0);
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The filler's connect does not block, so wait until it has completed. Only then does it
    // occupy the queue, leaving the client's connect without an answer.
    pollfd entry{filler, POLLOUT, 0};
    ASSERT_GT(::poll(&entry, 1, 5000), 0);
    try {
        ZClientSocket client("127.0.0.1", port);
        ADD_FAILURE() << "connected to a full queue";
    } catch (const ZSocketException& failure) {
        EXPECT_STREQ(failure.operation, "Open");
        EXPECT_STREQ(failure.description, "Open Error");
        EXPECT_EQ(failure.errorCode, ETIMEDOUT);
    }
    ::close(filler);
    ::close(listener);
}

TEST(ZClientSocket, ConnectedFieldsDescribeThePeer) {
    ScriptedServer server({Silent()});
    ZClientSocket client("127.0.0.1", server.Port());
    // The port field is in host byte order, while the port and address inside peer are in network
    // order, hence the conversions below.
    EXPECT_EQ(client.port, server.Port());
    EXPECT_FALSE(client.closed);
    EXPECT_NE(client.socket, kNoSocket);
    EXPECT_EQ(client.peer.family, AF_INET);
    EXPECT_EQ(client.peer.port, htons(static_cast<std::uint16_t>(server.Port())));
    EXPECT_EQ(client.peer.address, htonl(INADDR_LOOPBACK));
    for (unsigned char byte : client.peer.zero) {
        EXPECT_EQ(byte, 0);
    }
    client.Close();
    EXPECT_TRUE(client.IsClosed());
    EXPECT_EQ(client.socket, kNoSocket);
    client.Close();  // a second Close does nothing more
    EXPECT_TRUE(client.IsClosed());
}

TEST(ZClientSocket, LooksUpNames) {
    ScriptedServer server({Send("hello\n"), Silent()});
    ZClientSocket client("localhost", server.Port());
    EXPECT_EQ(client.peer.address, htonl(INADDR_LOOPBACK));
    char buffer[16];
    EXPECT_EQ(client.ReceiveLine(buffer, sizeof buffer), 5);
}

struct FailureCase {
    const char* name;
    const char* host;
    bool refusingPort;  // connect to a port nobody listens on
    const char* description;
};

// A constructor that throws never runs its own destructor, so the descriptor and the startup count
// taken on the way must be released before the exception leaves. Each row compares both with their
// values from before the attempt.
TEST(ZClientSocket, FailuresRaiseAndLeaveNothingBehind) {
    TimeLimit limit(kShortTimeLimitMs);
    const FailureCase cases[] = {
        {"name that does not resolve", "no-such-host.invalid", false, "Name Error"},
        {"refused connection", "127.0.0.1", true, "Open Error"},
        // The broadcast address is looked up as a name; the host then refuses
        // to connect a stream to it.
        {"broadcast address", "255.255.255.255", true, "Open Error"},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        int port = 25;
        // Taken before the descriptors are counted, so that the holder is part of the baseline,
        // and closed only after the checks.
        int holder = RefusingPort(&port);
        int descriptors = OpenDescriptors();
        int count = ZSocket::startupCount;
        int cleanups = NetworkCleanupCalls();
        try {
            ZClientSocket client(row.host, port);
            ADD_FAILURE() << "connected";
        } catch (const ZSocketException& failure) {
            EXPECT_STREQ(failure.operation, "Open");
            EXPECT_STREQ(failure.description, row.description);
            EXPECT_NE(failure.errorCode, 0);
            if (row.refusingPort && std::strcmp(row.host, "127.0.0.1") == 0) {
                EXPECT_EQ(failure.errorCode, ECONNREFUSED);
            }
        }
        EXPECT_EQ(OpenDescriptors(), descriptors);
        EXPECT_EQ(ZSocket::startupCount, count);
        // Cleanup is due only when the last live socket goes. With no other socket alive, the
        // failed attempt was the only one and must have triggered exactly one cleanup.
        if (count == 0) {
            EXPECT_EQ(NetworkCleanupCalls(), cleanups + 1);
        }
        ::close(holder);
    }
}

TEST(ZSocket, SocketCreationFailureRaisesConstructorError) {
    // Lower the descriptor limit to the lowest free descriptor: the next
    // socket cannot be created.
    int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    int count = ZSocket::startupCount;
    bool raised = false;
    // Holds a copy of the exception so that the checks can wait until the descriptor limit is
    // restored. An ASSERT that failed earlier would return with the lowered limit still in force
    // for later tests.
    ZSocketException caught(0, "", "");
    try {
        ZSocket socket(0);
    } catch (const ZSocketException& failure) {
        raised = true;
        caught = failure;
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(raised);
    EXPECT_STREQ(caught.operation, "Constracter");
    EXPECT_STREQ(caught.description, "Socket_Open Error");
    EXPECT_EQ(caught.errorCode, EMFILE);
    EXPECT_EQ(ZSocket::startupCount, count);
}

TEST(ZSocket, StartupIsSharedByLiveSockets) {
    // The counts below hold only if no other socket is alive, so a leak from an earlier test stops
    // this one here.
    ASSERT_EQ(ZSocket::startupCount, 0);
    int startups = NetworkStartupCalls();
    int cleanups = NetworkCleanupCalls();
    {
        ZSocket stream(0);
        EXPECT_EQ(ZSocket::startupCount, 1);
    }
    {
        ZSocket datagram(1);
        EXPECT_EQ(ZSocket::startupCount, 1);
    }
    // Each socket lived alone, so each brought its own startup and cleanup. The overlapping pair
    // that follows adds just one of each, taking the totals from 2 to 3.
    EXPECT_EQ(NetworkStartupCalls(), startups + 2);
    EXPECT_EQ(NetworkCleanupCalls(), cleanups + 2);
    {
        ZSocket first(0);
        ZSocket second(1);
        EXPECT_EQ(ZSocket::startupCount, 2);
    }
    EXPECT_EQ(ZSocket::startupCount, 0);
    EXPECT_EQ(NetworkStartupCalls(), startups + 3);
    EXPECT_EQ(NetworkCleanupCalls(), cleanups + 3);
}

TEST(ZSocketException, KeepsTextsWithinTheirFields) {
    ZSocketException failure(7, "an operation name longer than twenty", "Open Error");
    EXPECT_EQ(failure.errorCode, 7);
    // The text is cut to 19 characters, which with the terminating NUL makes 20 bytes.
    EXPECT_STREQ(failure.operation, "an operation name l");
    EXPECT_STREQ(failure.description, "Open Error");
    ZSocketException copy = failure;
    EXPECT_STREQ(copy.operation, failure.operation);
}

}  // namespace
