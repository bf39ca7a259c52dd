// porchlight-check: the administrator's check of the settings store.
//
//   porchlight-check [--registry FILE] [--no-connect] [--web-user NAME] [--probe] [LIST ...]
//   porchlight-check [--registry FILE] --send-test LIST ADDRESS
//
// Reads the store the program would read (--registry, else the environment
// variable PORCHLIGHT_REGISTRY, else the location fixed at build time), says
// which file it read, and reports each fault on a line of its own: a store
// that is missing, unreadable or does not parse (with the line); for every
// list key (or only those named) a value that is missing or that the
// program's own loader (ListSettings::Read) finds fault with: of the wrong
// type, too long or too short, out of range. A value the program has read
// since its first form and still tolerates (a text past the registry's probe
// reads as missing, a type other than its own is read as bytes) is reported
// as well as one that makes every request to the list fail; the checks that
// fit what a value stands for follow. A page file that is missing,
// unreadable or does not start with a header and an empty line; and, unless
// --no-connect, an SMTP server that does not greet with a 2xx reply (or,
// for a list with TLS or AUTH, does not take them). --probe then asks each
// list's server, as the program would connect, whether it takes mail for
// each command address (MAIL, RCPT, RSET; no message is sent). A summary
// line comes last. --send-test sends one real subscription command mail of
// a list for a visitor's address and prints the whole dialogue.
//
// Exit status: 0 nothing is wrong, 1 something is, 2 bad usage.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cgi/CommandText.h"
#include "cgi/MailAddress.h"
#include "cgi/SessionSettings.h"
#include "guard/LimitFile.h"
#include "guard/LimitTable.h"
#include "jtext/Utf8Text.h"
#include "platform/Accounts.h"
#include "platform/Socket.h"
#include "platform/StateFile.h"
#include "settings/ListSettings.h"
#include "settings/SettingsStore.h"
#include "settings/ZRegistry.h"
#include "smtp/SessionOptions.h"
#include "smtp/Tidewell.h"
#include "smtp/TidewellException.h"
#include "smtp/ZClientSocket.h"
#include "smtp/ZSocketException.h"
#include "textbytes/TextBytes.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;
constexpr int kExitUsage = 2;

// How long the greeting check may wait for one server.
constexpr int kGreetingTimeLimitMs = 10000;

// A page file's header must show up within this many bytes.
constexpr std::size_t kPageHeadLimit = 64 * 1024;

constexpr const char kUsage[] =
    "usage: porchlight-check [--registry FILE] [--no-connect] [--web-user NAME] [--probe] "
    "[LIST ...]\n"
    "       porchlight-check [--registry FILE] --send-test LIST ADDRESS\n"
    "\n"
    "Checks the settings store that porchlight.cgi reads: the store itself,\n"
    "each list's values, its page files and its SMTP server.\n"
    "\n"
    "  --registry FILE  check FILE instead of $PORCHLIGHT_REGISTRY or the\n"
    "                   built-in default\n"
    "  --no-connect     do not connect to the SMTP servers\n"
    "  --web-user NAME  the account the web server runs the program as\n"
    "                   (default www-data): a store, page file or folder\n"
    "                   above them that it owns is reported\n"
    "  --probe          ask each list's SMTP server, connecting as the program\n"
    "                   does, whether it takes mail for each command address\n"
    "                   (MAIL, RCPT, RSET; nothing is sent)\n"
    "  --send-test LIST ADDRESS\n"
    "                   send one real subscription command mail of LIST for the\n"
    "                   visitor address ADDRESS and print the whole dialogue\n"
    "  LIST ...         check only these lists (the form's \"number\" values)\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 nothing wrong, 1 something wrong, 2 bad usage.\n";

// The account Debian's Apache httpd and lighttpd run CGI programs as.
constexpr const char kDefaultWebUser[] = "www-data";

// Where a program installed in the usual CGI folder finds a relative page
// path: web servers start CGI programs in their own folder.
constexpr const char kUsualCgiFolder[] = "/usr/lib/cgi-bin";

struct Options {
    std::string registry;
    bool registryGiven = false;
    std::string webUser = kDefaultWebUser;
    bool webUserGiven = false;
    bool connect = true;
    bool probe = false;
    bool sendTest = false;
    std::string sendAddress;
    std::vector<std::string> lists;
};

class Report {
  public:
    void Fault(const std::string& where, const std::string& what) {
        std::printf("FAULT %s: %s\n", where.c_str(), what.c_str());
        ++faults;
    }
    void Ok(const std::string& where, const std::string& what) {
        std::printf("ok    %s: %s\n", where.c_str(), what.c_str());
    }
    int faults = 0;
};

// The key below which every list has its own, without the separator that
// ends the prefix.
std::string ListRoot() {
    std::string prefix = kListKeyPrefix;
    prefix.pop_back();
    return prefix;
}

std::string ListKey(const std::string& list) {
    return kListKeyPrefix + list;
}

bool IsHeaderName(const std::string& line) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        auto byte = static_cast<unsigned char>(line[i]);
        if (byte <= 0x20 || byte >= 0x7F) {
            return false;
        }
    }
    return true;
}

