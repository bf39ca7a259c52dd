#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedServer.h"
#include "platform/HostInfo.h"
#include "smtp/Tidewell.h"
#include "smtp/ZSocketException.h"

namespace {

// Far below the scripted server's patience (ScriptedServer::kPatienceMs), so
// that a session ended by its own deadline is told apart from one the server
// released. Dialogues that are not meant to reach their deadline get the
// longer limit, which a loaded machine cannot run out.
constexpr int kShortTimeLimitMs = 1500;
constexpr int kDialogueTimeLimitMs = 10000;

// Whether the script holds the client until its deadline.
bool Stalls(const std::vector<ServerStep>& script) {
    // One stalling step anywhere is enough, even after a normal envelope: a script that accepts
    // the envelope, awaits the data and then stays silent gets the short limit for its whole
    // dialogue.
    for (const ServerStep& step : script) {
        if (step.kind == ServerStep::kSilent || step.kind == ServerStep::kDrip ||
            step.kind == ServerStep::kEndless) {
            return true;
        }
    }
    return false;
}

// kEnvelope and kHeader spell these four values out again as wire text instead of building it from
// them. A change here needs the same change there, or the comparisons fail.
const char kSender[] = "sender@example.org";
const char kSenderName[] = "Porchlight";
const char kRecipient[] = "list-ctl@example.net";
const char kSubject[] = "[command]";

const std::string kGreeting = "220 mx.example.net ESMTP\r\n";

// The domain after HELO is the host name that SetUp puts in force. HELO is part of this block
// because BeginMessage sends it for each message, not once per connection.
const std::string kEnvelope =
    "HELO mail.example.org\r\n"
    "MAIL FROM:<sender@example.org>\r\n"
    "RCPT TO:<list-ctl@example.net>\r\n"
    "DATA\r\n";

// Date and Message-ID vary; Normalize checks their form and writes them as
// "Date: *" and "Message-ID: *".
const std::string kHeader =
    "From: \"Porchlight\" <sender@example.org>\r\n"
    "To: <list-ctl@example.net>\r\n"
    "Subject: [command]\r\n"
    "Date: *\r\n"
    "Message-ID: *\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=iso-2022-jp;\r\n"
    "X-Mailer: Tidewell Lib.\r\n"
    "\r\n";

// Close sends this, not EndMessage. An expected wire without it means that the session was already
// unusable when it was closed, or was never greeted.
const std::string kQuit = "QUIT\r\n";

// The replies of a server that accepts the envelope of one message.
std::vector<ServerStep> AcceptEnvelope() {
    // The greeting goes out unprompted; the four replies after it answer the four lines of
    // kEnvelope in order. A 250 in place of the 354 would make BeginMessage fail, as the row "DATA
    // answered 250" shows.
    return Script({{Send(kGreeting)},
                   Reply("250 mx.example.net\r\n"),
                   Reply("250 2.1.0 Ok\r\n"),
                   Reply("250 2.1.5 Ok\r\n"),
                   Reply("354 End data with <CR><LF>.<CR><LF>\r\n")});
}

// The script stops after the reply to the end of the message. Callers append the answer to QUIT
// themselves, which lets one row refuse it with 500 while others accept it.
std::vector<ServerStep> AcceptMessage() {
    return Script({AcceptEnvelope(), {AwaitData(), Send("250 2.0.0 Ok: queued\r\n")}});
}

// Replaces the Date and Message-ID values by "*" after checking their form:
// an RFC 5322 date-time with numeric zone, and time.pid.random@domain.
std::string Normalize(const std::string& wire, const std::string& domain) {
    // Text that does not match is left as it is, so a malformed date shows up as a difference from
    // the expected wire and needs no check of its own. The day of the month must not start with a
    // zero: "5 Jan" passes, "05 Jan" does not.
    static const std::regex date(
        "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9][0-9]? "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}\r\n");
    std::string escaped = std::regex_replace(domain, std::regex(R"([.\[\]])"), R"(\$&)");
    // The process number can be checked exactly because the session runs inside the test process.
    // The domain has to be the one the client gave after HELO, so a Message-ID with another domain
    // stays unreplaced and fails the comparison.
    const std::regex id("\r\nMessage-ID: <[0-9]+\\." + std::to_string(::getpid()) +
                        "\\.[0-9a-f]{16}@" + escaped + ">\r\n");
    // Two passes are needed because both patterns include the line break between the two header
    // lines. Each replacement writes its line breaks back, so the second pass still finds the one
    // before Message-ID. All matches are replaced, which also covers a wire that carries two
    // messages.
    std::string result = std::regex_replace(wire, date, "\r\nDate: *\r\n");
    return std::regex_replace(result, id, "\r\nMessage-ID: *\r\n");
}

// One dialogue: what the server does, what the client does, and the traces both should leave.
struct TranscriptCase {
    const char* name;
    std::vector<ServerStep> script;
    // Runs the session's operations and notes their results in the log.
    std::function<void(Tidewell&, std::string&)> run;
    // The text Play returns: "greeted " once the constructor has returned, then the notes that run
    // adds. If the constructor raises, the name of the exception stands there alone.
    std::string expectedLog;
    // Compared with the received bytes after Normalize, so Date and Message-ID have to be written
    // as a star here.
    std::string expectedWire;
    bool clientHangsUp;  // the client ends the connection, not the server
};

// Appends the label, a colon, 1 or 0, and a space: a successful "begin" adds "begin:1 ". The
// trailing space separates it from the next note, and the expected logs count on it.
void Note(std::string& log, const char* what, bool result) {
    log += std::string(what) + ":" + (result ? "1" : "0") + " ";
}

// Close reports failure by raising, not by a return value, so the exception is turned into a log
// entry here. No space follows the entry, as it normally ends the log; a note added after it has
// to bring its own.
void CloseNoted(Tidewell& session, std::string& log) {
    try {
        session.Close();
        log += "close:ok";
    } catch (const TidewellException&) {
        log += "close:refused";
    }
}

// Goes on after a failed step, so the log also shows how the later operations behave. When the
// reply to HELO never ends, for instance, it reads "begin:0 body:0 end:0 close:refused".
void OneMessage(Tidewell& session, std::string& log) {
    Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
    Note(log, "body", session.SendBodyLine("join"));
    Note(log, "end", session.EndMessage());
    CloseNoted(session, log);
}

// For rows where the server refuses some command of the envelope: it shows that the session can
// still be closed with QUIT after a failed begin.
void BeginThenClose(Tidewell& session, std::string& log) {
    Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
    CloseNoted(session, log);
}

// Opens a session on server, runs row.run and returns the log.
std::string Play(const TranscriptCase& row, ScriptedServer& server) {
    std::string log;
    // The session lives only inside this block, so it is destroyed, and an exception turned into
    // text, before the caller asks the server what it received.
    try {
        Tidewell session("127.0.0.1", server.Port(), kSenderName, kSender);
        // Reached only if the constructor has connected and accepted the greeting. A log without
        // this word therefore tells that the failure came before any operation was tried.
        log += "greeted ";
        row.run(session, log);
    } catch (const TidewellException&) {
        log += "TidewellException";
    } catch (const ZSocketException& failure) {
        log += std::string("ZSocketException ") + failure.operation + "/" + failure.description;
    }
    return log;
}

// Keeps the process-wide settings from leaking between tests. Tests may change the time limit or
// the host name as they go and need not put them back, since TearDown does so.
class TidewellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old limit has to be read before the next line overwrites it, as TearDown restores
        // whatever is stored here.
        savedLimit_ = ZSocket::timeLimitMs;
        ZSocket::timeLimitMs = kDialogueTimeLimitMs;
        OverrideHostName("mail.example.org");
    }
    void TearDown() override {
        ZSocket::timeLimitMs = savedLimit_;
        OverrideHostName(nullptr);
        // The count is shared by all connections in the process, so a session that outlives its
        // test would also disturb the tests after it. This is why sessions here live inside Play
        // or in an inner block.
        EXPECT_EQ(ZSocket::startupCount, 0) << "a connection was left behind";
    }

    // Plays each row; timeLimitMs 0 picks the limit by whether the script
    // stalls the client.
    void RunTable(const std::vector<TranscriptCase>& cases, int timeLimitMs = 0) {
        for (const TranscriptCase& row : cases) {
            SCOPED_TRACE(row.name);
            // The limit has to be in place before Play opens the connection. A value passed by the
            // caller wins over the choice by script; the test of the reply size needs this, since
            // its endless scripts would otherwise get the short limit.
            ZSocket::timeLimitMs = timeLimitMs != 0     ? timeLimitMs
                                   : Stalls(row.script) ? kShortTimeLimitMs
                                                        : kDialogueTimeLimitMs;
            ScriptedServer server(row.script);
            // Play comes first because it destroys the session before returning; the two checks
            // after it then look at a finished dialogue. EXPECT is used instead of ASSERT, so one
            // bad row does not hide the results of the others.
            EXPECT_EQ(Play(row, server), row.expectedLog);
            EXPECT_EQ(Normalize(server.Received(), "mail.example.org"), row.expectedWire);
            EXPECT_EQ(server.ClientHungUp(), row.clientHangsUp);
        }
    }

  private:
    int savedLimit_ = 0;
};

