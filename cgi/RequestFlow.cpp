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
#include "stream/PageReader.h"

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
    value.Assign(ListSettings::Row(id).defaultText);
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
    std::string fault;
    if (!ListSettings::LoadDword(registry, id, value, &fault)) {
        Fail(record, "settings", fault);
        return false;
    }
    return true;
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
};

// Loads the list's values from its key, in the order the flow has always
// read them; false, with the request failed, when a number is out of range.
bool LoadListValues(ZRegistry& registry, ListValues& list, RequestRecord& record) {
    registry.LoadString(ListSettings::Name(ListValue::SmtpAddress), list.smtpServer.GetBuffer(),
                        kValueCapacity);
    bool usable = LoadBoundedDword(registry, ListValue::SmtpPort, &list.smtpPort, record);
    registry.LoadString(ListSettings::Name(ListValue::MailingListAddress),
                        list.listAddress.GetBuffer(), kValueCapacity);
    registry.LoadString(ListSettings::Name(ListValue::RegOkFile), list.regOkFile.GetBuffer(),
                        kValueCapacity);
    registry.LoadString(ListSettings::Name(ListValue::RegNgFile), list.regNgFile.GetBuffer(),
                        kValueCapacity);
    registry.LoadString(ListSettings::Name(ListValue::DelOkFile), list.delOkFile.GetBuffer(),
                        kValueCapacity);
    registry.LoadString(ListSettings::Name(ListValue::DelNgFile), list.delNgFile.GetBuffer(),
                        kValueCapacity);
    usable =
        usable && LoadBoundedDword(registry, ListValue::SmtpTimeout, &list.smtpTimeout, record);
    list.logSuccess = ListSettings::LoadFlag(registry, ListValue::LogSuccess);
    // Each command address falls back to maillinglistaddress.
    list.regAddress.Assign(list.listAddress.GetBuffer());
    registry.LoadString(ListSettings::Name(ListValue::RegAddress), list.regAddress.GetBuffer(),
                        kValueCapacity);
    list.delAddress.Assign(list.listAddress.GetBuffer());
    registry.LoadString(ListSettings::Name(ListValue::DelAddress), list.delAddress.GetBuffer(),
                        kValueCapacity);
    LoadText(registry, ListValue::RegCommand, list.regCommand);
    LoadText(registry, ListValue::DelCommand, list.delCommand);
    LoadText(registry, ListValue::CommandSubject, list.commandSubject);
    LoadText(registry, ListValue::SenderName, list.senderName);
    list.logAddresses = ListSettings::LoadFlag(registry, ListValue::LogAddresses);
    return usable;
}

std::string TooLong(ListValue id) {
    return std::string(ListSettings::Name(id)) + " is longer than " +
           std::to_string(Tidewell::kTextSize - 1) + " bytes";
}

// The checks of the list's values that need no SMTP server; false, with the
// request failed, at the first value that cannot be used.
bool ListValuesUsable(const ZRegistry& registry, const char* keyPath, ListValues& list,
                      bool subscribe, RequestRecord& record) {
    if (registry.isOpen == 0) {
        Fail(record, "settings", "no list key [HKEY_LOCAL_MACHINE\\" + std::string(keyPath) + "]");
        return false;
    }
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
    return true;
}

// The visitor's address: one mailbox that fits the session's field.
bool VisitorAddressUsable(const char* address, RequestRecord& record) {
    if (!IsUsableVisitorAddress(address)) {
        Fail(record, "address", "not a usable mail address");
        return false;
    }
    if (std::strlen(address) >= Tidewell::kTextSize) {
        Fail(record, "address",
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
                            list.senderName.GetBuffer(), visitorAddress);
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

}  // namespace

bool ReadPagePieces(
    const char* path,
    const std::function<bool(const char* piece, size_t length, bool endsLine)>& onPiece) {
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
    return true;
}

bool PrintFile(const char* path) {
    return ReadPagePieces(path, [](const char* piece, size_t length, bool endsLine) {
        std::fwrite(piece, 1, length, stdout);
        if (endsLine) {
            std::fputc('\n', stdout);
        }
        // Once a write has failed (the client has gone) the rest of the page
        // has nowhere to go: stop instead of retrying every line.
        return !std::ferror(stdout);
    });
}

int RunRequest() {
    ZCgi cgi;

    ZString number(kNumberCapacity);
    ZString keyPath(kKeyPathCapacity);
    ZString visitorAddress(kValueCapacity);
    ZString choice(kValueCapacity);
    ListValues list;
    bool succeeded = false;
    RequestRecord record;

    cgi.GetFormValue("number", number.GetBuffer(), kNumberCapacity);
    keyPath.Assign(kListKeyPrefix);
    keyPath.Append(number.GetBuffer());

    auto* registry = new ZRegistry(kHkeyLocalMachine, keyPath.GetBuffer(), 0);
    bool settingsUsable = LoadListValues(*registry, list, record);
    record.clearAddress = list.logAddresses;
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
    // connection is made: the list's values first, then the visitor's
    // address, then the mail's texts with the address put in.
    settingsUsable =
        settingsUsable && ListValuesUsable(*registry, keyPath.GetBuffer(), list, subscribe, record);
    bool addressUsable = settingsUsable && VisitorAddressUsable(visitorAddress.GetBuffer(), record);
    const char* commandAddress =
        subscribe ? list.regAddress.GetBuffer() : list.delAddress.GetBuffer();
    CommandText mailText;
    if (settingsUsable && addressUsable) {
        settingsUsable =
            PrepareMailText(list, subscribe, visitorAddress.GetBuffer(), mailText, record);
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
        session = OpenSession(list, visitorAddress.GetBuffer(), record);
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
    ZString* page = subscribe ? (shownAsSent ? &list.regOkFile : &list.regNgFile)
                              : (shownAsSent ? &list.delOkFile : &list.delNgFile);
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
    if (record.result != RequestResult::Sent || list.logSuccess || !defences.Trouble().empty()) {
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
