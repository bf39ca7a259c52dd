#include "cgi/RequestFlow.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "cgi/ZCgi.h"
#include "cgi/ZString.h"
#include "settings/ListSettings.h"
#include "settings/ZRegistry.h"
#include "smtp/Tidewell.h"
#include "smtp/TidewellException.h"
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

constexpr const char kSenderDisplayName[] = "PorchlightCGI";
constexpr const char kCommandSubject[] = "[command]";
constexpr const char kFallbackTitle[] = "<title>Porchlight</title>";

// Sends the one command mail through an open session. Any failure of a step
// turns the request into a failure; the later steps then refuse on their own.
bool SendCommandMail(Tidewell& session, const char* listAddress, bool subscribe) {
    bool begun = session.BeginMessage(listAddress, kCommandSubject);
    bool sent = session.SendBodyLine(subscribe ? "join" : "bye");
    bool ended = session.EndMessage();
    return begun && sent && ended;
}

}  // namespace

bool IsUsableVisitorAddress(const char* address) {
    for (const char* p = address; *p != '\0'; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x21 || byte == '<' || byte == '>') {
            return false;
        }
    }
    return true;
}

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
    auto smtpPort = static_cast<int32_t>(ListSettings::Spec(ListValue::SmtpPort).defaultNumber);
    bool succeeded = false;

    cgi.GetFormValue("number", number.GetBuffer(), kNumberCapacity);
    keyPath.Assign(kListKeyPrefix);
    keyPath.Append(number.GetBuffer());

    auto* registry = new ZRegistry(kHkeyLocalMachine, keyPath.GetBuffer(), 0);
    registry->LoadString(ListSettings::Name(ListValue::SmtpAddress), smtpServer.GetBuffer(),
                         kValueCapacity);
    registry->LoadDword(ListSettings::Name(ListValue::SmtpPort), &smtpPort);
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

    cgi.GetFormValue("mailaddress", visitorAddress.GetBuffer(), kValueCapacity);
    cgi.GetFormValue("regordel", choice.GetBuffer(), kValueCapacity);

    // A session that could not be created, or whose dialogue broke off with
    // an exception, fails the request; it never ends it without a page.
    Tidewell* session = nullptr;
    bool sessionBroken = false;
    if (IsUsableVisitorAddress(visitorAddress.GetBuffer())) {
        try {
            session = new Tidewell(smtpServer.GetBuffer(), smtpPort, kSenderDisplayName,
                                   visitorAddress.GetBuffer());
        } catch (const ZSocketException&) {
        } catch (const TidewellException&) {
        } catch (const char*) {
        } catch (const std::bad_alloc&) {
        }
    }

    choice.Lower();
    bool subscribe = choice.Equals("reg");

    if (session != nullptr) {
        try {
            succeeded = SendCommandMail(*session, listAddress.GetBuffer(), subscribe);
        } catch (const char*) {
            sessionBroken = true;
        } catch (const std::bad_alloc&) {
            sessionBroken = true;
        }
    }

    ZString* page =
        subscribe ? (succeeded ? &regOkFile : &regNgFile) : (succeeded ? &delOkFile : &delNgFile);
    if (!PrintFile(page->GetBuffer())) {
        cgi.PrintHeader(HeaderHtmlPage, kFallbackTitle, 0);
        std::printf(" '%s' file not found.", page->GetBuffer());
    }
    std::fflush(stdout);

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