// The rows separate two kinds of failure. A refusal with a proper code, such as 550 to RCPT, fails
// the operation but leaves the session usable, so Close still sends QUIT. A reply that breaks off,
// or does not end before the deadline, makes the session unusable: Close then raises and no QUIT
// appears on the wire. A refused QUIT also raises, but there the command has gone out.
TEST_F(TidewellTest, WholeDialogues) {
    // The whole wire of a session that sends one message with the body line "join". Rows that
    // differ only in the form of the server's replies share it, since that form must not change
    // what the client sends.
    const std::string oneMessage = kEnvelope + kHeader + "join\r\n.\r\n" + kQuit;
    // In the row with 554, EndMessage fails but the message stays open, so Close sends the final
    // period once more, gets 250 and goes on to QUIT; hence the two periods in a row. In the row
    // with the slow greeting, bytes keep arriving, so a limit that started afresh with each byte
    // received would not end the wait in time. The deadline has to cover the reply as a whole.
    RunTable({
        {"one message", Script({AcceptMessage(), Reply("221 2.0.0 Bye\r\n")}), OneMessage,
         "greeted begin:1 body:1 end:1 close:ok", oneMessage, true},
        {"greeting of several lines",
         Script({{Send("220-mx.example.net ESMTP\r\n220-no UCE\r\n220 ready\r\n")},
                 Reply("250 mx\r\n"),
                 Reply("250 Ok\r\n"),
                 Reply("250 Ok\r\n"),
                 Reply("354 go\r\n"),
                 {AwaitData(), Send("250 Ok\r\n")},
                 Reply("221 Bye\r\n")}),
         OneMessage, "greeted begin:1 body:1 end:1 close:ok", oneMessage, true},
        {"reply line of only the code",
         Script({{Send("220\r\n")},
                 Reply("250\r\n"),
                 Reply("250\r\n"),
                 Reply("250\r\n"),
                 Reply("354\r\n"),
                 {AwaitData(), Send("250\r\n")},
                 Reply("221\r\n")}),
         OneMessage, "greeted begin:1 body:1 end:1 close:ok", oneMessage, true},
        {"short and empty lines inside a reply of several lines",
         Script({{Send(kGreeting)},
                 Reply("250-mx\r\n\r\n2\r\n25\r\n250-PIPELINING\r\n250 OK\r\n"),
                 Reply("250 Ok\r\n"),
                 Reply("250 Ok\r\n"),
                 Reply("354 go\r\n"),
                 {AwaitData(), Send("250 Ok\r\n")},
                 Reply("221 Bye\r\n")}),
         OneMessage, "greeted begin:1 body:1 end:1 close:ok", oneMessage, true},
        // The first 1023 bytes continue the reply; the next piece's fourth
        // byte ends it with no number: refused. The rest stays unread and is
        // taken as the answer to QUIT.
        {"reply line over 1023 bytes",
         Script({{Send(kGreeting)},
                 Reply("250-" + std::string(1100, 'x') + "\r\n250 Ok\r\n"),
                 Reply("221 Bye\r\n")}),
         BeginThenClose, "greeted begin:0 close:ok", "HELO mail.example.org\r\n" + kQuit, true},
        {"DATA answered 250",
         Script({{Send(kGreeting)},
                 Reply("250 mx\r\n"),
                 Reply("250 Ok\r\n"),
                 Reply("250 Ok\r\n"),
                 Reply("250 Ok\r\n"),
                 Reply("221 Bye\r\n")}),
         BeginThenClose, "greeted begin:0 close:ok", kEnvelope + kQuit, true},
        {"RCPT refused: no DATA",
         Script({{Send(kGreeting)},
                 Reply("250 mx\r\n"),
                 Reply("250 Ok\r\n"),
                 Reply("550 5.1.1 No such user\r\n"),
                 Reply("221 Bye\r\n")}),
         BeginThenClose, "greeted begin:0 close:ok",
         "HELO mail.example.org\r\nMAIL FROM:<sender@example.org>\r\n"
         "RCPT TO:<list-ctl@example.net>\r\n" +
             kQuit,
         true},
        {"HELO refused: no MAIL",
         Script({{Send(kGreeting)}, Reply("501 5.5.4 Syntax\r\n"), Reply("221 Bye\r\n")}),
         BeginThenClose, "greeted begin:0 close:ok", "HELO mail.example.org\r\n" + kQuit, true},
        // The server hangs up once DATA is accepted: the reply to "." reads
        // as closed at once, Close sends nothing and raises.
        {"connection dropped after DATA", Script({AcceptEnvelope(), {HangUp()}}), OneMessage,
         "greeted begin:1 body:1 end:0 close:refused", kEnvelope, false},
        {"\".\" answered 554: Close ends the message again",
         Script({AcceptEnvelope(),
                 {AwaitData(), Send("554 5.7.1 Rejected\r\n")},
                 Reply("250 Ok\r\n"),
                 Reply("221 Bye\r\n")}),
         OneMessage, "greeted begin:1 body:1 end:0 close:ok",
         kEnvelope + kHeader + "join\r\n.\r\n.\r\n" + kQuit, true},
        {"QUIT refused", Script({AcceptMessage(), Reply("500 5.5.1 No\r\n")}), OneMessage,
         "greeted begin:1 body:1 end:1 close:refused", oneMessage, true},
        {"greeting refused",
         {Send("554 5.3.2 Go away\r\n")},
         OneMessage,
         "TidewellException",
         "",
         true},
        {"closed before the greeting", {HangUp()}, OneMessage, "TidewellException", "", false},
        // Bounded by the connection's deadline: the client hangs up first.
        {"server that never answers", {Silent()}, OneMessage, "TidewellException", "", true},
        {"greeting one byte per second",
         {Drip("220 mx.example.net slow ESMTP service\r\n")},
         OneMessage,
         "TidewellException",
         "",
         true},
        {"endless reply of \"250-\" lines",
         Script({{Send(kGreeting), AwaitLine(), Endless("250-more to come\r\n")}}), OneMessage,
         "greeted begin:0 body:0 end:0 close:refused", "HELO mail.example.org\r\n", true},
    });
}

