#include "cgi/RequestFlow.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cgi/CommandText.h"
#include "cgi/ListDefences.h"
#include "cgi/MailAddress.h"
#include "cgi/RequestLog.h"
#include "cgi/SessionSettings.h"
#include "cgi/ZCgi.h"
#include "cgi/ZString.h"
#include "platform/Process.h"
#include "platform/StandardStreams.h"
#include "platform/StateFile.h"
#include "settings/ListSettings.h"
#include "settings/SettingsStore.h"
#include "settings/ZRegistry.h"
#include "settings/ZRegistryException.h"
#include "smtp/Tidewell.h"
#include "smtp/TidewellException.h"
#include "smtp/ZSocket.h"
#include "smtp/ZSocketException.h"
#include "stream/PageReader.h"
#include "stream/ZEOFException.h"
#include "stream/ZFileNotFoundException.h"
#include "textbytes/TextBytes.h"

namespace {

// Capacities of the flow's working values; each is also the size limit
// passed when another component fills the value's buffer.
constexpr int32_t kNumberCapacity = 1024;
constexpr int32_t kKeyPathCapacity = 1024;
constexpr int32_t kValueCapacity = 512;

// The page reader's area: at most 511 bytes of a line and the terminator.
constexpr int32_t kPageLineSize = 512;

// The built-in page's opening, written when no page file can be used.
constexpr const char kBuiltInHead[] =
    "Content-type: text/html\n\n<title>Porchlight</title>\n<html><body>\n";
constexpr const char kBuiltInTail[] = "</body></html>\n";

// The header of a challenge.
constexpr const char kChallengeHead[] =
    "Content-Type: application/json\nCache-Control: no-store\n\n";

// Sends the one command mail through an open session. Any failure of a step
// turns the request into a failure; the later steps then refuse on their own.
bool SendCommandMail(Tidewell& session, const char* commandAddress, const CommandText& text) {
    bool begun = session.BeginMessage(commandAddress, text.subject);
    bool sent = session.SendBodyLine(text.command);
    bool ended = session.EndMessage();
    return begun && sent && ended;
}

// Marks the request failed at stage, with detail for the log.
void Fail(RequestRecord& record, const char* stage, const std::string& detail) {
    record.result = RequestResult::Failed;
    record.stage = stage;
    record.detail = detail;
}

// Marks the request refused at stage: the visitor's own input stopped it.
void Refuse(RequestRecord& record, const char* stage, const std::string& detail) {
    record.result = RequestResult::Refused;
    record.stage = stage;
    record.detail = detail;
}

// The reason a session that could not be created gives.
void FailConnect(RequestRecord& record, const ZSocketException& error) {
    Fail(record, "connect",
         !error.detail.empty()
             ? error.detail
             : std::string(error.description) + ", error " + std::to_string(error.errorCode));
}

void FailSession(RequestRecord& record, const Tidewell& session) {
    Fail(record, session.stage,
         session.lastReply[0] == '\0' && !session.timedOut &&
                 std::strcmp(session.stage, "message") == 0 && session.connection != nullptr
             ? std::string("no reply, or a line did not fit the work area")
             : session.FailureWords());
}

// What an exception that escaped a step was, for the log.
std::string DescribeCaught(const std::exception_ptr& caught) {
    try {
        std::rethrow_exception(caught);
    } catch (const std::bad_alloc&) {
        return "Out of Memory";
    } catch (const std::exception& error) {
        return std::string("exception: ") + error.what();
    } catch (const char* text) {
        return text != nullptr ? std::string(text) : std::string("a null text thrown");
    } catch (const ZRegistryException&) {
        return "a settings value could not be read";
    } catch (const ZSocketException& error) {
        return std::string(error.description) + ", error " + std::to_string(error.errorCode);
    } catch (const TidewellException& error) {
        return std::string("the SMTP session failed at ") + error.stage;
    } catch (const ZEOFException&) {
        return "the end of a file was read as an error";
    } catch (ZFileNotFoundException* notFound) {
        delete notFound;
        return "a file was not found";
    } catch (...) {
        return "an exception of unknown type";
    }
}

// A list's values as the flow uses them, each in a buffer of the flow's own.
struct ListValues {
    ListValues()
        : smtpServer(kValueCapacity),
          listAddress(kValueCapacity),
          regOkFile(kValueCapacity),
          regNgFile(kValueCapacity),
          delOkFile(kValueCapacity),
          delNgFile(kValueCapacity),
          regAddress(kValueCapacity),
          delAddress(kValueCapacity),
          regCommand(kValueCapacity),
          delCommand(kValueCapacity),
          commandSubject(kValueCapacity),
          senderName(kValueCapacity) {}