// Cuts text into lines the way the page printer does: CR, LF and CR LF each
// end one line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

// Who may change the files the program reads. The program only reads the
// store and the pages; an account that may write one of them, or a folder
// above it, can change where mail goes and what visitors see.
class AccessCheck {
  public:
    AccessCheck(Report& out, const Options& options) : report(out), webUser(options.webUser) {
        knowsWebUser = AccountId(webUser, &webUid);
        if (!knowsWebUser && options.webUserGiven) {
            report.Fault("--web-user", "there is no account '" + webUser + "'");
        }
    }

    // Reports path and every folder above it that group or others may
    // write, or that the web server's account owns. Each path is reported
    // once, however many lists name it.
    void Check(const std::string& where, const std::string& path) {
        std::filesystem::path at = std::filesystem::absolute(path).lexically_normal();
        for (;;) {
            CheckOne(where, at.string());
            if (at == at.root_path() || !at.has_parent_path() || at.parent_path() == at) {
                break;
            }
            at = at.parent_path();
        }
    }

    // What keeps the web server's account from creating files in the folder
    // at path; empty when nothing does. Without a known account, this
    // process's own rights are asked.
    std::string FolderFault(const std::string& path) const {
        if (path[0] != '/') {
            return "'" + path + "' is a relative path; give an absolute path";
        }
        PathFacts facts = FactsOfPath(path);
        if (!facts.exists) {
            return "'" + path + "' does not exist";
        }
        if (!facts.directory) {
            return "'" + path + "' is a " + facts.kind + ", not a folder";
        }
        if (!knowsWebUser) {
            return IsWritableFolder(path.c_str())
                       ? ""
                       : "'" + path + "' cannot be written by this account";
        }
        if (facts.owner == webUid || facts.groupWritable || facts.othersWritable) {
            return "";
        }
        return "'" + path + "' may be written only by its owner, not by " + webUser +
               ", the account the web server runs the program as";
    }

    // What keeps the web server's account from writing the existing file
    // described by facts, which the program opens for reading and writing
    // (and creates with mode 0600, for its own account alone); empty when
    // nothing does, or when the account is not known.
    std::string OwnerFault(const std::string& path, const PathFacts& facts) const {
        if (!knowsWebUser || facts.owner == webUid) {
            return "";
        }
        return "'" + path + "' is owned by another account (uid " + std::to_string(facts.owner) +
               "), not by " + webUser + ", the account the web server runs the program as";
    }

  private:
    void CheckOne(const std::string& where, const std::string& path) {
        if (!seen.insert(path).second) {
            return;
        }
        PathFacts facts = FactsOfPath(path);
        if (!facts.exists) {
            return;
        }
        // A sticky folder such as /tmp lets nobody replace another's file.
        bool writable = (facts.groupWritable || facts.othersWritable) && !facts.sticky;
        if (writable) {
            report.Fault(where, facts.kind + " '" + path + "' may be written by " +
                                    (facts.othersWritable ? "any account" : "its group") +
                                    "; only its owner (root) should be able to change it");
        }
        if (knowsWebUser && facts.owner == webUid) {
            report.Fault(where, facts.kind + " '" + path + "' is owned by " + webUser +
                                    ", the account the web server runs the program as, "
                                    "which may then change it");
        }
    }

    Report& report;
    std::string webUser;
    uint32_t webUid = 0;
    bool knowsWebUser = false;
    std::set<std::string> seen;
};