void OneMessageNotingTheOutcome(Tidewell& session, std::string& log) {
    Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
    Note(log, "body", session.SendBodyLine("join"));
    Note(log, "end", session.EndMessage());
    // Read before Close on purpose: in the rows with 554 and 451, Close sends the end of the
    // message a second time, and the flag is meant to be judged by the first attempt alone.
    Note(log, "unknown", session.outcomeUnknown);
    CloseNoted(session, log);
}

// Once the whole end of the message is out, only a refusal says the server
// did not take it: a close or silence after "." leaves the outcome unknown.
// A close before the end, a refusal of any kind, or a reply that accepts
// leave it known.
TEST_F(TidewellTest, NoReplyToTheEndOfTheMessageLeavesTheOutcomeUnknown) {
    // Ends with the final period and has no QUIT. Rows whose end was refused add a second period
    // and QUIT; rows left without a usable reply add nothing, because Close sends nothing on such
    // a session.
    const std::string message = kEnvelope + kHeader + "join\r\n.\r\n";
    RunTable({
        {"server takes the message and hangs up",
         Script({AcceptEnvelope(), {AwaitData(), HangUp()}}), OneMessageNotingTheOutcome,
         "greeted begin:1 body:1 end:0 unknown:1 close:refused", message, false},
        {"no reply to the end in time", Script({AcceptEnvelope(), {AwaitData(), Silent()}}),
         OneMessageNotingTheOutcome, "greeted begin:1 body:1 end:0 unknown:1 close:refused",
         message, true},
        {"a line that is no reply",
         Script({AcceptEnvelope(), {AwaitData(), Send("hello\r\n"), HangUp()}}),
         OneMessageNotingTheOutcome, "greeted begin:1 body:1 end:0 unknown:1 close:refused",
         message, false},
        {"end refused for good",
         Script({AcceptEnvelope(),
                 {AwaitData(), Send("554 5.7.1 Rejected\r\n")},
                 Reply("250 Ok\r\n"),
                 Reply("221 Bye\r\n")}),
         OneMessageNotingTheOutcome, "greeted begin:1 body:1 end:0 unknown:0 close:ok",
         message + ".\r\n" + kQuit, true},
        {"end refused for now",
         Script({AcceptEnvelope(),
                 {AwaitData(), Send("451 4.3.0 Try later\r\n")},
                 Reply("250 Ok\r\n"),
                 Reply("221 Bye\r\n")}),
         OneMessageNotingTheOutcome, "greeted begin:1 body:1 end:0 unknown:0 close:ok",
         message + ".\r\n" + kQuit, true},
        {"hung up before the end", Script({AcceptEnvelope(), {HangUp()}}),
         OneMessageNotingTheOutcome, "greeted begin:1 body:1 end:0 unknown:0 close:refused",
         kEnvelope, false},
        {"accepted", Script({AcceptMessage(), Reply("221 2.0.0 Bye\r\n")}),
         OneMessageNotingTheOutcome, "greeted begin:1 body:1 end:1 unknown:0 close:ok",
         message + kQuit, true},
    });
}

