/*
 * Drives the client session against a ScriptedServer and compares both how the session ended and
 * the commands that reached the server. Table tests go through RunTable, which starts a fresh
 * server for each row, lets Play run a whole message and reduces the received bytes with Commands.
 * Other tests hold the session themselves to look at its stage, failure words or trace. The
 * fixture fixes the host name and the time limit, both global, and puts them back afterwards. The
 * tests at the end call the options check, the capability parser and the base64 encoder without a
 * connection.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedServer.h"
#include "mailtext/HeaderEncoding.h"
#include "platform/HostInfo.h"
#include "platform/TlsLibrary.h"
#include "smtp/ServerCapabilities.h"
#include "smtp/SessionOptions.h"
#include "smtp/Tidewell.h"
#include "smtp/ZSocketException.h"

// The session's dialogue when a list asks for more than plain SMTP: EHLO,
// STARTTLS as far as it can be seen without a TLS server, AUTH PLAIN and
// LOGIN (in clear text, which is allowed to loopback only), an envelope
// sender, the probe and the words of a time-out. The TLS handshake itself
// is tested against Postfix (tests/ship/test_mail_servers.py).

namespace {

// Below the server's kPatienceMs of 20000, so a client that gets stuck reaches its own limit
// before the server lets go.
constexpr int kDialogueTimeLimitMs = 10000;
// Appears in the expected words of the time-out test as "1 s"; change both together.
constexpr int kShortTimeLimitMs = 1000;

const char kSender[] = "sender@example.org";
const char kRecipient[] = "list-ctl@example.net";
const char kBounces[] = "bounces@site.example.org";
const std::string kGreeting = "220 mx.example.net ESMTP\r\n";
// The host is the name that SetUp passes to OverrideHostName.
const std::string kEhlo = "EHLO mail.example.org\r\n";
// "\0robot\0pa ss+word" in base64.
const std::string kAuthPlain = "AUTH PLAIN AHJvYm90AHBhIHNzK3dvcmQ=\r\n";
const std::string kQuit = "QUIT\r\n";

// TLS stays at its default. The user and password are also spelled out in base64 in kAuthPlain and
// the AUTH LOGIN rows, and in part in the trace test, so a change here must be made there too.
SessionOptions Authenticating() {
    SessionOptions options;
    options.user = "robot";
    options.password = "pa ss+word";
    return options;
}

// The message text after DATA, Date and Message-ID left out.
const std::string kAfterData = "From: <sender@example.org>\r\n";

// Answers MAIL, RCPT, DATA, the message text and QUIT in that order. The text needs AwaitData:
// AwaitLine would be satisfied by its first line and the server would answer too early.
std::vector<ServerStep> AcceptRest() {
    return Script({Reply("250 2.1.0 Ok\r\n"),
                   Reply("250 2.1.5 Ok\r\n"),
                   Reply("354 go\r\n"),
                   {AwaitData(), Send("250 2.0.0 Ok: queued\r\n")},
                   Reply("221 2.0.0 Bye\r\n")});
}

// The options and script are the input of a row, outcome and commands what is expected; name
// labels a failure.
struct Row {
    const char* name;
    SessionOptions options;
    std::vector<ServerStep> script;
    // What the session did: "sent", or "<stage>: <reply>" of the exception.
    std::string outcome;
    // The commands the client sent, message text left out (from DATA to
    // the final "." only "DATA" and "." are kept).
    std::string commands;
};

// The client's commands without the message text.
std::string Commands(const std::string& wire) {
    // Turns "DATA\r\nFrom: a\r\n\r\njoin\r\n.\r\nQUIT\r\n" into "DATA\r\n.\r\nQUIT\r\n", so the
    // expectations do not depend on headers that change from run to run, such as the date.
    std::string out;
    std::size_t at = 0;
    bool inText = false;
    while (at < wire.size()) {
        std::size_t end = wire.find("\r\n", at);
        // A last piece without CR LF still counts as a line and is given one in the result.
        std::string line = wire.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? wire.size() : end + 2;
        if (inText) {
            if (line == ".") {
                inText = false;
                out += ".\r\n";
            }
            continue;
        }
        out += line + "\r\n";
        // Set only after the line was added, so DATA itself is kept and skipping starts with the
        // line after it.
        inText = line == "DATA";
    }
    return out;
}

// Sends one message and folds each way it can end into one string. A step that returns false and a
// TidewellException give the same "stage: words" form, so a row need not say which of the two
// reported the failure.
std::string Play(const Row& row, int port) {
    try {
        Tidewell session("127.0.0.1", port, "", kSender, row.options);
        // The chain stops at the first step that fails, which leaves session.stage at that step.
        bool sent = session.BeginMessage(kRecipient, "[command]") && session.SendBodyLine("join") &&
                    session.EndMessage();
        // Put together before Close, which carries the dialogue on to QUIT.
        std::string outcome =
            sent ? "sent" : session.stage + std::string(": ") + session.FailureWords();
        session.Close();
        return outcome;
    } catch (const TidewellException& e) {
        return std::string(e.stage) + ": " + e.reply;
    } catch (const ZSocketException& e) {
        return "connect: " + e.detail;
    }
}

class SessionOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The limit is a static of ZSocket, so a value left behind would reach later tests. It is
        // set before a test opens its connection.
        savedLimit_ = ZSocket::timeLimitMs;
        ZSocket::timeLimitMs = kDialogueTimeLimitMs;
        OverrideHostName("mail.example.org");
    }
    void TearDown() override {
        ZSocket::timeLimitMs = savedLimit_;
        OverrideHostName(nullptr);
        // The sessions are locals of the test body and already destroyed here, so a count other
        // than zero means that a connection was not released.
        EXPECT_EQ(ZSocket::startupCount, 0) << "a connection was left behind";
    }

    void RunTable(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Play has destroyed its session by the time Received joins the server thread, so the
            // join finds the client gone and does not wait out the server's patience.
            ScriptedServer server(row.script);
            EXPECT_EQ(Play(row, server.Port()), row.outcome);
            EXPECT_EQ(Commands(server.Received()), row.commands);
        }
    }

  private:
    int savedLimit_ = 0;
};

// Covers the choice of mechanism and each refusal. PLAIN is taken when both are offered, even if
// LOGIN is listed first, and keywords match in lower case too. The refused rows end in QUIT with
// no MAIL, so a failed login must not go on to send the message unauthenticated.
TEST_F(SessionOptionsTest, AuthAndTheEnvelopeSender) {
    SessionOptions bounces;
    bounces.envelopeSender = kBounces;
    SessionOptions both = Authenticating();
    both.envelopeSender = kBounces;
    // For rows without an envelope sender: MAIL FROM then carries the session's own sender
    // address.
    const std::string envelope =
        "MAIL FROM:<sender@example.org>\r\nRCPT TO:<list-ctl@example.net>\r\n"
        "DATA\r\n.\r\n" +
        kQuit;
    RunTable({
        // The plain dialogue with only MAIL FROM changed.
        {"envelope sender alone", bounces,
         Script({{Send(kGreeting)}, Reply("250 mx\r\n"), AcceptRest()}), "sent",
         "HELO mail.example.org\r\nMAIL FROM:<bounces@site.example.org>\r\n"
         "RCPT TO:<list-ctl@example.net>\r\nDATA\r\n.\r\n" +
             kQuit},
        // EHLO replaces HELO; no second greeting of the message.
        {"AUTH PLAIN when offered", both,
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250-SIZE 1000\r\n250 AUTH LOGIN PLAIN\r\n"),
                 Reply("235 2.7.0 Authentication successful\r\n"),
                 AcceptRest()}),
         "sent",
         kEhlo + kAuthPlain +
             "MAIL FROM:<bounces@site.example.org>\r\nRCPT TO:<list-ctl@example.net>\r\n"
             "DATA\r\n.\r\n" +
             kQuit},
        {"AUTH LOGIN when only that is offered", Authenticating(),
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250 auth login\r\n"),
                 Reply("334 VXNlcm5hbWU6\r\n"),
                 Reply("334 UGFzc3dvcmQ6\r\n"),
                 Reply("235 2.7.0 Ok\r\n"),
                 AcceptRest()}),
         "sent", kEhlo + "AUTH LOGIN\r\ncm9ib3Q=\r\ncGEgc3Mrd29yZA==\r\n" + envelope},
        {"AUTH refused", Authenticating(),
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250 AUTH PLAIN\r\n"),
                 Reply("535 5.7.8 Error: authentication failed\r\n"),
                 Reply("221 Bye\r\n")}),
         "AUTH: AUTH refused: 535 5.7.8 Error: authentication failed", kEhlo + kAuthPlain + kQuit},
        {"AUTH LOGIN refused at the password", Authenticating(),
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250 AUTH LOGIN\r\n"),
                 Reply("334 VXNlcm5hbWU6\r\n"),
                 Reply("334 UGFzc3dvcmQ6\r\n"),
                 Reply("535 5.7.8 no\r\n"),
                 Reply("221 Bye\r\n")}),
         "AUTH: AUTH refused: 535 5.7.8 no",
         kEhlo + "AUTH LOGIN\r\ncm9ib3Q=\r\ncGEgc3Mrd29yZA==\r\n" + kQuit},
        {"no AUTH offered", Authenticating(),
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250 SIZE 1000\r\n"),
                 Reply("221 Bye\r\n")}),
         "AUTH: the server offers no AUTH", kEhlo + kQuit},
        {"neither PLAIN nor LOGIN", Authenticating(),
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n"),
                 Reply("221 Bye\r\n")}),
         "AUTH: the server offers AUTH CRAM-MD5 XOAUTH2, neither PLAIN nor LOGIN", kEhlo + kQuit},
        {"EHLO refused", Authenticating(),
         Script({{Send(kGreeting)}, Reply("502 5.5.2 no EHLO here\r\n"), Reply("221 Bye\r\n")}),
         "EHLO: 502 5.5.2 no EHLO here", kEhlo + kQuit},
    });
}

// An IPv4 address of this host that is not loopback; empty when it has none.
std::string NonLoopbackAddress() {
    // The list belongs to getifaddrs and must be freed, so the address is copied into a string
    // first.
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
        return "";
    }
    std::string found;
    for (ifaddrs* entry = all; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            const auto* four = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            char text[INET_ADDRSTRLEN];
            if ((ntohl(four->sin_addr.s_addr) >> 24) != 127 &&
                ::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text) != nullptr) {
                found = text;
            }
        }
    }
    ::freeifaddrs(all);
    return found;
}

TEST_F(SessionOptionsTest, AuthInClearTextGoesOnlyToLoopback) {
    const std::string address = NonLoopbackAddress();
    if (address.empty()) {
        GTEST_SKIP() << "this host has no IPv4 address but loopback";
    }
    // The server offers AUTH; the client still refuses to send the
    // password over a connection anyone on the path can read.
    ScriptedServer server(Script({{Send(kGreeting)},
                                  Reply("250-mx.example.net\r\n250 AUTH PLAIN LOGIN\r\n"),
                                  Reply("221 Bye\r\n")}),
                          address.c_str());
    // With credentials set, the EHLO and the refusal both happen in the constructor, so reaching
    // "connected" is already a failure.
    std::string outcome;
    try {
        Tidewell session(address.c_str(), server.Port(), "", kSender, Authenticating());
        outcome = "connected";
    } catch (const TidewellException& e) {
        outcome = std::string(e.stage) + ": " + e.reply;
    }
    EXPECT_EQ(outcome,
              "AUTH: AUTH is sent in clear text only to a loopback address; this connection has "
              "no TLS (smtptls)");
    // The record shows that no AUTH command left the client, which the exception text alone would
    // not prove.
    EXPECT_EQ(server.Received(), kEhlo + kQuit);
}

// The options carry credentials as well, so a fall back to clear text would show up as an AUTH
// line after the EHLO. When STARTTLS is missing or refused the session still says QUIT; after the
// surplus bytes it sends nothing more at all.
TEST_F(SessionOptionsTest, StartTlsNeverFallsBackToClearText) {
    SessionOptions startTls = Authenticating();
    startTls.tls = SessionTls::StartTls;
    startTls.tlsName = "mx.example.net";
    RunTable({
        {"not offered", startTls,
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250 AUTH PLAIN\r\n"),
                 Reply("221 Bye\r\n")}),
         "TLS: the server does not offer STARTTLS; nothing was sent in clear text", kEhlo + kQuit},
        {"refused", startTls,
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250 STARTTLS\r\n"),
                 Reply("454 4.7.0 TLS not available\r\n"),
                 Reply("221 Bye\r\n")}),
         "TLS: STARTTLS refused: 454 4.7.0 TLS not available", kEhlo + "STARTTLS\r\n" + kQuit},
        // Bytes after the 220 came in clear text: taking them as the first
        // reply over TLS would let anyone on the path answer for the server.
        {"clear text after the answer to STARTTLS", startTls,
         Script({{Send(kGreeting)},
                 Reply("250-mx.example.net\r\n250 STARTTLS\r\n"),
                 Reply("220 2.0.0 Ready\r\n250 injected\r\n")}),
         "TLS: the server sent more after its answer to STARTTLS", kEhlo + "STARTTLS\r\n"},
    });
}

TEST_F(SessionOptionsTest, ATlsListTellsWhenTheLibraryIsMissing) {
    const char* saved = tlsLibraryName;
    // No such library exists, so loading must fail even on a host that has TLS installed.
    tlsLibraryName = "libporchlight-no-such-tls.so.0";
    SessionOptions implicit;
    implicit.tls = SessionTls::Implicit;
    implicit.tlsName = "mx.example.net";
    // Implicit TLS starts before any greeting, so the server has nothing to say and only records.
    ScriptedServer server({Silent()});
    std::string outcome = Play({"implicit TLS", implicit, {}, "", ""}, server.Port());
    // Restored before the checks, since the name is global and later tests would read it.
    tlsLibraryName = saved;
    // A position of 0 from rfind with start 0 means "begins with"; the loader's own words in the
    // parentheses differ between systems.
    EXPECT_EQ(outcome.rfind("TLS: the TLS library cannot be loaded (", 0), 0u) << outcome;
    EXPECT_EQ(server.Received(), "");
}

TEST_F(SessionOptionsTest, AReplyCutOffByTheTimeLimitSaysSo) {
    // Set before the session is opened; TearDown restores the earlier value.
    ZSocket::timeLimitMs = kShortTimeLimitMs;
    // The greeting and the HELO are answered, so MAIL is the first command left without a reply
    // and the one the words must name.
    ScriptedServer server(
        Script({{Send(kGreeting)}, Reply("250 mx\r\n"), {AwaitLine(), Silent()}}));
    Tidewell session("127.0.0.1", server.Port(), "", kSender);
    EXPECT_FALSE(session.BeginMessage(kRecipient, "[command]"));
    EXPECT_STREQ(session.stage, "MAIL");
    EXPECT_EQ(session.FailureWords(), "no reply within 1 s after MAIL");
}

TEST_F(SessionOptionsTest, AServerThatHangsUpIsNotATimeOut) {
    // Same dialogue as in the time-out test up to MAIL, but the server closes instead of keeping
    // silent. Only the words tell the two apart, as BeginMessage returns false in both.
    ScriptedServer server(
        Script({{Send(kGreeting)}, Reply("250 mx\r\n"), {AwaitLine(), HangUp()}}));
    Tidewell session("127.0.0.1", server.Port(), "", kSender);
    EXPECT_FALSE(session.BeginMessage(kRecipient, "[command]"));
    EXPECT_EQ(session.FailureWords(), "the connection closed");
}

// A probe asks for a verdict on the recipient and stops short of DATA. It returns the code of the
// RCPT reply and hands out both reply texts without their line ends; RSET then drops the started
// transaction before QUIT.
TEST_F(SessionOptionsTest, TheProbeAsksWithoutSending) {
    ScriptedServer server(Script({{Send(kGreeting)},
                                  Reply("250 mx\r\n"),
                                  Reply("250 2.1.0 Ok\r\n"),
                                  Reply("550 5.1.1 <membres-join@example.net>: User unknown\r\n"),
                                  Reply("250 2.0.0 Ok\r\n"),
                                  Reply("221 Bye\r\n")}));
    // Declared before the session, so the vector that the callback refers to outlives it.
    std::vector<std::string> traced;
    SessionOptions options;
    options.trace = [&](bool sent, const std::string& line) {
        traced.push_back((sent ? "> " : "< ") + line);
    };
    Tidewell session("127.0.0.1", server.Port(), "", kSender, options);
    std::string mail;
    std::string rcpt;
    EXPECT_EQ(session.Probe("membres-join@example.net", &mail, &rcpt), 550);
    EXPECT_EQ(mail, "250 2.1.0 Ok");
    EXPECT_EQ(rcpt, "550 5.1.1 <membres-join@example.net>: User unknown");
    session.Close();
    // The null path: a probe names no sender that a bounce could reach.
    EXPECT_EQ(server.Received(),
              "HELO mail.example.org\r\nMAIL FROM:<>\r\nRCPT TO:<membres-join@example.net>\r\n"
              "RSET\r\nQUIT\r\n");
    // The server speaks first in SMTP, so the greeting leads the trace.
    EXPECT_EQ(traced.front(), "< 220 mx.example.net ESMTP");
    EXPECT_EQ(traced[1], "> HELO mail.example.org");
    EXPECT_EQ(traced.back(), "< 221 Bye");
}

TEST_F(SessionOptionsTest, TheTraceNeverShowsTheCredentials) {
    ScriptedServer server(Script({{Send(kGreeting)},
                                  Reply("250-mx.example.net\r\n250 AUTH PLAIN\r\n"),
                                  Reply("235 2.7.0 Ok\r\n"),
                                  AcceptRest()}));
    std::string traced;
    SessionOptions options = Authenticating();
    options.trace = [&](bool sent, const std::string& line) {
        traced += (sent ? "> " : "< ") + line + "\n";
    };
    Tidewell session("127.0.0.1", server.Port(), "", kSender, options);
    ASSERT_TRUE(session.BeginMessage(kRecipient, "[command]"));
    ASSERT_TRUE(session.SendBodyLine("join"));
    ASSERT_TRUE(session.EndMessage());
    session.Close();
    // The masked line must be there; otherwise the two searches below would also pass if the
    // command were not traced at all.
    EXPECT_NE(traced.find("> AUTH PLAIN (credentials not shown)\n"), std::string::npos) << traced;
    // The start of the base64 in kAuthPlain; the next check looks for the start of the password in
    // plain form.
    EXPECT_EQ(traced.find("AHJvYm90"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("pa ss"), std::string::npos) << traced;
    // Masking is limited to the credentials: body lines, the final dot and the reply still appear,
    // in this order.
    EXPECT_NE(traced.find("> join\n> .\n< 250 2.0.0 Ok: queued\n"), std::string::npos) << traced;
}

TEST_F(SessionOptionsTest, ConnectFailuresNameTheHostAndPortInTheHostsWords) {
    int port = 0;
    // Must stay open until the last attempt, since the port refuses connections only while this
    // socket holds it.
    const int holder = RefusingPort(&port);
    const std::string p = std::to_string(port);
    // An IPv6 literal is accepted with or without brackets and is always reported with them, which
    // keeps its colons apart from the one before the port.
    const std::pair<const char*, std::string> cases[] = {
        {"127.0.0.1", "cannot connect to 127.0.0.1:" + p + ": connection refused"},
        {"::1", "cannot connect to [::1]:" + p + ": connection refused"},
        {"[::1]", "cannot connect to [::1]:" + p + ": connection refused"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.first);
        try {
            // The constructor connects, so the line after it runs only when the expected exception
            // did not come.
            ZClientSocket socket(row.first, port);
            ADD_FAILURE() << "connected";
        } catch (const ZSocketException& e) {
            EXPECT_EQ(e.detail, row.second);
            EXPECT_STREQ(e.description, "Open Error");
        }
    }
    // A name: every address is tried, and each is named.
    try {
        ZClientSocket socket("localhost", port);
        ADD_FAILURE() << "connected";
    } catch (const ZSocketException& e) {
        EXPECT_EQ(e.detail.rfind("cannot connect to localhost:" + p + " (", 0), 0u) << e.detail;
        EXPECT_NE(e.detail.find("127.0.0.1:" + p + ": connection refused"), std::string::npos)
            << e.detail;
    }
    try {
        // The .invalid domain is reserved and never resolves, so this fails at the lookup, before
        // a connection is tried. The description differs from that of a refused connection.
        ZClientSocket socket("no-such-host.invalid", port);
        ADD_FAILURE() << "connected";
    } catch (const ZSocketException& e) {
        EXPECT_EQ(e.detail.rfind("cannot resolve 'no-such-host.invalid': ", 0), 0u) << e.detail;
        EXPECT_STREQ(e.description, "Name Error");
    }
    ::close(holder);
}

TEST_F(SessionOptionsTest, ANameIsTriedAddressByAddress) {
    // The server listens on 127.0.0.1 only; whichever address of localhost
    // the resolver gives first, the session reaches it.
    ScriptedServer server(Script({{Send(kGreeting)}, Reply("221 Bye\r\n")}));
    Tidewell session("localhost", server.Port(), "", kSender);
    session.Close();
    // A plain session sends its HELO with the first message, so one closed right after connecting
    // sends QUIT alone.
    EXPECT_EQ(server.Received(), kQuit);
}

// The host name doubles as the certificate name, but an address literal cannot, so TLS to a
// literal needs tlsName. Without TLS no name is required.
TEST(SessionOptionsFault, ALiteralWithTlsNeedsACertificateName) {
    struct Case {
        const char* host;
        SessionTls tls;
        const char* tlsName;
        bool fault;
    } cases[] = {
        {"127.0.0.1", SessionTls::StartTls, "", true},
        {"::1", SessionTls::Implicit, "", true},
        {"[2001:db8::1]", SessionTls::StartTls, "", true},
        {"127.0.0.1", SessionTls::StartTls, "mx.example.net", false},
        {"mx.example.net", SessionTls::StartTls, "", false},
        {"127.0.0.1", SessionTls::None, "", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.host);
        SessionOptions options;
        options.tls = row.tls;
        options.tlsName = row.tlsName;
        // Only whether there is a message is compared, not its wording.
        EXPECT_EQ(!SessionOptionsFault(row.host, options).empty(), row.fault);
    }
}

// Feeds EHLO replies line by line. Keywords on the first line do not count, as it holds the
// server's greeting. Matching ignores case but takes whole words, so "Auth=LOGIN" and "PLAINX"
// switch nothing on. Mechanisms from several AUTH lines are collected with single spaces in the
// server's spelling, and lines cut short are passed over.
TEST(ServerCapabilities, ReadsStartTlsAndTheAuthMechanisms) {
    struct Case {
        std::vector<const char*> lines;
        bool startTls, plain, login;
        const char* auth;
    } cases[] = {
        {{"250-mx STARTTLS AUTH PLAIN", "250 SIZE 100"}, false, false, false, ""},
        {{"250-mx", "250-starttls", "250 Auth=LOGIN"}, true, false, false, ""},
        {{"250-mx", "250-AUTH  plain\tLOGIN ", "250 STARTTLS"}, true, true, true, "plain LOGIN"},
        {{"250-mx", "250-AUTH CRAM-MD5", "250 AUTH PLAINX"},
         false,
         false,
         false,
         "CRAM-MD5 PLAINX"},
        {{"250-mx", "250-", "25", "250 AUTH"}, false, false, false, ""},
    };
    for (const Case& row : cases) {
        ServerCapabilities capabilities;
        bool first = true;
        for (const char* line : row.lines) {
            SCOPED_TRACE(line);
            capabilities.NoteLine(line, first);
            // Cleared after one line, so exactly the opening line of each reply is treated as the
            // greeting.
            first = false;
        }
        EXPECT_EQ(capabilities.startTls, row.startTls);
        EXPECT_EQ(capabilities.authPlain, row.plain);
        EXPECT_EQ(capabilities.authLogin, row.login);
        EXPECT_EQ(capabilities.auth, row.auth);
    }
}

// Lengths 1 to 6 cover both kinds of padding and none. The bytes 00 FF FE split into the six-bit
// values 0, 15, 63 and 62, which gives "AP/+" and reaches the last two characters of the alphabet.
// That string is built with an explicit length, because its leading zero byte would otherwise end
// it at once.
TEST(EncodeBase64, MatchesTheAlphabetAndPadding) {
    // RFC 4648, section 10.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(EncodeBase64(row.first.data(), row.first.size()), row.second) << row.second;
    }
}

}  // namespace
