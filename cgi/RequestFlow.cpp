#include "cgi/RequestFlow.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cgi/CommandText.h"
#include "cgi/ListDefences.h"
#include "cgi/MailAddress.h"
#include "cgi/RequestLog.h"
#include "cgi/ZCgi.h"
#include "cgi/ZString.h"
#include "settings/ListSettings.h"
#include "settings/ZRegistry.h"
#include "smtp/Tidewell.h"
#include "smtp/TidewellException.h"
#include "smtp/ZSocket.h"
#include "smtp/ZSocketException.h"
#include "stream/ZEOFException.h"
#include "stream/ZFileInputStream.h"
#include "stream/ZFileNotFoundException.h"
#include "stream/ZTypedReader.h"

namespace {

// Capacities of the flow's working values; each is also the size limit
// passed when another component fills the value's buffer.
constexpr int32_t kNumberCapacity = 1024;
constexpr int32_t kKeyPathCapacity = 1024;
constexpr int32_t kValueCapacity = 512;

// The page reader's area: at most 511 bytes of a line and the terminator.
constexpr int32_t kPageLineSize = 512;

constexpr const char kFallbackTitle[] = "<title>Porchlight</title>";

// Sends the one command mail through an open session. Any failure of a step
// turns the request into a failure; the later steps then refuse on their own.
bool SendCommandMail(Tidewell& session, const char* commandAddress, const CommandText& text) {
    bool begun = session.BeginMessage(commandAddress, text.subject);
    bool sent = session.SendBodyLine(text.command);
    bool ended = session.EndMessage();
    return begun && sent && ended;
}

// Loads a string value, or the schema's default text when it is absent.
void LoadText(ZRegistry& registry, ListValue id, ZString& value) {
    value.Assign(ListSettings::Spec(id).defaultText);
    registry.LoadString(ListSettings::Name(id), value.GetBuffer(), value.GetCapacity());
}

// Marks the request failed at stage, with detail for the log.
void Fail(RequestRecord& record, const char* stage, const std::string& detail) {
    record.result = RequestResult::Failed;
    record.stage = stage;
    record.detail = detail;
}

// Loads a dword of the list; false, with the request failed, when the
// list holds a number outside the value's range.
bool LoadBoundedDword(ZRegistry& registry, ListValue id, uint32_t* value, RequestRecord& record) {
    const ListValueSpec& spec = ListSettings::Spec(id);
    *value = spec.defaultNumber;
    registry.LoadDword(spec.name, value);
    if (*value < spec.minimum || *value > spec.maximum) {
        Fail(record, "settings",
             std::string(spec.name) + " " + std::to_string(*value) + " is outside " +
                 std::to_string(spec.minimum) + ".." + std::to_string(spec.maximum));
        return false;
    }
    return true;
}

// A flag of the list: on only when the value is 1.
bool LoadFlag(ZRegistry& registry, ListValue id) {
    uint32_t value = 0;
    registry.LoadDword(ListSettings::Name(id), &value);
    return value == 1;
}

// The reason a session that could not be created gives.
void FailConnect(RequestRecord& record, const ZSocketException& error) {
    Fail(record, "connect",
         std::string(error.description) + ", error " + std::to_string(error.errorCode));
}

void FailSession(RequestRecord& record, const Tidewell& session) {
    Fail(record, session.stage,
         session.lastReply[0] != '\0' ? std::string(session.lastReply)
         : std::strcmp(session.stage, "message") == 0 && session.connection != nullptr
             ? std::string("no reply, or a line did not fit the work area")
             : std::string("the connection closed"));
}

}  // namespace

bool PrintFile(const char* path) {
    ZFileInputStream* file = nullptr;
    try {
        file = new ZFileInputStream(path, OPEN_EXISTING);
    } catch (ZFileNotFoundException* notFound) {
        delete notFound;
        return false;
    }
    auto* reader = new ZTypedReader(file);
    char line[kPageLineSize];
    try {
        for (;;) {
            reader->ReadLine(line, kPageLineSize);
            size_t length = std::strlen(line);
            std::fwrite(line, 1, length, stdout);
            // A piece that filled the whole area is the front of a longer
            // line: the rest follows without a line break in between.
            if (length < kPageLineSize - 1u) {
                std::fputc('\n', stdout);
            }
            // Once a write has failed (the client has gone) the rest of the
            // page has nowhere to go: stop instead of retrying every line.
            if (std::ferror(stdout)) {
                break;
            }
        }
    } catch (const ZEOFException&) {
    }
    delete reader;
    delete file;
    return true;
}