// A greeting of "220-" lines and a last "220 " line, total bytes long.
std::string GreetingOfSize(std::size_t total) {
    // Exactly 100 bytes: 4 for the code and hyphen, 94 of filler and 2 for the line break. The
    // loop below relies on that length.
    const std::string line = "220-" + std::string(94, 'x') + "\r\n";
    std::string greeting;
    // Stops while 100 to 199 bytes are still free, so the last line has room for its code and line
    // break and the unsigned subtraction cannot wrap. For a total of 1050, nine lines make 900
    // bytes and 150 remain.
    while (total - greeting.size() >= line.size() + 100) {
        greeting += line;
    }
    const std::size_t last = total - greeting.size();
    // The 6 bytes taken off are "220 " and the line break. With 150 bytes left the filler is 144
    // long, and the whole comes to the requested total. A total below 6 would wrap here, so
    // callers must ask for more.
    return greeting + "220 " + std::string(last - 6, 'x') + "\r\n";
}

TEST_F(TidewellTest, RepliesOverTheSizeLimitFailTheSessionAtOnce) {
    const std::size_t limit = Tidewell::kReplySizeLimit;
    // The rows below mean something only if the helper hits the limit to the byte, so the test
    // stops here if it does not.
    ASSERT_EQ(GreetingOfSize(limit).size(), limit);
    // The first row expects this full dialogue after a greeting of exactly the limit. The later
    // replies take the session's total past the limit, so the row also shows that the limit holds
    // for one reply and not for the whole connection. The row of endless CR bytes has no line feed
    // at all: a count made only of finished lines would not stop it.
    const std::string oneMessage = kEnvelope + kHeader + "join\r\n.\r\n" + kQuit;
    // The connection's deadline lies beyond the server's patience: a client
    // that hangs up first has ended the reply itself, without waiting for
    // the deadline.
    RunTable(
        {
            {"greeting of exactly the limit",
             Script({{Send(GreetingOfSize(limit))},
                     Reply("250 mx\r\n"),
                     Reply("250 Ok\r\n"),
                     Reply("250 Ok\r\n"),
                     Reply("354 go\r\n"),
                     {AwaitData(), Send("250 Ok\r\n")},
                     Reply("221 Bye\r\n")}),
             OneMessage, "greeted begin:1 body:1 end:1 close:ok", oneMessage, true},
            {"greeting one byte over the limit",
             {Send(GreetingOfSize(limit + 1)), Silent()},
             OneMessage,
             "TidewellException",
             "",
             true},
            {"endless \"220-\" greeting",
             {Endless("220-mx.example.net greets again\r\n")},
             OneMessage,
             "TidewellException",
             "",
             true},
            {"endless CR bytes", {Endless("\r\r\r\r")}, OneMessage, "TidewellException", "", true},
            {"endless \"250-\" reply to HELO",
             Script({{Send(kGreeting), AwaitLine(), Endless("250-more to come\r\n")}}), OneMessage,
             "greeted begin:0 body:0 end:0 close:refused", "HELO mail.example.org\r\n", true},
        },
        ZSocket::kDefaultTimeLimitMs);
}

