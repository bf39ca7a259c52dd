#include "cgi/RequestFlow.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cgi/Answer.h"
#include "cgi/BuiltInPage.h"
#include "cgi/CommandText.h"
#include "cgi/ListDefences.h"
#include "cgi/MailAddress.h"
#include "cgi/RequestLog.h"
#include "cgi/SessionSettings.h"
#include "cgi/ZCgi.h"
#include "cgi/ZString.h"
#include "jtext/FormText.h"
#include "platform/Process.h"
#include "platform/Socket.h"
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

// The longest "number" an OPTIONS request's query string is read for: the
// number field's own capacity.
constexpr size_t kQueryNumberLimit = kNumberCapacity - 1;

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
    Fail(record, "connect", error.Words());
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
        return error.Words();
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
    // How the answer is given (each empty when the list does not set it).
    bool statusCodes = false;
    std::string regOkUrl;
    std::string regNgUrl;
    std::string delOkUrl;
    std::string delNgUrl;
    std::string refusedUrl;
    std::string addressUrl;
    std::string addressFile;
    std::string consentField;
    std::string allowedOrigins;  // as the defences read it; empty: no CORS
};

void TakeText(const ListValueReading* readings, ListValue id, ZString& value) {
    value.Assign(ListSettings::Reading(readings, id).text.c_str());
}

// Takes the list's values from what the loader read. A command address the
// list does not give falls back to maillinglistaddress.
void TakeListValues(const ListValueReading* readings, ListValues& list) {
    TakeText(readings, ListValue::SmtpAddress, list.smtpServer);
    list.smtpPort = ListSettings::Reading(readings, ListValue::SmtpPort).number;
    TakeText(readings, ListValue::MailingListAddress, list.listAddress);
    TakeText(readings, ListValue::RegOkFile, list.regOkFile);
    TakeText(readings, ListValue::RegNgFile, list.regNgFile);
    TakeText(readings, ListValue::DelOkFile, list.delOkFile);
    TakeText(readings, ListValue::DelNgFile, list.delNgFile);
    list.smtpTimeout = ListSettings::Reading(readings, ListValue::SmtpTimeout).number;
    list.logSuccess = ListSettings::Reading(readings, ListValue::LogSuccess).number == 1;
    list.regAddress.Assign(list.listAddress.GetBuffer());
    if (ListSettings::Reading(readings, ListValue::RegAddress).present) {
        TakeText(readings, ListValue::RegAddress, list.regAddress);
    }
    list.delAddress.Assign(list.listAddress.GetBuffer());
    if (ListSettings::Reading(readings, ListValue::DelAddress).present) {
        TakeText(readings, ListValue::DelAddress, list.delAddress);
    }
    TakeText(readings, ListValue::RegCommand, list.regCommand);
    TakeText(readings, ListValue::DelCommand, list.delCommand);
    TakeText(readings, ListValue::CommandSubject, list.commandSubject);
    TakeText(readings, ListValue::SenderName, list.senderName);
    list.logAddresses = ListSettings::Reading(readings, ListValue::LogAddresses).number == 1;
    TakeSessionOptions(readings, list.smtpServer.GetBuffer(), &list.session, &list.sessionFault);
    list.statusCodes = ListSettings::Reading(readings, ListValue::StatusCodes).number == 1;
    // A URL that could not stand in a Location line is unusable to the
    // loader: it fails the list before any of this is used.
    const auto url = [readings](ListValue id) { return ListSettings::Reading(readings, id).text; };
    list.regOkUrl = url(ListValue::RegOkUrl);
    list.regNgUrl = url(ListValue::RegNgUrl);
    list.delOkUrl = url(ListValue::DelOkUrl);
    list.delNgUrl = url(ListValue::DelNgUrl);
    list.refusedUrl = url(ListValue::RefusedUrl);
    list.addressUrl = url(ListValue::AddressUrl);
    list.addressFile = ListSettings::Reading(readings, ListValue::AddressFile).text;
    list.consentField = ListSettings::Reading(readings, ListValue::ConsentField).text;
    list.allowedOrigins = ListSettings::Reading(readings, ListValue::AllowedOrigins).text;
}