    ZString smtpServer;
    ZString listAddress;
    ZString regOkFile;
    ZString regNgFile;
    ZString delOkFile;
    ZString delNgFile;
    ZString regAddress;  // this action's command address: maillinglistaddress unless set
    ZString delAddress;
    ZString regCommand;
    ZString delCommand;
    ZString commandSubject;
    ZString senderName;
    uint32_t smtpPort = 0;
    uint32_t smtpTimeout = 0;
    bool logSuccess = false;
    bool logAddresses = false;
    SessionOptions session;    // TLS, AUTH and the envelope sender
    std::string sessionFault;  // why session cannot be used; empty when it can
};

const ListValueReading& ValueOf(const ListValueReading* readings, ListValue id) {
    return readings[static_cast<std::size_t>(id)];
}

void TakeText(const ListValueReading* readings, ListValue id, ZString& value) {
    value.Assign(ValueOf(readings, id).text.c_str());
}

// Takes the list's values from what the loader read. A command address the
// list does not give falls back to maillinglistaddress.
void TakeListValues(const ListValueReading* readings, ListValues& list) {
    TakeText(readings, ListValue::SmtpAddress, list.smtpServer);
    list.smtpPort = ValueOf(readings, ListValue::SmtpPort).number;
    TakeText(readings, ListValue::MailingListAddress, list.listAddress);
    TakeText(readings, ListValue::RegOkFile, list.regOkFile);
    TakeText(readings, ListValue::RegNgFile, list.regNgFile);
    TakeText(readings, ListValue::DelOkFile, list.delOkFile);
    TakeText(readings, ListValue::DelNgFile, list.delNgFile);
    list.smtpTimeout = ValueOf(readings, ListValue::SmtpTimeout).number;
    list.logSuccess = ValueOf(readings, ListValue::LogSuccess).number == 1;
    list.regAddress.Assign(list.listAddress.GetBuffer());
    if (ValueOf(readings, ListValue::RegAddress).present) {
        TakeText(readings, ListValue::RegAddress, list.regAddress);
    }
    list.delAddress.Assign(list.listAddress.GetBuffer());
    if (ValueOf(readings, ListValue::DelAddress).present) {
        TakeText(readings, ListValue::DelAddress, list.delAddress);
    }
    TakeText(readings, ListValue::RegCommand, list.regCommand);
    TakeText(readings, ListValue::DelCommand, list.delCommand);
    TakeText(readings, ListValue::CommandSubject, list.commandSubject);
    TakeText(readings, ListValue::SenderName, list.senderName);
    list.logAddresses = ValueOf(readings, ListValue::LogAddresses).number == 1;
    TakeSessionOptions(readings, list.smtpServer.GetBuffer(), &list.session, &list.sessionFault);
}

std::string TooLong(ListValue id) {
    return std::string(ListSettings::Name(id)) + " is longer than " +
           std::to_string(Tidewell::kTextSize - 1) + " bytes";
}

// The checks of the list's values that need no SMTP server; false, with the
// request failed, at the first value that cannot be used.
bool ListValuesUsable(ListValues& list, bool subscribe, RequestRecord& record) {
    const char* listAddress = list.listAddress.GetBuffer();
    if (!IsUsableCommandAddress(listAddress)) {
        Fail(record, "settings",
             std::string(ListSettings::Name(ListValue::MailingListAddress)) +
                 (listAddress[0] == '\0' ? " is missing or empty"
                                         : " holds a byte an address cannot hold"));
        return false;
    }
    // The command address of this action, when the list gives one of its
    // own, is held to the same rule.
    ListValue addressValue = subscribe ? ListValue::RegAddress : ListValue::DelAddress;
    const char* commandAddress =
        subscribe ? list.regAddress.GetBuffer() : list.delAddress.GetBuffer();
    if (!IsUsableCommandAddress(commandAddress)) {
        Fail(
            record, "settings",
            std::string(ListSettings::Name(addressValue)) +
                (commandAddress[0] == '\0' ? " is empty" : " holds a byte an address cannot hold"));
        return false;
    }
    const char* senderName = list.senderName.GetBuffer();
    if (!IsSingleLine(senderName)) {
        Fail(record, "settings",
             std::string(ListSettings::Name(ListValue::SenderName)) + " holds a line break");
        return false;
    }
    if (std::strlen(senderName) >= Tidewell::kTextSize) {
        Fail(record, "settings", TooLong(ListValue::SenderName));
        return false;
    }
    if (std::strlen(list.smtpServer.GetBuffer()) >= Tidewell::kTextSize) {
        Fail(record, "settings", TooLong(ListValue::SmtpAddress));
        return false;
    }
    if (!list.sessionFault.empty()) {
        Fail(record, "settings", list.sessionFault);
        return false;
    }
    return true;
}

// The visitor's address: one mailbox that fits the session's field. An
// address that cannot be used is the visitor's mistake, not a failure of
// the system: the request is refused.
bool VisitorAddressUsable(const char* address, RequestRecord& record) {
    if (!IsUsableVisitorAddress(address)) {
        Refuse(record, "address", "not a usable mail address");
        return false;
    }
    if (std::strlen(address) >= Tidewell::kTextSize) {
        Refuse(record, "address",
               "longer than " + std::to_string(Tidewell::kTextSize - 1) + " bytes");
        return false;
    }
    return true;
}

// The command line and the subject, with the visitor's address put in,
// must each go out as one line of the session's work area.
bool PrepareMailText(ListValues& list, bool subscribe, const char* visitorAddress,
                     CommandText& mailText, RequestRecord& record) {
    ListValue commandValue = subscribe ? ListValue::RegCommand : ListValue::DelCommand;
    const char* unfit = " with the visitor's address does not fit one line of the SMTP work area";
    if (!mailText.PrepareCommand(
            subscribe ? list.regCommand.GetBuffer() : list.delCommand.GetBuffer(),
            visitorAddress)) {
        Fail(record, "settings", std::string(ListSettings::Name(commandValue)) + unfit);
        return false;
    }
    if (!mailText.PrepareSubject(list.commandSubject.GetBuffer(), visitorAddress)) {
        Fail(record, "settings",
             std::string(ListSettings::Name(ListValue::CommandSubject)) + unfit);
        return false;
    }
    return true;
}

// Connects and reads the greeting; null, with the request failed, when that
// fails.
Tidewell* OpenSession(ListValues& list, const char* visitorAddress, RequestRecord& record) {
    // The list's bound covers the whole exchange, from the connect on.
    ZSocket::timeLimitMs = static_cast<int>(list.smtpTimeout * 1000);
    try {
        return new Tidewell(list.smtpServer.GetBuffer(), static_cast<int32_t>(list.smtpPort),
                            list.senderName.GetBuffer(), visitorAddress, list.session);
    } catch (const ZSocketException& error) {
        FailConnect(record, error);
    } catch (const TidewellException& error) {
        Fail(record, error.stage,
             error.reply[0] != '\0' ? std::string(error.reply)
             : std::strcmp(error.stage, "settings") == 0
                 ? "the server name or the visitor's address is longer than " +
                       std::to_string(Tidewell::kTextSize - 1) + " bytes"
                 : std::string("the connection closed"));
    } catch (const char* text) {
        Fail(record, "connect", text);
    } catch (const std::bad_alloc&) {
        Fail(record, "connect", "Out of Memory");
    }
    return nullptr;
}

// The list's identity: the path of the key the store opens for the form's
// "number", below the lists' own key, as the store reads it (one trailing
// "\" dropped, letters in lower case, since the store finds keys without
// regard to case). Every spelling that opens one key gives one identity,
// which names the list's state and its log lines. Empty when the number
// names no key below the lists' key (an empty number, "\" alone, an empty
// component).
std::string ListIdentity(const char* keyPath) {
    std::vector<std::string> parts;
    std::vector<std::string> prefix;
    if (!SettingsStore::SplitKeyPath(keyPath, &parts) ||
        !SettingsStore::SplitKeyPath(kListKeyPrefix, &prefix) || parts.size() <= prefix.size()) {
        return std::string();
    }
    std::string identity;
    for (std::size_t i = prefix.size(); i < parts.size(); ++i) {
        if (!identity.empty()) {
            identity += '\\';
        }
        for (char c : parts[i]) {
            identity += LowerAscii(c);
        }
    }
    return identity;
}

// Closes the list's key however the steps end.
struct OpenKey {
    explicit OpenKey(const char* path) : registry(kHkeyLocalMachine, path, 0) {}
    ~OpenKey() { registry.Close(); }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ZRegistry registry;
};

// The steps of one request, in order, and what they have learnt so far, so
// that a step that throws still leaves the request a page to answer with.
class RequestSteps {
  public:
    RequestSteps(RequestDecision& into, int64_t at) : decision(into), now(at) {}