// A line that begins with a period gets one more in front, since the receiver takes one away: ".."
// goes out as "..." and ".hidden" as "..hidden". A period inside a line, as in "a.b", is left
// alone. A line of only a period is refused and leaves nothing on the wire.
TEST_F(TidewellTest, BodyLinesAreDotStuffed) {
    RunTable({
        {"lines beginning with a period", Script({AcceptMessage(), Reply("221 Bye\r\n")}),
         [](Tidewell& session, std::string& log) {
             Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
             for (const char* line : {".", "..", ".hidden", "", "join", "a.b", "...."}) {
                 // The line itself serves as the label, so the empty line is logged as a bare
                 // ":1", which explains the two spaces' worth of odd-looking text between
                 // ".hidden:1" and "join:1".
                 Note(log, line, session.SendBodyLine(line));
             }
             Note(log, "end", session.EndMessage());
             CloseNoted(session, log);
         },
         "greeted begin:1 .:0 ..:1 .hidden:1 :1 join:1 a.b:1 ....:1 end:1 close:ok",
         kEnvelope + kHeader + "...\r\n..hidden\r\n\r\njoin\r\na.b\r\n.....\r\n.\r\n" + kQuit,
         true},
        // The text is gathered and goes out in several sends: every line
        // arrives once, in order, before the final ".".
        {"a text longer than one send", Script({AcceptMessage(), Reply("221 Bye\r\n")}),
         [](Tidewell& session, std::string& log) {
             Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
             for (int line = 0; line < 300; ++line) {
                 // The results are not noted, as 300 entries would swamp the log. A lost, doubled
                 // or misplaced line shows up in the wire comparison instead.
                 session.SendBodyLine(
                     ("line " + std::to_string(line) + std::string(40, '-')).c_str());
             }
             Note(log, "end", session.EndMessage());
             CloseNoted(session, log);
         },
         "greeted begin:1 end:1 close:ok",
         kEnvelope + kHeader +
             [] {
                 // Builds the same 300 lines with their line breaks. They are 48 to 50 bytes long,
                 // depending on the digits of the number, and come to 14890 bytes in all.
                 std::string text;
                 for (int line = 0; line < 300; ++line) {
                     text += "line " + std::to_string(line) + std::string(40, '-') + "\r\n";
                 }
                 return text;
             }() +
             ".\r\n" + kQuit,
         true},
    });
}

TEST_F(TidewellTest, OperationsOutOfOrderSendNothing) {
    RunTable({
        {"body and end before any message, begin twice",
         Script({AcceptMessage(), Reply("221 Bye\r\n")}),
         [](Tidewell& session, std::string& log) {
             // Nothing is open yet, so both operations return false. The text "early" must not
             // turn up on the wire, nor be kept back and sent with the message that follows.
             Note(log, "body", session.SendBodyLine("early"));
             Note(log, "end", session.EndMessage());
             Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
             // A begin inside an open message returns false without disturbing it: the body line
             // and the end after it still succeed, and the wire holds a single envelope.
             Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
             Note(log, "body", session.SendBodyLine("join"));
             Note(log, "end", session.EndMessage());
             Note(log, "end", session.EndMessage());
             CloseNoted(session, log);
             // The label starts with a space because CloseNoted leaves none behind it. After a
             // successful Close, a begin returns false and a second Close raises, and neither
             // sends anything.
             Note(log, " begin", session.BeginMessage(kRecipient, kSubject));
             CloseNoted(session, log);
         },
         "greeted body:0 end:0 begin:1 begin:0 body:1 end:1 end:0 close:ok begin:0 close:refused",
         kEnvelope + kHeader + "join\r\n.\r\n" + kQuit, true},
    });
}

TEST_F(TidewellTest, LinesThatWouldBreakTheMessageAreRefusedUnsent) {
    // 1024 bytes is the shortest body line that is refused for its length; dropping one byte gives
    // the longest that is accepted, which the second row sends as well.
    const std::string over(1024, 'x');
    RunTable({
        {"subject with a line break: no command at all",
         Script({{Send(kGreeting)}, Reply("221 Bye\r\n")}),
         [](Tidewell& session, std::string& log) {
             // The wire of this row is QUIT alone, so the subject has to be checked before HELO.
             // Sent as it stands, the line break would end the Subject line and turn the rest into
             // a header line of its own.
             Note(log, "begin", session.BeginMessage(kRecipient, "[command]\r\nBcc: x@y"));
             Note(log, "begin", session.BeginMessage(kRecipient, "\n"));
             CloseNoted(session, log);
         },
         "greeted begin:0 begin:0 close:ok", kQuit, true},
        {"body lines with a line break, of 1024 bytes, or of only a period",
         Script({AcceptMessage(), Reply("221 Bye\r\n")}),
         [over](Tidewell& session, std::string& log) {
             Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
             // Sent unchanged, this text would end the message after "join" and leave the rest to
             // be read as an SMTP command. The line is refused as a whole; not even the part
             // before the break goes out.
             Note(log, "crlf", session.SendBodyLine("join\r\n.\r\nMAIL FROM:<x@y>"));
             Note(log, "cr", session.SendBodyLine("join\r"));
             Note(log, "long", session.SendBodyLine(over.c_str()));
             Note(log, "long-1", session.SendBodyLine(over.substr(1).c_str()));
             Note(log, "period", session.SendBodyLine("."));
             Note(log, "end", session.EndMessage());
             CloseNoted(session, log);
         },
         "greeted begin:1 crlf:0 cr:0 long:0 long-1:1 period:0 end:1 close:ok",
         kEnvelope + kHeader + over.substr(1) + "\r\n.\r\n" + kQuit, true},
    });
}