// The value of field name in a query string ("number=2&x=y"), URL-decoded;
// empty when the query has no such field. For the requests whose query the
// request context does not read (an OPTIONS preflight names its list there).
std::string QueryField(const std::string& query, const char* name) {
    const std::string wanted = std::string(name) + "=";
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) {
            end = query.size();
        }
        if (query.compare(at, wanted.size(), wanted) == 0 &&
            end - at - wanted.size() <= kQueryNumberLimit) {
            std::string value = query.substr(at + wanted.size(), end - at - wanted.size());
            UrlDecode(&value[0]);
            return std::string(value.c_str());
        }
        at = end + 1;
    }
    return std::string();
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
    bool ConsentGiven(ZCgi& cgi);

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
    record.client = cgi.remoteAddr.value_or("");
    // A body that did not arrive whole in time, or was too large to use,
    // gave no field at all: no list is known, and the built-in page answers.
    if (cgi.bodyFault != ZCgi::BodyFault::None) {
        const std::string why = ZCgi::BodyFaultName(cgi.bodyFault);
        if (cgi.bodyFault == ZCgi::BodyFault::Failed) {
            Fail(record, "body", why);
        } else {
            Refuse(record, "body", why);
        }
        return;
    }
    ZString number(kNumberCapacity);
    ZString keyPath(kKeyPathCapacity);
    ZString visitorAddress(kValueCapacity);
    ZString choice(kValueCapacity);

    decision.json = PrefersJson(cgi.httpAccept ? cgi.httpAccept->c_str() : nullptr);
    decision.preflight = cgi.requestMethod && *cgi.requestMethod == "OPTIONS";
    if (decision.preflight) {
        // A preflight carries no form: its list is named in the query.
        number.Assign(QueryField(cgi.queryString.value_or(""), "number").c_str());
    } else {
        cgi.GetFormValue("number", number.GetBuffer(), kNumberCapacity);
    }
    cgi.GetFormValue("regordel", choice.GetBuffer(), kValueCapacity);
    choice.Lower();
    subscribe = choice.Equals("reg");
    record.subscribe = subscribe;

    keyPath.Assign(kListKeyPrefix);
    keyPath.Append(number.GetBuffer());
    const std::string identity = ListIdentity(keyPath.GetBuffer());
    // Until a list key opens, the log names the list as the form did.
    record.list = identity.empty() ? std::string(number.GetBuffer()) : identity;
    // A multipart body that could not be read gave no field either; the
    // list's values are not needed to say so.
    if (cgi.bodyUnreadable) {
        Fail(record, "body", "the request's body is not well-formed multipart/form-data");
        return;
    }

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

    const bool listFound = registry.isOpen != 0 && !identity.empty();
    decision.listFound = listFound;
    if (listFound && !ListSettings::Reading(readings.data(), ListValue::AllowedOrigins).unusable) {
        decision.corsOrigin =
            CorsOrigin(list.allowedOrigins.empty() ? nullptr : list.allowedOrigins.c_str(),
                       cgi.Variable("HTTP_ORIGIN"));
    }
    if (decision.preflight) {
        return;  // answered with the CORS headers alone; nothing is sent or logged
    }
    if (!listFound) {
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
    const std::string defencesUnusable = defences.Unusable();
    if (!defencesUnusable.empty()) {
        Fail(record, "settings", defencesUnusable);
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

    // A subscription needs the visitor's consent when the list asks for it.
    const bool consented = !subscribe || ConsentGiven(cgi);
    if (addressUsable && !consented) {
        Refuse(record, "consent", "the form field " + list.consentField + " is missing or empty");
    }

    // The list's defences come last before connecting: a submission they let
    // through has taken its place in the limits' counts.
    outcome = defences.Screen(cgi, identity.c_str(), visitorAddress.GetBuffer(), subscribe,
                              addressUsable && consented, now);
    screened = true;
    defences.Note(outcome, record);
    if (outcome == ListDefences::Outcome::Decoy) {
        // Answered as a send would be, and no sooner.
        PauseMilliseconds(ListDefences::DecoyPause());
    }
    if (!addressUsable || !consented || outcome != ListDefences::Outcome::Proceed) {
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

bool RequestSteps::ConsentGiven(ZCgi& cgi) {
    if (list.consentField.empty()) {
        return true;
    }
    char given[2] = {};
    return cgi.GetFormValue(list.consentField.c_str(), given, sizeof given - 1);
}

void RequestSteps::ChoosePage() {
    if (screened && !settled) {
        settled = true;
        defences.Settle(succeeded, decision.session != nullptr && decision.session->outcomeUnknown,
                        decision.record);
        if (!defences.Trouble().empty()) {
            decision.logAlways = true;
        }
    }
    if (decision.formRequest || decision.preflight) {
        return;
    }
    const RequestRecord& record = decision.record;
    // A decoy (a filled honeypot, an address already sent in its window)
    // is answered as if the mail were sent.
    decision.decoy = outcome == ListDefences::Outcome::Decoy;
    bool shownAsSent = succeeded || decision.decoy;
    bool refused = outcome == ListDefences::Outcome::Refused;
    // The visitor's own mistake: an address that cannot be used, a consent
    // not given.
    bool mistyped = !shownAsSent && !refused && record.result == RequestResult::Refused &&
                    IsVisitorMistake(record.stage);
    ZString* page = subscribe ? (shownAsSent ? &list.regOkFile : &list.regNgFile)
                              : (shownAsSent ? &list.delOkFile : &list.delNgFile);
    const std::string& actionUrl = subscribe ? (shownAsSent ? list.regOkUrl : list.regNgUrl)
                                             : (shownAsSent ? list.delOkUrl : list.delNgUrl);
    if (!valuesTaken) {
        decision.pagePath.clear();
    } else if (mistyped) {
        // addressurl, addressfile, then the action's failure URL or page.
        decision.redirect = !list.addressUrl.empty()   ? list.addressUrl
                            : list.addressFile.empty() ? actionUrl
                                                       : std::string();
        decision.pagePath =
            list.addressFile.empty() ? std::string(page->GetBuffer()) : list.addressFile;
    } else if (refused) {
        // refusedurl, the refused page, then the action's failure URL or page.
        const char* refusedPage = defences.PageFor(outcome, page->GetBuffer());
        decision.redirect = !list.refusedUrl.empty()           ? list.refusedUrl
                            : refusedPage != page->GetBuffer() ? std::string()
                                                               : actionUrl;
        decision.pagePath = refusedPage;
    } else {
        decision.redirect = record.stage == "internal" ? std::string() : actionUrl;
        decision.pagePath = page->GetBuffer();
    }
    if (decision.json) {
        decision.redirect.clear();  // a script reads the JSON object instead
    }
    if (valuesTaken && list.statusCodes) {
        decision.status =
            AnswerFor(record.result, record.stage, decision.listFound, decision.decoy).status;
    }
    decision.page =
        decision.pagePath.empty() ? RequestDecision::Page::BuiltIn : RequestDecision::Page::Result;
}

void RequestSteps::Abandon(const std::string& caught) {
    decision.formRequest = false;
    decision.preflight = false;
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

// Why the program's own page answers, and with which status: what the
// record says before the page's own trouble is added to it.
void WriteBuiltInPage(std::FILE* out, const RequestDecision& decision) {
    const RequestRecord& record = decision.record;
    BuiltInPageReason reason = BuiltInPageReason::PageFailed;
    int status = 500;
    if (record.stage == "body") {
        reason = BuiltInPageReason::Body;
        status = 400;
    } else if (!decision.listFound) {
        reason = BuiltInPageReason::NoList;
        status = 404;
    } else if (record.result == RequestResult::Sent) {
        reason = BuiltInPageReason::PageSent;
    }
    std::fputs(CorsHeaderLines(decision.corsOrigin).c_str(), out);
    std::fputs(BuiltInPage(reason, status).c_str(), out);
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

PagePrint PrintPage(const char* path, std::FILE* out, const std::string& prefix) {
    PagePrint print;
    bool prefixed = prefix.empty();
    const auto writePrefix = [&] {
        std::fwrite(prefix.data(), 1, prefix.size(), out);
        print.written += prefix.size();
        prefixed = true;
    };
    print.opened = ReadPagePieces(
        path,
        [&](const char* piece, size_t length, bool endsLine) {
            if (!prefixed) {
                writePrefix();
            }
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
    if (print.opened && !print.readFailed && !prefixed) {
        writePrefix();  // an empty page file
    }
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
    if (decision.preflight) {
        std::fputs(PreflightResponse(decision.corsOrigin).c_str(), out);
        std::fflush(out);
        return std::string();
    }
    const bool logged = record.result != RequestResult::Sent || decision.logAlways;
    // A script's JSON object, or the redirect after a submission: no page.
    if (!decision.formRequest && (decision.json || !decision.redirect.empty())) {
        if (decision.json) {
            const AnswerFacts facts =
                AnswerFor(record.result, record.stage, decision.listFound, decision.decoy);
            std::fputs(JsonResponse(facts, record.subscribe, decision.corsOrigin).c_str(), out);
        } else {
            std::fputs(RedirectResponse(decision.redirect, decision.corsOrigin).c_str(), out);
        }
        std::fflush(out);
        return logged ? FormatRequestRecord(record) : std::string();
    }
    PagePrint print;
    std::string caught;
    try {
        switch (decision.page) {
            case RequestDecision::Page::Result:
                print = PrintPage(decision.pagePath.c_str(), out,
                                  (decision.status != 0 ? StatusLine(decision.status) : "") +
                                      CorsHeaderLines(decision.corsOrigin));
                break;
            case RequestDecision::Page::Form:
                print = ListDefences::PrintFormPage(decision.pagePath.c_str(), decision.formField,
                                                    decision.formWidget, out);
                break;
            case RequestDecision::Page::Challenge:
                // Each challenge serves once: no cache may hand it out again.
                std::fputs(kJsonHeaderLines, out);
                std::fputc('\n', out);
                std::fputs(decision.challenge.c_str(), out);
                std::fputc('\n', out);
                print.opened = true;
                print.written = std::strlen(kJsonHeaderLines) + 1 + decision.challenge.size() + 1;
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
            WriteBuiltInPage(out, decision);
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
    bool pageLogged = decision.formRequest
                          ? !trouble.empty()
                          : record.result != RequestResult::Sent || decision.logAlways;
    return pageLogged ? FormatRequestRecord(record) : std::string();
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
    std::fflush(stdout);
    if (decision.session != nullptr) {
        // The web server ends the response when the program lets go of its
        // standard streams, and then asks it to end; QUIT, which a server
        // may be slow to answer, comes after. Without a session the
        // program ends at once anyway.
        IgnoreTerminationRequest();
        ReleaseStandardStreams();
        FinishRequest(decision);
    }
    return 0;
}