void CheckPage(Report& report, AccessCheck& access, const std::string& where,
               const std::string& path) {
    if (path[0] != '/') {
        report.Fault(where, "page file '" + path +
                                "' is a relative path: the program finds it from the folder "
                                "the web server starts it in (its own folder, for a program in " +
                                kUsualCgiFolder + " that is " + kUsualCgiFolder + "/" + path +
                                "), not from this one; give an absolute path");
        return;
    }
    // Asking the host does not open the file, so a FIFO cannot hold the check.
    PathFacts facts = FactsOfPath(path);
    if (!facts.exists) {
        report.Fault(where, "page file '" + path + "' does not exist");
        return;
    }
    access.Check(where, path);
    if (facts.directory) {
        report.Fault(where, "page file '" + path + "' is a folder");
        return;
    }
    if (!facts.regular) {
        report.Fault(where, "page file '" + path + "' is a " + facts.kind +
                                ", not a regular file; the program shows only regular files");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string head;
    if (in) {
        head.resize(kPageHeadLimit);
        in.read(&head[0], static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!in && !in.eof()) {
        report.Fault(where, "page file '" + path + "' cannot be read");
        return;
    }
    std::vector<std::string> lines = SplitLines(head);
    if (lines.empty() || !IsHeaderName(lines[0])) {
        report.Fault(where, "page file '" + path +
                                "' does not begin with a header line (such as "
                                "\"Content-type: text/html\")");
        return;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            report.Ok(where, "page file '" + path + "'");
            return;
        }
        bool continuation = lines[i][0] == ' ' || lines[i][0] == '\t';
        if (!continuation && !IsHeaderName(lines[i])) {
            break;
        }
    }
    report.Fault(where, "page file '" + path + "' has no empty line after its header lines");
}

// host:port as the log writes it: an IPv6 address in brackets.
std::string ServerName(const std::string& host, int32_t port) {
    SocketEndpoint literal;
    if (SocketParseLiteral(host.c_str(), port, &literal)) {
        return SocketEndpointText(literal);
    }
    return host + ":" + std::to_string(port);
}

// Reads one SMTP reply; returns its last line (empty when the connection
// closed first).
std::string ReadReply(ZClientSocket& socket) {
    char line[1024];
    for (;;) {
        int32_t length = socket.ReceiveLine(line, static_cast<int32_t>(sizeof line));
        if (socket.IsClosed()) {
            return std::string();
        }
        if (length >= 4 && line[3] == '-') {
            continue;
        }
        if (length < 3) {
            continue;
        }
        return std::string(line, static_cast<std::size_t>(length));
    }
}

void CheckServer(Report& report, const std::string& where, const std::string& host, int32_t port) {
    std::string name = ServerName(host, port);
    try {
        ZClientSocket socket(host.c_str(), port);
        std::string greeting = ReadReply(socket);
        if (greeting.empty()) {
            report.Fault(where,
                         "SMTP server " + name +
                             (socket.TimedOut() ? " sent no reply within " +
                                                      std::to_string(ZSocket::timeLimitMs / 1000) +
                                                      " s after connect"
                                                : " closed the connection without a greeting"));
            return;
        }
        socket.SendLine("QUIT");
        ReadReply(socket);
        if (greeting[0] != '2' || !std::isdigit(static_cast<unsigned char>(greeting[1])) ||
            !std::isdigit(static_cast<unsigned char>(greeting[2]))) {
            report.Fault(where,
                         "SMTP server " + name + " did not greet with 2xx: \"" + greeting + "\"");
            return;
        }
        report.Ok(where, "SMTP server " + name + " greets: \"" + greeting + "\"");
    } catch (const ZSocketException& e) {
        std::string what = std::strcmp(e.description, "Name Error") == 0 ? "cannot be resolved"
                                                                         : "cannot be connected to";
        report.Fault(where, "SMTP server " + name + " " + what + " (" + e.Words() + ")");
    }
}

// What a session fault says: the step and the server's reply or the words.
std::string SessionFault(const TidewellException& e) {
    return std::string(e.stage) + ": " +
           (e.reply[0] != '\0' ? std::string(e.reply) : std::string("the connection closed"));
}

// Connects as the program does for a list with TLS or AUTH: the greeting,
// EHLO, STARTTLS or TLS, AUTH, then QUIT.
void CheckSession(Report& report, const std::string& where, const std::string& host, int32_t port,
                  const SessionOptions& options) {
    std::string name = ServerName(host, port);
    std::string what = options.tls == SessionTls::StartTls   ? "STARTTLS"
                       : options.tls == SessionTls::Implicit ? "TLS"
                                                             : "";
    if (!options.user.empty()) {
        what += (what.empty() ? "" : " and ") + std::string("AUTH as ") + options.user;
    }
    try {
        Tidewell session(host.c_str(), port, "", "", options);
        session.Close();
        report.Ok(where, "SMTP server " + name + " takes " + what);
    } catch (const ZSocketException& e) {
        report.Fault(where, "SMTP server " + name + " cannot be connected to (" + e.Words() + ")");
    } catch (const TidewellException& e) {
        report.Fault(where, "SMTP server " + name + " fails at " + SessionFault(e));
    }
}

std::string LineOf(const SettingsValue& value) {
    return "(line " + std::to_string(value.line) + ")";
}

// What the program will use for one value of a list, as the loader the
// program uses reads it. ok is false when the program would refuse the value
// or fall back to its default without the administrator meaning it.
struct CheckedValue {
    bool ok = false;
    bool present = false;
    std::string text;     // a string value, without its terminator
    uint32_t number = 0;  // a dword value
};

CheckedValue CheckValue(Report& report, const ListValueRow& row, const std::string& place,
                        const SettingsValue* stored) {
    CheckedValue checked;
    ListValueReading reading = ListSettings::Read(row, stored);
    checked.present = reading.present;
    checked.text = reading.text;
    checked.number = reading.number;
    if (stored == nullptr) {
        if (row.required) {
            report.Fault(place, "missing");
            return checked;
        }
        if (row.role == ListValueRole::Port) {
            report.Ok(place, "not set, port " + std::to_string(row.defaultNumber) + " is used");
        }
        checked.ok = true;
        return checked;
    }
    if (!reading.fault.empty()) {
        // What the program tolerates is reported too: the administrator
        // meant something else.
        report.Fault(place, reading.fault + " " + LineOf(*stored));
        return checked;
    }
    checked.ok = true;
    return checked;
}

// Faults of an allowedorigins list: each entry must be an origin as a
// browser sends it, scheme "://" host [":" port], with nothing after.
void CheckOrigins(Report& report, const std::string& place, const std::string& text) {
    std::size_t at = 0;
    bool any = false;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(" \t", at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string origin = text.substr(at, end - at);
        at = end + 1;
        if (origin.empty()) {
            continue;
        }
        any = true;
        std::size_t scheme = origin.find("://");
        if (origin == "null") {
            report.Fault(place, "lists \"null\", which never matches: any site can send it");
        } else if (scheme == std::string::npos || scheme == 0 || scheme + 3 == origin.size()) {
            report.Fault(place, "'" + origin + "' is not an origin (scheme://host[:port])");
        } else if (origin.find('/', scheme + 3) != std::string::npos &&
                   origin.find('/', scheme + 3) != origin.size() - 1) {
            report.Fault(place, "'" + origin + "' has a path; an origin ends after the port");
        }
    }
    if (!any) {
        report.Fault(place, "names no origin: every browser submission would be refused");
    }
}

// The checks that fit what a value stands for, beyond its type and bound.
// Returns false when the value is unusable for that role.
bool CheckRole(Report& report, AccessCheck& access, const ListValueRow& row,
               const std::string& place, const CheckedValue& value) {
    switch (row.role) {
        case ListValueRole::Host:
            // The SMTP session keeps the server name in a field of its own.
            if (value.text.size() >= static_cast<std::size_t>(Tidewell::kTextSize)) {
                report.Fault(place, "is longer than the " +
                                        std::to_string(Tidewell::kTextSize - 1) +
                                        " bytes the SMTP session accepts");
                return false;
            }
            return true;
        case ListValueRole::PagePath:
            if (value.present) {
                CheckPage(report, access, place, value.text);
            }
            return true;
        case ListValueRole::Address:
            if (value.present && !IsUsableCommandAddress(value.text.c_str())) {
                report.Fault(place,
                             "holds a space, a control byte, '<', '>' or a byte of 0x7F "
                             "or above, which an address cannot hold");
                return false;
            }
            return true;
        case ListValueRole::MailText:
            if (value.text.find_first_of("\r\n") != std::string::npos) {
                report.Fault(place, "holds a line break; every request that uses it fails");
                return false;
            }
            return true;
        case ListValueRole::Folder:
            if (value.present) {
                std::string fault = access.FolderFault(value.text);
                if (!fault.empty()) {
                    report.Fault(place, fault);
                    return false;
                }
            }
            return true;
        case ListValueRole::Origins:
            if (value.present) {
                CheckOrigins(report, place, value.text);
            }
            return true;
        case ListValueRole::TlsMode: {
            SessionTls mode;
            if (!ParseSessionTls(value.text.c_str(), &mode)) {
                report.Fault(place, "is '" + value.text +
                                        "', not none, starttls or tls; every request fails");
                return false;
            }
            return true;
        }
        case ListValueRole::File:
            if (value.present) {
                PathFacts facts = FactsOfPath(value.text);
                if (value.text.empty() || value.text[0] != '/') {
                    report.Fault(place, "'" + value.text + "' is not an absolute path");
                    return false;
                }
                if (!facts.exists || !facts.regular || !std::ifstream(value.text)) {
                    report.Fault(place, "'" + value.text + "' is not a file this account can read");
                    return false;
                }
                access.Check(place, value.text);
            }
            return true;
        case ListValueRole::Password:
        case ListValueRole::Secret:  // its length is the loader's; the text is never shown
        case ListValueRole::Url:     // the loader judges its form
        case ListValueRole::Text:
        case ListValueRole::Port:
        case ListValueRole::Seconds:
        case ListValueRole::Flag:
        case ListValueRole::Count:
        case ListValueRole::Prefix:
            return true;
    }
    return true;
}

// The number of single-byte edits that turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            bool same = LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A value the program does not know is most likely a mistyped name: the
// program then uses the value's default as if the line were not there.
void CheckUnknownValues(Report& report, const SettingsStore& store, const std::string& where,
                        const std::string& key) {
    for (const SettingsValue& value : store.Values(SettingsRoot::LocalMachine, key)) {
        if (value.name.empty() || ListSettings::Find(value.name.c_str()) != nullptr) {
            continue;
        }
        const ListValueRow* closest = ListSettings::Begin();
        for (const ListValueRow* row = ListSettings::Begin(); row != ListSettings::End(); ++row) {
            if (EditDistance(value.name, row->name) < EditDistance(value.name, closest->name)) {
                closest = row;
            }
        }
        report.Fault(where + " " + value.name,
                     std::string("is not a value the program knows; probably a typo for ") +
                         closest->name + " " + LineOf(value));
    }
}

// Subscribing and unsubscribing must send different mails: a different
// command address or a different command line (the Subject is shared).
// Addresses and command words are compared without regard to ASCII case, as
// list servers take them.
void CheckActionsDiffer(Report& report, const std::string& where, const CheckedValue* values) {
    auto value = [&](ListValue id) -> const CheckedValue& {
        return values[static_cast<std::size_t>(id)];
    };
    const CheckedValue& list = value(ListValue::MailingListAddress);
    const CheckedValue& reg = value(ListValue::RegAddress);
    const CheckedValue& del = value(ListValue::DelAddress);
    const CheckedValue& regCommand = value(ListValue::RegCommand);
    const CheckedValue& delCommand = value(ListValue::DelCommand);
    if (!list.ok || !reg.ok || !del.ok || !regCommand.ok || !delCommand.ok) {
        return;
    }
    const std::string& regAddress = reg.present ? reg.text : list.text;
    const std::string& delAddress = del.present ? del.text : list.text;
    if (EqualNoCase(regAddress, delAddress) && EqualNoCase(regCommand.text, delCommand.text)) {
        report.Fault(where + " " + ListSettings::Name(ListValue::DelAddress),
                     "'" + delAddress + "' is the " + ListSettings::Name(ListValue::RegAddress) +
                         " too, with the same command '" + regCommand.text +
                         "': subscribing and unsubscribing would send the same mail");
    }
}

// The challenge is signed with the list's formsecret, and accepted once
// only where the state can record it.
void CheckChallenge(Report& report, const std::string& where, const CheckedValue* values) {
    auto value = [&](ListValue id) -> const CheckedValue& {
        return values[static_cast<std::size_t>(id)];
    };
    const CheckedValue& challenge = value(ListValue::Challenge);
    if (!challenge.ok || challenge.number != 1) {
        return;
    }
    std::string place = where + " " + ListSettings::Name(ListValue::Challenge);
    if (!value(ListValue::FormSecret).present) {
        report.Fault(place, std::string("is 1 but the list has no ") +
                                ListSettings::Name(ListValue::FormSecret) +
                                " to sign challenges with: the list is unusable, every "
                                "submission fails (reason=settings)");
    }
    if (!value(ListValue::StateDir).present) {
        report.Fault(where + " " + ListSettings::Name(ListValue::StateDir),
                     std::string("is missing while ") + ListSettings::Name(ListValue::Challenge) +
                         " is 1: without a state a solved challenge is not recorded, so "
                         "challenges can be replayed until they expire");
    }
}

// The texts that go into the command mail are read as Shift_JIS. One that
// is UTF-8 (beyond ASCII) and no Shift_JIS goes out as mojibake: the store
// was saved in the wrong code. Bytes that make valid Shift_JIS are taken as
// the administrator wrote them.
void CheckMailTextCodes(Report& report, const std::string& where, const CheckedValue* values) {
    for (const ListValueRow* row = ListSettings::Begin(); row != ListSettings::End(); ++row) {
        const CheckedValue& value = values[static_cast<std::size_t>(row->id)];
        if (row->role != ListValueRole::MailText || !value.ok || !value.present) {
            continue;
        }
        const std::string& text = value.text;
        if (IsNonAsciiUtf8(text.data(), text.size()) &&
            !IsValidShiftJis(text.data(), text.size())) {
            report.Fault(where + " " + row->name,
                         "is UTF-8, but the store's texts are Shift_JIS: the mail would carry it "
                         "as mojibake; write the store in Shift_JIS");
        }
    }
}

// The limits' state file of list as the web server's account finds it,
// beyond the folder's own checks: with any of these the program counts
// nothing, and every submission goes out uncounted (or, with
// limitsfailclosed, is refused).
void CheckStateFile(Report& report, const AccessCheck& access, const std::string& where,
                    const std::string& list, const CheckedValue* values) {
    const CheckedValue& folder = values[static_cast<std::size_t>(ListValue::StateDir)];
    const std::string place = where + " " + ListSettings::Name(ListValue::StateDir);
    // A folder that is missing, empty or unusable is named by its own
    // checks already.
    if (!folder.present || !folder.ok || folder.text.empty()) {
        return;
    }
    const std::string path = LimitFilePath(folder.text.c_str(), list.c_str());
    const std::string off = "; the limits are off";
    PathFacts file = FactsOfPathItself(path);
    if (file.exists && file.symbolicLink) {
        report.Fault(place, "state file '" + path +
                                "' is a symbolic link, which the program does not follow" + off);
        return;
    }
    if (file.exists && !file.regular) {
        report.Fault(place,
                     "state file '" + path + "' is a " + file.kind + ", not a regular file" + off);
        return;
    }
    if (file.exists) {
        std::string owner = access.OwnerFault(path, file);
        if (!owner.empty()) {
            report.Fault(place, "state file " + owner + off);
            return;
        }
    }
    FileSystemFacts space = FactsOfFileSystem(folder.text);
    if (space.known && space.readOnly) {
        report.Fault(place, "'" + folder.text + "' is on a read-only file system" + off);
        return;
    }
    // A state file takes its whole size once, when it is built; one that
    // has it needs no more room.
    const auto needed = static_cast<uint64_t>(LimitFileSize(kLimitGeometry));
    const bool whole =
        file.exists && FactsOfPath(path).regular && std::filesystem::file_size(path) == needed;
    if (space.known && !whole && space.available < needed) {
        report.Fault(place, "'" + folder.text + "' is on a file system with " +
                                std::to_string(space.available) +
                                " bytes free; the state file needs " + std::to_string(needed) +
                                off);
    }
}

// The session options the program takes from these values, by the program's
// own reading of them (whose faults the checks above report in their own
// words).
SessionOptions OptionsOf(const CheckedValue* values) {
    ListValueReading readings[static_cast<std::size_t>(ListValue::Count)];
    for (std::size_t i = 0; i < static_cast<std::size_t>(ListValue::Count); ++i) {
        readings[i].present = values[i].present;
        readings[i].text = values[i].text;
        readings[i].number = values[i].number;
    }
    SessionOptions options;
    std::string fault;
    TakeSessionOptions(readings,
                       values[static_cast<std::size_t>(ListValue::SmtpAddress)].text.c_str(),
                       &options, &fault);
    return options;
}

bool AllOk(const CheckedValue* values) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(ListValue::Count); ++i) {
        if (!values[i].ok) {
            return false;
        }
    }
    return true;
}