// The sender's display name and the subject as the list's settings give
// them: no name writes the address alone; Japanese text goes out as
// ISO-2022-JP encoded words (Python's email package reads them back in the
// oracle test).
TEST_F(TidewellTest, SenderNameAndSubjectAsGiven) {
    // The expected text runs from the From line through To to Subject. In the row with "desk"
    // directly after the Japanese bytes, the literal is split in two because a hex escape takes in
    // all hex digits that follow it, and "d" and "e" are such digits.
    const struct {
        const char* name;
        const char* senderName;
        const char* subject;
        std::string fromAndSubject;
    } rows[] = {
        {"no display name", "", "[command]",
         "From: <sender@example.org>\r\nTo: <list-ctl@example.net>\r\nSubject: "
         "[command]\r\n"},
        {"own name and subject", "Members desk", "subscribe sender@example.org",
         "From: \"Members desk\" <sender@example.org>\r\nTo: <list-ctl@example.net>\r\n"
         "Subject: subscribe sender@example.org\r\n"},
        // A quote would end the quoted string early: it and the backslash go
        // as quoted pairs.
        {"quote and backslash in an ASCII name", "The \"A\\B\" desk", kSubject,
         "From: \"The \\\"A\\\\B\\\" desk\" <sender@example.org>\r\nTo: <list-ctl@example.net>\r\n"
         "Subject: [command]\r\n"},
        // [command] and the two characters of "touroku" (0x93 0x6F, 0x98 0x5E).
        {"Japanese subject", "", "[command] \x93\x6f\x98\x5e",
         "From: <sender@example.org>\r\nTo: <list-ctl@example.net>\r\nSubject: [command] "
         "=?ISO-2022-JP?B?GyRCRVAbKEo=?=\r\n\t=?ISO-2022-JP?B?GyRCTz8bKEo=?=\r\n"},
        {"empty subject", "", "",
         "From: <sender@example.org>\r\nTo: <list-ctl@example.net>\r\nSubject: \r\n"},
        // A name with Japanese goes out unquoted: a reader takes an encoded
        // word inside a quoted string as it stands. "kaiinkakari" (0x89 0xEF,
        // 0x88 0xF5, 0x8C 0x57).
        {"Japanese name as a phrase", "\x89\xEF\x88\xF5\x8C\x57", kSubject,
         "From: =?ISO-2022-JP?B?GyRCMnEbKEobJEIwdxsoSg==?=\r\n\t=?ISO-2022-JP?B?GyRCNzgbKEo=?= "
         "\r\n\t<sender@example.org>\r\nTo: <list-ctl@example.net>\r\nSubject: [command]\r\n"},
        {"ASCII atoms beside the Japanese words stay as they are",
         "Porchlight \x89\xEF\x88\xF5\x8C\x57", kSubject,
         "From: Porchlight =?ISO-2022-JP?B?GyRCMnEbKEobJEIwdxsoSg==?=\r\n\t"
         "=?ISO-2022-JP?B?GyRCNzgbKEo=?= <sender@example.org>\r\nTo: <list-ctl@example.net>\r\n"
         "Subject: [command]\r\n"},
        // " (desk)" cannot stand beside the words unquoted: the whole name goes
        // into words, " (desk)" behind ESC ( B.
        {"name with a special all in words", "\x89\xEF\x88\xF5\x8C\x57 (desk)", kSubject,
         "From: =?ISO-2022-JP?B?GyRCMnEbKEobJEIwdxsoShskQjc4GyhK?=\r\n\t"
         "=?ISO-2022-JP?B?IBsoQihkZXNrKQ==?= \r\n\t<sender@example.org>\r\n"
         "To: <list-ctl@example.net>\r\nSubject: [command]\r\n"},
        // An atom touching an encoded word is no phrase either.
        {"ASCII touching the Japanese all in words",
         "\x89\xEF\x88\xF5\x8C\x57"
         "desk",
         kSubject,
         "From: =?ISO-2022-JP?B?GyRCMnEbKEobJEIwdxsoSg==?=\r\n\t"
         "=?ISO-2022-JP?B?GyRCNzgbKEobKEJkZXNr?= \r\n\t<sender@example.org>\r\n"
         "To: <list-ctl@example.net>\r\nSubject: [command]\r\n"},
        // A lead byte alone at the end would take the space after the name
        // as its trail byte: it is dropped, as at the end of a line.
        {"lead byte alone at the end of the name", "\x89\xEF\x88\xF5\x8C\x57\x82", kSubject,
         "From: =?ISO-2022-JP?B?GyRCMnEbKEobJEIwdxsoSg==?=\r\n\t=?ISO-2022-JP?B?GyRCNzgbKEo=?= "
         "\r\n\t<sender@example.org>\r\nTo: <list-ctl@example.net>\r\nSubject: [command]\r\n"},
        {"name of a lone lead byte", "\x82", kSubject,
         "From: <sender@example.org>\r\nTo: <list-ctl@example.net>\r\nSubject: [command]\r\n"},
        // "touroku no onegai desu" and "touroku" with the address: neither
        // address is ever split by a fold.
        {"long Japanese name and the address in the subject",
         "\x93\x6F\x98\x5E\x82\xCC\x82\xA8\x8A\xE8\x82\xA2\x82\xC5\x82\xB7",
         "\x93\x6F\x98\x5E sender@example.org",
         "From: =?ISO-2022-JP?B?GyRCRVAbKEobJEJPPxsoShskQiROGyhK?=\r\n\t"
         "=?ISO-2022-JP?B?GyRCJCobKEobJEI0ahsoShskQiQkGyhKGyRCJEcbKEo=?=\r\n\t"
         "=?ISO-2022-JP?B?GyRCJDkbKEo=?= <sender@example.org>\r\nTo: <list-ctl@example.net>\r\n"
         "Subject: =?ISO-2022-JP?B?GyRCRVAbKEo=?=\r\n\t=?ISO-2022-JP?B?GyRCTz8bKEo=?= \r\n\t"
         "sender@example.org\r\n"},
    };
    // What follows the Subject line in each row: the remaining header lines, the empty line that
    // ends the header, and the body. It has to agree with the tail of kHeader.
    const std::string rest =
        "Date: *\r\nMessage-ID: *\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=iso-2022-jp;\r\nX-Mailer: Tidewell Lib.\r\n\r\n"
        "join\r\n.\r\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server(Script({AcceptMessage(), Reply("221 Bye\r\n")}));
        std::string log;
        {
            Tidewell session("127.0.0.1", server.Port(), row.senderName, kSender);
            Note(log, "begin", session.BeginMessage(kRecipient, row.subject));
            Note(log, "body", session.SendBodyLine("join"));
            Note(log, "end", session.EndMessage());
            CloseNoted(session, log);
        }
        EXPECT_EQ(log, "begin:1 body:1 end:1 close:ok");
        EXPECT_EQ(Normalize(server.Received(), "mail.example.org"),
                  kEnvelope + row.fromAndSubject + rest + kQuit);
    }
}