int RunRequest() {
    ZCgi cgi;

    ZString number(kNumberCapacity);
    ZString keyPath(kKeyPathCapacity);
    ZString visitorAddress(kValueCapacity);
    ZString choice(kValueCapacity);
    ZString smtpServer(kValueCapacity);
    ZString listAddress(kValueCapacity);
    ZString regOkFile(kValueCapacity);
    ZString regNgFile(kValueCapacity);
    ZString delOkFile(kValueCapacity);
    ZString delNgFile(kValueCapacity);
    ZString regAddress(kValueCapacity);
    ZString delAddress(kValueCapacity);
    ZString regCommand(kValueCapacity);
    ZString delCommand(kValueCapacity);
    ZString commandSubject(kValueCapacity);
    ZString senderName(kValueCapacity);
    uint32_t smtpPort = 0;
    uint32_t smtpTimeout = 0;
    bool succeeded = false;
    RequestRecord record;

    cgi.GetFormValue("number", number.GetBuffer(), kNumberCapacity);
    keyPath.Assign(kListKeyPrefix);
    keyPath.Append(number.GetBuffer());

    auto* registry = new ZRegistry(kHkeyLocalMachine, keyPath.GetBuffer(), 0);
    registry->LoadString(ListSettings::Name(ListValue::SmtpAddress), smtpServer.GetBuffer(),
                         kValueCapacity);
    bool settingsUsable = LoadBoundedDword(*registry, ListValue::SmtpPort, &smtpPort, record);
    registry->LoadString(ListSettings::Name(ListValue::MailingListAddress), listAddress.GetBuffer(),
                         kValueCapacity);
    registry->LoadString(ListSettings::Name(ListValue::RegOkFile), regOkFile.GetBuffer(),
                         kValueCapacity);
    registry->LoadString(ListSettings::Name(ListValue::RegNgFile), regNgFile.GetBuffer(),
                         kValueCapacity);
    registry->LoadString(ListSettings::Name(ListValue::DelOkFile), delOkFile.GetBuffer(),
                         kValueCapacity);
    registry->LoadString(ListSettings::Name(ListValue::DelNgFile), delNgFile.GetBuffer(),
                         kValueCapacity);
    settingsUsable =
        settingsUsable && LoadBoundedDword(*registry, ListValue::SmtpTimeout, &smtpTimeout, record);
    bool logSuccess = LoadFlag(*registry, ListValue::LogSuccess);
    // Each command address falls back to maillinglistaddress.
    regAddress.Assign(listAddress.GetBuffer());
    registry->LoadString(ListSettings::Name(ListValue::RegAddress), regAddress.GetBuffer(),
                         kValueCapacity);
    delAddress.Assign(listAddress.GetBuffer());
    registry->LoadString(ListSettings::Name(ListValue::DelAddress), delAddress.GetBuffer(),
                         kValueCapacity);
    LoadText(*registry, ListValue::RegCommand, regCommand);
    LoadText(*registry, ListValue::DelCommand, delCommand);
    LoadText(*registry, ListValue::CommandSubject, commandSubject);
    LoadText(*registry, ListValue::SenderName, senderName);
    record.clearAddress = LoadFlag(*registry, ListValue::LogAddresses);
    ListDefences defences;
    defences.Load(*registry);
    if (defences.ServeForm(cgi)) {
        std::fflush(stdout);
        registry->Close();
        delete registry;
        return 0;
    }

    cgi.GetFormValue("mailaddress", visitorAddress.GetBuffer(), kValueCapacity);
    cgi.GetFormValue("regordel", choice.GetBuffer(), kValueCapacity);
    ReadFullWidthAscii(visitorAddress.GetBuffer());

    choice.Lower();
    bool subscribe = choice.Equals("reg");

    record.list = number.GetBuffer();
    record.subscribe = subscribe;
    record.client = cgi.remoteAddr.value_or("");
    record.address = visitorAddress.GetBuffer();

    // What can be told without the SMTP server fails the request before any
    // connection is made.
    if (settingsUsable && registry->isOpen == 0) {
        Fail(record, "settings",
             "no list key [HKEY_LOCAL_MACHINE\\" + std::string(keyPath.GetBuffer()) + "]");
        settingsUsable = false;
    }
    if (settingsUsable && !IsUsableCommandAddress(listAddress.GetBuffer())) {
        Fail(record, "settings",
             std::string(ListSettings::Name(ListValue::MailingListAddress)) +
                 (listAddress.GetBuffer()[0] == '\0' ? " is missing or empty"
                                                     : " holds a byte an address cannot hold"));
        settingsUsable = false;
    }
    // The command address of this action, when the list gives one of its
    // own, is held to the same rule.
    ListValue addressValue = subscribe ? ListValue::RegAddress : ListValue::DelAddress;
    const char* commandAddress = subscribe ? regAddress.GetBuffer() : delAddress.GetBuffer();
    if (settingsUsable && !IsUsableCommandAddress(commandAddress)) {
        Fail(
            record, "settings",
            std::string(ListSettings::Name(addressValue)) +
                (commandAddress[0] == '\0' ? " is empty" : " holds a byte an address cannot hold"));
        settingsUsable = false;
    }
    if (settingsUsable && !IsSingleLine(senderName.GetBuffer())) {
        Fail(record, "settings",
             std::string(ListSettings::Name(ListValue::SenderName)) + " holds a line break");
        settingsUsable = false;
    } else if (settingsUsable && std::strlen(senderName.GetBuffer()) >= Tidewell::kTextSize) {
        Fail(record, "settings",
             std::string(ListSettings::Name(ListValue::SenderName)) + " is longer than " +
                 std::to_string(Tidewell::kTextSize - 1) + " bytes");
        settingsUsable = false;
    }
    if (settingsUsable && std::strlen(smtpServer.GetBuffer()) >= Tidewell::kTextSize) {
        Fail(record, "settings",
             std::string(ListSettings::Name(ListValue::SmtpAddress)) + " is longer than " +
                 std::to_string(Tidewell::kTextSize - 1) + " bytes");
        settingsUsable = false;
    }
    bool addressUsable = IsUsableVisitorAddress(visitorAddress.GetBuffer());
    if (settingsUsable && !addressUsable) {
        Fail(record, "address", "not a usable mail address");
    } else if (settingsUsable && std::strlen(visitorAddress.GetBuffer()) >= Tidewell::kTextSize) {
        Fail(record, "address",
             "longer than " + std::to_string(Tidewell::kTextSize - 1) + " bytes");
        addressUsable = false;
    }

    // The command line and the subject, with the visitor's address put in,
    // must each go out as one line of the session's work area.
    CommandText mailText;
    if (settingsUsable && addressUsable) {
        ListValue commandValue = subscribe ? ListValue::RegCommand : ListValue::DelCommand;
        const char* unfit =
            " with the visitor's address does not fit one line of the SMTP work area";
        if (!mailText.PrepareCommand(subscribe ? regCommand.GetBuffer() : delCommand.GetBuffer(),
                                     visitorAddress.GetBuffer())) {
            Fail(record, "settings", std::string(ListSettings::Name(commandValue)) + unfit);
            settingsUsable = false;
        } else if (!mailText.PrepareSubject(commandSubject.GetBuffer(),
                                            visitorAddress.GetBuffer())) {
            Fail(record, "settings",
                 std::string(ListSettings::Name(ListValue::CommandSubject)) + unfit);
            settingsUsable = false;
        }
    }

    // The list's defences come last before connecting: a submission they let
    // through has taken its place in the limits' counts.
    ListDefences::Outcome outcome = ListDefences::Outcome::Proceed;
    if (settingsUsable) {
        outcome = defences.Screen(cgi, number.GetBuffer(), visitorAddress.GetBuffer(), subscribe,
                                  addressUsable);
        defences.Note(outcome, record);
    }

    // A session that could not be created, or whose dialogue broke off with
    // an exception, fails the request; it never ends it without a page.
    Tidewell* session = nullptr;
    bool sessionBroken = false;
    if (settingsUsable && addressUsable && outcome == ListDefences::Outcome::Proceed) {
        ZSocket::timeLimitMs = static_cast<int>(smtpTimeout * 1000);
        try {
            session = new Tidewell(smtpServer.GetBuffer(), static_cast<int32_t>(smtpPort),
                                   senderName.GetBuffer(), visitorAddress.GetBuffer());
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
    }

    if (session != nullptr) {
        try {
            succeeded = SendCommandMail(*session, commandAddress, mailText);
            if (succeeded) {
                record.result = RequestResult::Sent;
                record.stage = "accepted";
                record.detail = session->lastReply;
            } else {
                FailSession(record, *session);
            }
        } catch (const char* text) {
            sessionBroken = true;
            Fail(record, session->stage, text);
        } catch (const std::bad_alloc&) {
            sessionBroken = true;
            Fail(record, session->stage, "Out of Memory");
        }
    }

    defences.Settle(succeeded, record);

    // A filled honeypot is answered as if the mail were sent.
    bool shownAsSent = succeeded || outcome == ListDefences::Outcome::Honeypot;
    ZString* page = subscribe ? (shownAsSent ? &regOkFile : &regNgFile)
                              : (shownAsSent ? &delOkFile : &delNgFile);
    const char* pagePath = defences.PageFor(outcome, page->GetBuffer());
    if (!PrintFile(pagePath)) {
        cgi.PrintHeader(HeaderHtmlPage, kFallbackTitle, 0);
        std::printf(" '%s' file not found.", pagePath);
        std::string detail = "'" + std::string(pagePath) + "' cannot be opened";
        if (succeeded) {
            Fail(record, "page", detail + "; the mail was sent");
        } else {
            // The first failure is the one to mend; the page comes after it.
            record.detail += "; the page " + detail;
        }
    }
    std::fflush(stdout);
    if (record.result != RequestResult::Sent || logSuccess || !defences.Trouble().empty()) {
        WriteRequestRecord(record);
    }

    if (session != nullptr) {
        // The page is out: a refused or lost QUIT changes nothing for the
        // visitor. A dialogue that broke off mid-message is dropped without
        // QUIT, so the server discards the unfinished message.
        if (!sessionBroken) {
            try {
                session->Close();
            } catch (const TidewellException&) {
            }
        }
        delete session;
    }
    registry->Close();
    delete registry;
    return 0;
}