// Checks one list and leaves its values in values (ListValue::Count of
// them); false when the list has no key.
bool CheckList(Report& report, AccessCheck& access, const SettingsStore& store,
               const std::string& list, bool connect, CheckedValue* values) {
    std::string where = "list " + list;
    std::string key = ListKey(list);
    if (key.size() + 1 > static_cast<std::size_t>(ZRegistry::kKeyPathSize)) {
        report.Fault(where, "the key path is longer than the " +
                                std::to_string(ZRegistry::kKeyPathSize - 1) +
                                " bytes the program opens");
        return false;
    }
    if (!store.HasKey(SettingsRoot::LocalMachine, key)) {
        report.Fault(where, "no key [HKEY_LOCAL_MACHINE\\" + key + "]");
        return false;
    }

    for (const ListValueRow* row = ListSettings::Begin(); row != ListSettings::End(); ++row) {
        std::string place = where + " " + row->name;
        const SettingsValue* stored = store.FindValue(SettingsRoot::LocalMachine, key, row->name);
        CheckedValue& value = values[static_cast<std::size_t>(row->id)];
        value = CheckValue(report, *row, place, stored);
        if (value.ok) {
            value.ok = CheckRole(report, access, *row, place, value);
        }
    }

    CheckUnknownValues(report, store, where, key);
    CheckActionsDiffer(report, where, values);
    CheckChallenge(report, where, values);
    CheckMailTextCodes(report, where, values);
    CheckStateFile(report, access, where, list, values);

    // A token must be old enough and young enough at once.
    const CheckedValue& secret = values[static_cast<std::size_t>(ListValue::FormSecret)];
    const CheckedValue& delay = values[static_cast<std::size_t>(ListValue::TokenMinDelay)];
    const CheckedValue& age = values[static_cast<std::size_t>(ListValue::TokenMaxAge)];
    if (secret.ok && secret.present && delay.ok && age.ok && delay.number >= age.number) {
        report.Fault(where + " " + ListSettings::Name(ListValue::TokenMinDelay),
                     "is " + std::to_string(delay.number) + ", not below " +
                         ListSettings::Name(ListValue::TokenMaxAge) + " " +
                         std::to_string(age.number) + ": every token would be refused");
    }

    const CheckedValue& host = values[static_cast<std::size_t>(ListValue::SmtpAddress)];
    const CheckedValue& port = values[static_cast<std::size_t>(ListValue::SmtpPort)];
    SessionOptions options = OptionsOf(values);
    std::string optionsFault = SessionOptionsFault(host.text.c_str(), options);
    if (host.ok && !optionsFault.empty()) {
        report.Fault(where + " " + ListSettings::Name(ListValue::SmtpTlsName), optionsFault);
        values[static_cast<std::size_t>(ListValue::SmtpTlsName)].ok = false;
    }
    const CheckedValue& user = values[static_cast<std::size_t>(ListValue::SmtpUser)];
    const CheckedValue& password = values[static_cast<std::size_t>(ListValue::SmtpPassword)];
    if (password.present && !user.present) {
        report.Fault(where + " " + ListSettings::Name(ListValue::SmtpPassword),
                     std::string("is set without ") + ListSettings::Name(ListValue::SmtpUser) +
                         ": no AUTH is made");
    }
    if (connect && AllOk(values)) {
        std::string place = where + " " + ListSettings::Name(ListValue::SmtpAddress);
        if (options.tls == SessionTls::None && options.user.empty()) {
            CheckServer(report, place, host.text, static_cast<int32_t>(port.number));
        } else {
            CheckSession(report, place, host.text, static_cast<int32_t>(port.number), options);
        }
    }
    return true;
}