// The same domain has to appear after HELO and in the Message-ID. The first is compared as text,
// the second through the domain given to Normalize. A host name without a period is not used at
// all; the address of the local end of the connection takes its place, in brackets.
TEST_F(TidewellTest, HeloNamesTheClientAsAValidDomain) {
    const struct {
        const char* name;
        const char* hostName;
        const char* domain;  // after HELO and in the Message-ID
    } cases[] = {
        {"one label: the local address instead", "vm", "[127.0.0.1]"},
        // A domain after HELO and in a message identifier has no final period.
        {"final period dropped", "mail.example.org.", "mail.example.org"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        OverrideHostName(row.hostName);
        ScriptedServer server(Script({AcceptMessage(), Reply("221 Bye\r\n")}));
        // Play uses only the operations of the row, so the other members are placeholders; the
        // script was already given to the server above.
        std::string log = Play({"", {}, OneMessage, "", "", true}, server);
        EXPECT_EQ(log, "greeted begin:1 body:1 end:1 close:ok");
        std::string expected = kEnvelope + kHeader + "join\r\n.\r\n" + kQuit;
        // Swaps only the leading HELO line's text and keeps its line break. Nothing else in the
        // expected wire depends on the host name, since Message-ID is already a star.
        expected.replace(0, std::string("HELO mail.example.org").size(),
                         std::string("HELO ") + row.domain);
        EXPECT_EQ(Normalize(server.Received(), row.domain), expected);
    }
}

TEST_F(TidewellTest, MessageIdsDifferBetweenMessages) {
    // The greeting comes once, but the second message needs the full set of replies again,
    // starting with the one to HELO.
    ScriptedServer server(Script({AcceptMessage(),
                                  Reply("250 mx\r\n"),
                                  Reply("250 Ok\r\n"),
                                  Reply("250 Ok\r\n"),
                                  Reply("354 go\r\n"),
                                  {AwaitData(), Send("250 Ok\r\n")},
                                  Reply("221 Bye\r\n")}));
    std::string log;
    {
        Tidewell session("127.0.0.1", server.Port(), kSenderName, kSender);
        for (int message = 0; message < 2; ++message) {
            Note(log, "begin", session.BeginMessage(kRecipient, kSubject));
            Note(log, "body", session.SendBodyLine("join"));
            Note(log, "end", session.EndMessage());
        }
        CloseNoted(session, log);
    }
    EXPECT_EQ(log, "begin:1 body:1 end:1 begin:1 body:1 end:1 close:ok");
    const std::string& wire = server.Received();
    // Captures the identifiers from the raw bytes. The normalized wire would look the same if both
    // messages carried the same one. The expression is a named object because the iterator keeps a
    // pointer to it while it runs.
    std::regex id("Message-ID: (<[^>]*>)\r\n");
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(wire.begin(), wire.end(), id); it != std::sregex_iterator();
         ++it) {
        ids.push_back((*it)[1]);
    }
    // Stops the test if an identifier is missing, since the next check reads both elements.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    std::string message = kEnvelope + kHeader + "join\r\n.\r\n";
    EXPECT_EQ(Normalize(wire, "mail.example.org"), message + message + kQuit);
}

TEST_F(TidewellTest, TextsOverTheFieldWidthAreRefusedBeforeConnecting) {
    // Nobody listens on the port: a connect attempt would raise
    // ZSocketException instead.
    int port = 0;
    // The descriptor belongs to the test. It is kept open through all the attempts below and
    // closed at the end.
    int holder = RefusingPort(&port);
    const std::string tooLong(128, 'a');
    // 116 bytes plus the 12 of "@example.org" make 128, one more than a field holds beside its
    // terminator.
    const std::string longAddress = std::string(116, 'a') + "@example.org";  // 128 bytes
    const struct {
        const char* name;
        std::string host;
        std::string senderName;
        std::string senderAddress;
    } cases[] = {
        {"host", tooLong, kSenderName, kSender},
        {"sender name", "127.0.0.1", tooLong, kSender},
        {"sender address", "127.0.0.1", kSenderName, longAddress},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Stays in place if the constructor returns, so an unexpected success is reported as a
        // wrong outcome.
        std::string outcome = "connected";
        try {
            Tidewell session(row.host.c_str(), port, row.senderName.c_str(),
                             row.senderAddress.c_str());
        } catch (const TidewellException&) {
            outcome = "TidewellException";
        } catch (const ZSocketException&) {
            outcome = "ZSocketException";
        }
        EXPECT_EQ(outcome, "TidewellException");
    }
    // 127 bytes fit.
    std::string outcome;
    // Reaching the connect error is the proof here: the texts of 127 bytes have passed the width
    // check, and only then does the refused port stop the constructor. Without an exception the
    // outcome stays empty and the check fails.
    try {
        Tidewell session("127.0.0.1", port, std::string(127, 'n').c_str(),
                         longAddress.substr(1).c_str());
    } catch (const ZSocketException& failure) {
        outcome = std::string(failure.operation) + "/" + failure.description;
    }
    EXPECT_EQ(outcome, "Open/Open Error");
    ::close(holder);
}