    void Run(ZCgi::Source* source);

    // What is left to do when a step threw: the action's failure page, and
    // the place in the limits given back.
    void Abandon(const std::string& caught);

  private:
    void Decide(ZCgi& cgi);
    void ChoosePage();

    RequestDecision& decision;
    const int64_t now;
    ListValues list;
    ListDefences defences;
    bool subscribe = false;
    bool valuesTaken = false;
    bool screened = false;
    bool settled = false;
    bool succeeded = false;
    ListDefences::Outcome outcome = ListDefences::Outcome::Proceed;
};

void RequestSteps::Run(ZCgi::Source* source) {
    std::unique_ptr<ZCgi> cgi(source != nullptr ? new ZCgi(*source) : new ZCgi());
    Decide(*cgi);
    ChoosePage();
}

void RequestSteps::Decide(ZCgi& cgi) {
    RequestRecord& record = decision.record;
    ZString number(kNumberCapacity);
    ZString keyPath(kKeyPathCapacity);
    ZString visitorAddress(kValueCapacity);
    ZString choice(kValueCapacity);

    cgi.GetFormValue("number", number.GetBuffer(), kNumberCapacity);
    cgi.GetFormValue("regordel", choice.GetBuffer(), kValueCapacity);
    choice.Lower();
    subscribe = choice.Equals("reg");
    record.subscribe = subscribe;
    record.client = cgi.remoteAddr.value_or("");

    keyPath.Assign(kListKeyPrefix);
    keyPath.Append(number.GetBuffer());
    const std::string identity = ListIdentity(keyPath.GetBuffer());
    // Until a list key opens, the log names the list as the form did.
    record.list = identity.empty() ? std::string(number.GetBuffer()) : identity;

    OpenKey key(keyPath.GetBuffer());
    ZRegistry& registry = key.registry;
    std::vector<ListValueReading> readings(static_cast<std::size_t>(ListValue::Count));
    std::string unusable;
    ListSettings::LoadAll(registry, readings.data(), &unusable);
    TakeListValues(readings.data(), list);
    valuesTaken = true;
    record.clearAddress = list.logAddresses;
    decision.logAlways = list.logSuccess;

    // The form's own fields name the visitor; the address is read before
    // any check, so that a refusal is logged with it.
    cgi.GetFormValue("mailaddress", visitorAddress.GetBuffer(), kValueCapacity);
    ReadFullWidthAscii(visitorAddress.GetBuffer());
    record.address = visitorAddress.GetBuffer();

    if (registry.isOpen == 0 || identity.empty()) {
        Fail(record, "settings",
             "no list key under [HKEY_LOCAL_MACHINE\\" +
                 std::string(kListKeyPrefix, sizeof kListKeyPrefix - 2) + "] for that number");
        return;
    }
    if (!unusable.empty()) {
        Fail(record, "settings", unusable);
        return;
    }

    defences.Load(readings.data());
    std::string unavailable = defences.Unavailable();
    if (!unavailable.empty()) {
        Fail(record, "settings", unavailable);
        return;
    }
    if (!defences.Unusable().empty()) {
        Fail(record, "settings", defences.Unusable());
        return;
    }
    if (defences.WantsChallenge(cgi)) {
        decision.formRequest = true;
        decision.page = RequestDecision::Page::Challenge;
        decision.challenge = defences.ChallengeJson(identity.c_str(), now);
        return;
    }
    if (defences.WantsForm(cgi)) {
        decision.formRequest = true;
        decision.page = RequestDecision::Page::Form;
        decision.pagePath = defences.FormFile();
        decision.formField = defences.FormTokenField(now);
        decision.formWidget = defences.ChallengeWidget(number.GetBuffer());
        return;
    }

    // What can be told without the SMTP server fails the request before any
    // connection is made: the list's values first, then the visitor's
    // address, then the mail's texts with the address put in.
    if (!ListValuesUsable(list, subscribe, record)) {
        return;
    }
    bool addressUsable = VisitorAddressUsable(visitorAddress.GetBuffer(), record);
    CommandText mailText;
    if (addressUsable &&
        !PrepareMailText(list, subscribe, visitorAddress.GetBuffer(), mailText, record)) {
        return;
    }

    // The list's defences come last before connecting: a submission they let
    // through has taken its place in the limits' counts.
    outcome = defences.Screen(cgi, identity.c_str(), visitorAddress.GetBuffer(), subscribe,
                              addressUsable, now);
    screened = true;
    defences.Note(outcome, record);
    if (!addressUsable || outcome != ListDefences::Outcome::Proceed) {
        return;
    }

    // A session that could not be created, or whose dialogue broke off with
    // an exception, fails the request; it never ends it without a page.
    decision.session.reset(OpenSession(list, visitorAddress.GetBuffer(), record));
    if (decision.session == nullptr) {
        return;
    }
    Tidewell& session = *decision.session;
    const char* commandAddress =
        subscribe ? list.regAddress.GetBuffer() : list.delAddress.GetBuffer();
    try {
        succeeded = SendCommandMail(session, commandAddress, mailText);
    } catch (...) {
        // QUIT would be read as message text; the dialogue is dropped.
        decision.sessionBroken = true;
        throw;
    }
    if (succeeded) {
        record.result = RequestResult::Sent;
        record.stage = "accepted";
        record.detail = session.lastReply;
    } else {
        FailSession(record, session);
    }
}

void RequestSteps::ChoosePage() {
    if (screened && !settled) {
        settled = true;
        defences.Settle(succeeded, decision.record);
        if (!defences.Trouble().empty()) {
            decision.logAlways = true;
        }
    }
    if (decision.formRequest) {
        return;
    }
    // A filled honeypot is answered as if the mail were sent.
    bool shownAsSent = succeeded || outcome == ListDefences::Outcome::Honeypot;
    ZString* page = subscribe ? (shownAsSent ? &list.regOkFile : &list.regNgFile)
                              : (shownAsSent ? &list.delOkFile : &list.delNgFile);
    decision.pagePath = valuesTaken ? defences.PageFor(outcome, page->GetBuffer()) : "";
    decision.page =
        decision.pagePath.empty() ? RequestDecision::Page::BuiltIn : RequestDecision::Page::Result;
}

void RequestSteps::Abandon(const std::string& caught) {
    decision.formRequest = false;
    decision.formField.clear();
    decision.formWidget.clear();
    decision.challenge.clear();
    Fail(decision.record, "internal", caught);
    succeeded = false;
    outcome = ListDefences::Outcome::Proceed;
    try {
        ChoosePage();
    } catch (...) {
        decision.page = RequestDecision::Page::BuiltIn;
        decision.record.detail += "; " + DescribeCaught(std::current_exception());
    }
}

void WriteBuiltInPage(std::FILE* out, const std::string& missingPath) {
    std::fputs(kBuiltInHead, out);
    std::fprintf(out, " '%s' file not found.", missingPath.c_str());
    std::fputs(kBuiltInTail, out);
}

}  // namespace