// The command addresses of a list: maillinglistaddress and the actions' own
// addresses, each once.
std::vector<std::string> CommandAddresses(const CheckedValue* values) {
    std::vector<std::string> addresses;
    for (ListValue id :
         {ListValue::MailingListAddress, ListValue::RegAddress, ListValue::DelAddress}) {
        const CheckedValue& value = values[static_cast<std::size_t>(id)];
        if ((id == ListValue::MailingListAddress || value.present) &&
            std::find(addresses.begin(), addresses.end(), value.text) == addresses.end()) {
            addresses.push_back(value.text);
        }
    }
    return addresses;
}

// Asks the list's server, connected as the program connects, whether it
// takes mail for each command address: MAIL, RCPT and RSET for each, then
// QUIT. A 5xx to RCPT is a fault naming the address.
void ProbeList(Report& report, const std::string& list, const CheckedValue* values) {
    std::string where = "list " + list + " probe";
    if (!AllOk(values)) {
        report.Fault(where, "not made: the list's values above must be mended first");
        return;
    }
    const std::string& host = values[static_cast<std::size_t>(ListValue::SmtpAddress)].text;
    auto port = static_cast<int32_t>(values[static_cast<std::size_t>(ListValue::SmtpPort)].number);
    std::string name = ServerName(host, port);
    try {
        Tidewell session(host.c_str(), port, "", "", OptionsOf(values));
        for (const std::string& address : CommandAddresses(values)) {
            std::string mail;
            std::string rcpt;
            int32_t code = session.Probe(address.c_str(), &mail, &rcpt);
            std::string replies = "MAIL \"" + mail + "\", RCPT \"" + rcpt + "\"";
            if (code / 100 == 2) {
                report.Ok(where, name + " takes mail for <" + address + ">: " + replies);
            } else if (code / 100 == 5) {
                report.Fault(where, name + " refuses mail for <" + address +
                                        "> (misspelt or unknown command address?): " + replies);
            } else {
                report.Fault(where,
                             name + " does not take mail for <" + address + "> now: " +
                                 (mail.empty() && rcpt.empty() ? session.FailureWords() : replies));
            }
        }
        session.Close();
    } catch (const ZSocketException& e) {
        report.Fault(where, "SMTP server " + name + " cannot be connected to (" + e.Words() + ")");
    } catch (const TidewellException& e) {
        report.Fault(where, "SMTP server " + name + " fails at " + SessionFault(e));
    }
}