TEST_F(TidewellTest, FieldsOfTheWidestTextsGoOutWhole) {
    const std::string name(127, 'n');
    const std::string address = std::string(115, 'a') + "@example.org";  // 127 bytes
    ScriptedServer server(Script({AcceptMessage(), Reply("221 Bye\r\n")}));
    std::string log;
    {
        Tidewell session("127.0.0.1", server.Port(), name.c_str(), address.c_str());
        // The literal has to be compared as text; EXPECT_EQ would compare addresses. The two
        // checks below may use EXPECT_EQ because one side is a std::string.
        EXPECT_STREQ(session.host, "127.0.0.1");
        EXPECT_EQ(session.senderName, name);
        EXPECT_EQ(session.senderAddress, address);
        EXPECT_EQ(session.port, server.Port());
        EXPECT_FALSE(session.inMessage);
        OneMessage(session, log);
    }
    EXPECT_EQ(log, "begin:1 body:1 end:1 close:ok");
    std::string wire = Normalize(server.Received(), "mail.example.org");
    EXPECT_NE(wire.find("\r\nMAIL FROM:<" + address + ">\r\n"), std::string::npos);
    // The From line comes to 265 bytes (7 + 127 + 3 + 127 + 1) and is expected in one piece,
    // neither cut nor folded.
    EXPECT_NE(wire.find("\r\nFrom: \"" + name + "\" <" + address + ">\r\n"), std::string::npos);
}

TEST_F(TidewellTest, LinesOverTheWorkAreaAreRefusedBeforeAnyCommand) {
    // "RCPT TO:<" + recipient + ">" is the longest line built from the
    // recipient: 10 bytes more. 1013 bytes leave it at 1023, which fits with
    // its terminator; 1014 do not.
    const std::string fits = std::string(1001, 'r') + "@example.net";
    const std::string over = fits + "x";
    ASSERT_EQ(fits.size(), 1013u);
    // The subject has its own bound: "Subject: " adds 9 bytes, so 1014 give a line of 1023, which
    // fits, and 1015 give 1024, which does not.
    const struct {
        const char* name;
        std::string recipient;
        std::string subject;
        bool accepted;
    } cases[] = {
        {"recipient that fits", fits, kSubject, true},
        {"recipient one byte over", over, kSubject, false},
        {"subject that fits", kRecipient, std::string(1014, 's'), true},
        {"subject one byte over", kRecipient, std::string(1015, 's'), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A refused row sends no envelope, so the first line its server sees is QUIT, and the
        // script has to answer that directly after the greeting.
        std::vector<ServerStep> script = row.accepted
                                             ? Script({AcceptMessage(), Reply("221 Bye\r\n")})
                                             : Script({{Send(kGreeting)}, Reply("221 Bye\r\n")});
        ScriptedServer server(script);
        std::string log;
        {
            Tidewell session("127.0.0.1", server.Port(), kSenderName, kSender);
            Note(log, "begin", session.BeginMessage(row.recipient.c_str(), row.subject.c_str()));
            if (row.accepted) {
                // No body line was sent, so this also shows that a message with only a header can
                // be ended.
                Note(log, "end", session.EndMessage());
            }
            CloseNoted(session, log);
        }
        const std::string& wire = server.Received();
        if (row.accepted) {
            EXPECT_EQ(log, "begin:1 end:1 close:ok");
            EXPECT_NE(wire.find("\r\nRCPT TO:<" + row.recipient + ">\r\n"), std::string::npos);
            EXPECT_NE(wire.find("\r\nSubject: " + row.subject + "\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(log, "begin:0 close:ok");
            // QUIT alone: the recipient is measured before HELO and not when its own RCPT line is
            // due, so no half-finished envelope is left with the server.
            EXPECT_EQ(wire, kQuit);
        }
    }
}

// The constructor lets the socket's exception through instead of raising TidewellException, so a
// caller can tell a failed connection from a refused greeting and still see which step failed.
TEST_F(TidewellTest, ConnectFailuresPassOutUnchanged) {
    int port = 0;
    int holder = RefusingPort(&port);
    // Names under .invalid are reserved and do not resolve, so the first row fails at the lookup
    // and the port plays no part. The second needs no lookup to succeed and fails at the connect
    // itself.
    const struct {
        const char* name;
        const char* host;
        const char* expected;
    } cases[] = {
        {"name that does not resolve", "no-such-host.invalid", "Open/Name Error"},
        {"refused connection", "127.0.0.1", "Open/Open Error"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string outcome = "connected";
        try {
            Tidewell session(row.host, port, kSenderName, kSender);
        } catch (const ZSocketException& failure) {
            outcome = std::string(failure.operation) + "/" + failure.description;
        }
        EXPECT_EQ(outcome, row.expected);
    }
    ::close(holder);
}

}  // namespace