RequestDecision::RequestDecision() = default;
RequestDecision::~RequestDecision() = default;
RequestDecision::RequestDecision(RequestDecision&&) noexcept = default;
RequestDecision& RequestDecision::operator=(RequestDecision&&) noexcept = default;

bool ReadPagePieces(
    const char* path,
    const std::function<bool(const char* piece, size_t length, bool endsLine)>& onPiece,
    bool* readFailed) {
    // The reader's pieces are those of a kPageLineSize-byte line area less
    // its NUL.
    PageReader reader(kPageLineSize - 1);
    if (!reader.Open(path)) {
        return false;
    }
    PagePiece piece{};
    while (reader.Next(&piece)) {
        if (!onPiece(piece.bytes, static_cast<size_t>(piece.length), piece.endsLine)) {
            break;
        }
    }
    if (readFailed != nullptr) {
        *readFailed = reader.ReadFailed();
    }
    return true;
}

PagePrint PrintPage(const char* path, std::FILE* out) {
    PagePrint print;
    print.opened = ReadPagePieces(
        path,
        [&](const char* piece, size_t length, bool endsLine) {
            print.written += length + (endsLine ? 1 : 0);
            std::fwrite(piece, 1, length, out);
            if (endsLine) {
                std::fputc('\n', out);
            }
            // Once a write has failed (the client has gone) the rest of the
            // page has nowhere to go: stop instead of retrying every line.
            return !std::ferror(out);
        },
        &print.readFailed);
    return print;
}