// Sends one real subscription command mail of the list for address, as the
// program would for a visitor, and prints every line of the dialogue.
bool SendTest(const std::string& list, const std::string& address, const CheckedValue* values) {
    auto text = [&](ListValue id) { return values[static_cast<std::size_t>(id)].text; };
    if (!IsUsableVisitorAddress(address.c_str())) {
        std::printf("send-test: '%s' is not a usable mail address\n", address.c_str());
        return false;
    }
    const std::string& reg = values[static_cast<std::size_t>(ListValue::RegAddress)].present
                                 ? text(ListValue::RegAddress)
                                 : text(ListValue::MailingListAddress);
    CommandText mailText;
    if (!mailText.PrepareCommand(text(ListValue::RegCommand).c_str(), address.c_str()) ||
        !mailText.PrepareSubject(text(ListValue::CommandSubject).c_str(), address.c_str())) {
        std::printf("send-test: the command or the Subject does not fit one line\n");
        return false;
    }
    SessionOptions options = OptionsOf(values);
    options.trace = [](bool sent, const std::string& line) {
        std::printf("%s %s\n", sent ? ">" : "<", line.c_str());
    };
    const std::string& host = text(ListValue::SmtpAddress);
    auto port = static_cast<int32_t>(values[static_cast<std::size_t>(ListValue::SmtpPort)].number);
    ZSocket::timeLimitMs =
        static_cast<int>(values[static_cast<std::size_t>(ListValue::SmtpTimeout)].number * 1000);
    std::printf("send-test: list %s, %s:%d, subscribing <%s> through <%s>\n", list.c_str(),
                host.c_str(), port, address.c_str(), reg.c_str());
    try {
        Tidewell session(host.c_str(), port, text(ListValue::SenderName).c_str(), address.c_str(),
                         options);
        bool sent = session.BeginMessage(reg.c_str(), mailText.subject) &&
                    session.SendBodyLine(mailText.command) && session.EndMessage();
        std::string words = session.FailureWords();
        const char* stage = session.stage;
        try {
            session.Close();
        } catch (const TidewellException&) {
        }
        if (!sent) {
            std::printf("send-test: failed at %s: %s\n", stage, words.c_str());
            return false;
        }
        std::printf("send-test: the server accepted the command mail\n");
        return true;
    } catch (const ZSocketException& e) {
        std::printf("send-test: failed at connect: %s\n", e.Words().c_str());
    } catch (const TidewellException& e) {
        std::printf("send-test: failed at %s\n", SessionFault(e).c_str());
    }
    return false;
}

// A store that holds a password may be read by root and by the web server's
// group only: anyone else who can read it can send mail as the site.
void CheckPasswordStore(Report& report, const Options& options, const PathFacts& facts) {
    std::string where = "store " + options.registry;
    uint32_t webGroup = 0;
    bool knowsGroup = AccountGroup(options.webUser, &webGroup);
    std::string readers;
    if (facts.othersReadable) {
        readers = "any account";
    } else if (facts.groupReadable && facts.group != 0 &&
               (!knowsGroup || facts.group != webGroup)) {
        readers = "its group (id " + std::to_string(facts.group) + ")";
    } else if (facts.owner != 0) {
        readers = "its owner (user id " + std::to_string(facts.owner) + ")";
    }
    if (!readers.empty()) {
        report.Fault(where, std::string("holds ") + ListSettings::Name(ListValue::SmtpPassword) +
                                " and may be read by " + readers +
                                "; only root and the web server's group (" + options.webUser +
                                "'s) should read it: chown root:<that group> and chmod 640");
    }
}

int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        } else if (arg == "--version") {
            std::printf("porchlight-check %s\n", PORCHLIGHT_VERSION);
            std::exit(std::fflush(stdout) == 0 ? kExitOk : kExitUsage);
        } else if (arg == "--registry") {
            if (i + 1 >= argc) {
                std::fputs("porchlight-check: --registry needs a file\n", stderr);
                return kExitUsage;
            }
            options->registry = argv[++i];
            options->registryGiven = true;
        } else if (arg.rfind("--registry=", 0) == 0) {
            options->registry = arg.substr(std::strlen("--registry="));
            options->registryGiven = true;
        } else if (arg == "--web-user") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("porchlight-check: --web-user needs an account name\n", stderr);
                return kExitUsage;
            }
            options->webUser = argv[++i];
            options->webUserGiven = true;
        } else if (arg.rfind("--web-user=", 0) == 0 && arg.size() > std::strlen("--web-user=")) {
            options->webUser = arg.substr(std::strlen("--web-user="));
            options->webUserGiven = true;
        } else if (arg == "--no-connect") {
            options->connect = false;
        } else if (arg == "--probe") {
            options->probe = true;
        } else if (arg == "--send-test") {
            if (i + 2 >= argc) {
                std::fputs("porchlight-check: --send-test needs a list and an address\n", stderr);
                return kExitUsage;
            }
            options->sendTest = true;
            options->lists.assign(1, argv[++i]);
            options->sendAddress = argv[++i];
        } else if (arg == "--") {
            for (++i; i < argc; ++i) {
                options->lists.emplace_back(argv[i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "porchlight-check: unknown option '%s'\n", arg.c_str());
            return kExitUsage;
        } else {
            options->lists.push_back(arg);
        }
    }
    if (options->sendTest && options->lists.size() != 1) {
        std::fputs("porchlight-check: --send-test takes one list and one address\n", stderr);
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (ParseOptions(argc, argv, &options) != kExitOk) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    std::string source;
    if (options.registryGiven) {
        source = "from --registry";
    } else {
        const char* env = std::getenv(kSettingsStoreVariable);
        options.registry = SettingsStore::ActivePath();
        source = (env != nullptr && *env != '\0') ? std::string("from ") + kSettingsStoreVariable
                                                  : std::string("the built-in default");
    }
    std::printf("reading %s (%s)\n", options.registry.c_str(), source.c_str());

    Report report;
    AccessCheck access(report, options);
    PathFacts storeFacts = FactsOfPath(options.registry);
    // A folder is left to the store's own reading, which names it.
    if (storeFacts.exists && !storeFacts.regular && !storeFacts.directory) {
        report.Fault("store " + options.registry,
                     "is a " + storeFacts.kind +
                         ", not a regular file; the program reads only "
                         "regular files");
        std::printf("summary: the store cannot be used, %d fault%s\n", report.faults,
                    report.faults == 1 ? "" : "s");
        return kExitFaults;
    }
    if (storeFacts.exists) {
        access.Check("store " + options.registry, options.registry);
    }
    SettingsStore store = SettingsStore::Load(options.registry);
    if (!store.Ok()) {
        std::string what = store.ErrorMessage();
        if (store.ErrorLine() > 0) {
            what = "line " + std::to_string(store.ErrorLine()) + ": " + what;
        }
        report.Fault("store " + options.registry, what);
        std::printf("summary: the store cannot be used, %d fault%s\n", report.faults,
                    report.faults == 1 ? "" : "s");
        return kExitFaults;
    }

    std::vector<std::string> lists = options.lists;
    if (lists.empty()) {
        lists = store.Subkeys(SettingsRoot::LocalMachine, ListRoot());
        if (lists.empty()) {
            report.Fault("store " + options.registry,
                         "no list keys under [HKEY_LOCAL_MACHINE\\" + ListRoot() + "]");
        }
    }

    if (options.sendTest) {
        std::vector<CheckedValue> values(static_cast<std::size_t>(ListValue::Count));
        if (!CheckList(report, access, store, lists[0], false, values.data()) ||
            !AllOk(values.data())) {
            std::printf("send-test: list %s has faults; mend them first\n", lists[0].c_str());
            return kExitFaults;
        }
        return SendTest(lists[0], options.sendAddress, values.data()) ? kExitOk : kExitFaults;
    }

    bool password = false;
    for (const std::string& list : lists) {
        std::vector<CheckedValue> values(static_cast<std::size_t>(ListValue::Count));
        ZSocket::timeLimitMs = kGreetingTimeLimitMs;
        if (!CheckList(report, access, store, list, options.connect, values.data())) {
            continue;
        }
        password =
            password || !values[static_cast<std::size_t>(ListValue::SmtpPassword)].text.empty();
        if (options.probe) {
            ZSocket::timeLimitMs = static_cast<int>(
                values[static_cast<std::size_t>(ListValue::SmtpTimeout)].number * 1000);
            ProbeList(report, list, values.data());
        }
    }
    if (password) {
        CheckPasswordStore(report, options, storeFacts);
    }

    std::printf("summary: %zu list%s checked, %d fault%s\n", lists.size(),
                lists.size() == 1 ? "" : "s", report.faults, report.faults == 1 ? "" : "s");
    return report.faults == 0 ? kExitOk : kExitFaults;
}