bool PrintFile(const char* path) {
    return PrintPage(path, stdout).opened;
}

RequestDecision DecideRequest(ZCgi::Source* source, int64_t now) {
    RequestDecision decision;
    RequestSteps* steps = nullptr;
    try {
        steps = new RequestSteps(decision, now);
        steps->Run(source);
    } catch (...) {
        std::string caught = DescribeCaught(std::current_exception());
        if (steps != nullptr) {
            steps->Abandon(caught);
        } else {
            Fail(decision.record, "internal", caught);
            decision.page = RequestDecision::Page::BuiltIn;
        }
    }
    delete steps;
    return decision;
}

std::string AnswerRequest(RequestDecision& decision, std::FILE* out) {
    RequestRecord& record = decision.record;
    PagePrint print;
    std::string caught;
    try {
        switch (decision.page) {
            case RequestDecision::Page::Result:
                print = PrintPage(decision.pagePath.c_str(), out);
                break;
            case RequestDecision::Page::Form:
                print = ListDefences::PrintFormPage(decision.pagePath.c_str(), decision.formField,
                                                    decision.formWidget, out);
                break;
            case RequestDecision::Page::Challenge:
                // Each challenge serves once: no cache may hand it out again.
                std::fputs(kChallengeHead, out);
                std::fputs(decision.challenge.c_str(), out);
                std::fputc('\n', out);
                print.opened = true;
                print.written = std::strlen(kChallengeHead) + decision.challenge.size() + 1;
                break;
            case RequestDecision::Page::BuiltIn:
                print.opened = false;
                break;
        }
    } catch (...) {
        caught = DescribeCaught(std::current_exception());
    }

    // What is wrong with the page, if anything, for the log.
    std::string trouble;
    const std::string quoted = "'" + decision.pagePath + "'";
    if (decision.page == RequestDecision::Page::BuiltIn) {
        if (!decision.pagePath.empty()) {
            trouble = quoted + " cannot be opened";
        }
    } else if (!print.opened) {
        trouble = quoted + " cannot be opened";
    } else if (!caught.empty()) {
        trouble = quoted + " broke off: " + caught;
    } else if (print.readFailed) {
        trouble = quoted + " could not be read";
    }
    bool builtIn = decision.page == RequestDecision::Page::BuiltIn || !print.opened ||
                   (!trouble.empty() && print.written == 0);
    if (builtIn) {
        try {
            WriteBuiltInPage(out, decision.pagePath);
        } catch (...) {
        }
    } else if (!trouble.empty()) {
        trouble += " after part of it went out";
    }
    std::fflush(out);

    if (!trouble.empty()) {
        if (record.result == RequestResult::Sent) {
            Fail(record, "page", trouble + "; the mail was sent");
        } else if (decision.formRequest) {
            Fail(record, "page", "the form page " + trouble);
        } else {
            // The first failure is the one to mend; the page comes after it.
            record.detail += (record.detail.empty() ? "the page " : "; the page ") + trouble;
        }
    }
    bool logged = decision.formRequest ? !trouble.empty()
                                       : record.result != RequestResult::Sent || decision.logAlways;
    return logged ? FormatRequestRecord(record) : std::string();
}

void FinishRequest(RequestDecision& decision) {
    if (decision.session == nullptr) {
        return;
    }
    // The page is out: a refused or lost QUIT changes nothing for the
    // visitor.
    if (!decision.sessionBroken) {
        try {
            decision.session->Close();
        } catch (...) {
        }
    }
    try {
        decision.session.reset();
    } catch (...) {
    }
}

int RunRequest() {
    RequestDecision decision = DecideRequest(nullptr, CurrentEpochSeconds());
    std::string line = AnswerRequest(decision, stdout);
    if (!line.empty()) {
        WriteStandardError(line.data(), line.size());
    }
    // The web server ends the response when the program lets go of its
    // standard streams; QUIT, which a server may be slow to answer, comes
    // after.
    std::fflush(stdout);
    if (decision.session != nullptr) {
        IgnoreTerminationRequests();
    }
    ReleaseStandardStreams();
    FinishRequest(decision);
    return 0;
}
