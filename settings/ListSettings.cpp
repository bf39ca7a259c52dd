#include "settings/ListSettings.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "settings/SettingsStore.h"
#include "settings/ZRegistry.h"
#include "textbytes/TextBytes.h"

namespace {

// The longest text the request flow loads: the registry's string probe holds
// the text and its terminator.
constexpr uint32_t kLongestText = ZRegistry::kStringAreaSize - 1;

// The SMTP session keeps the sender's display name in a field of 128 bytes,
// terminator included.
constexpr uint32_t kLongestSenderName = 127;

// A TCP port number.
constexpr uint32_t kFirstPort = 1;
// The largest number a 16-bit port field can carry.
constexpr uint32_t kLastPort = 65535;

// The bound of a list's whole SMTP exchange, in seconds. Five minutes is
// where web servers give up on a CGI program (Apache's Timeout, lighttpd's
// default); half a minute is what a visitor will wait for a page.
constexpr uint32_t kShortestExchange = 1;
constexpr uint32_t kLongestExchange = 300;
// Like each dword default, this must lie inside its row's range: LoadDword checks the default as
// it does a stored number, so one outside would make an absent value a fault.
constexpr uint32_t kDefaultExchange = 30;

// The defences' times and counts. A window longer than a year is a typing
// error rather than a policy; a token's delay above a day would refuse
// every visitor.
constexpr uint32_t kLongestWindow = 366u * 24 * 3600;
constexpr uint32_t kLongestTokenDelay = 24 * 3600;
constexpr uint32_t kDefaultTokenDelay = 3;
constexpr uint32_t kDefaultTokenAge = 7200;
constexpr uint32_t kDefaultWindow = 3600;
constexpr uint32_t kDefaultClientLimit = 10;
constexpr uint32_t kMostSubmissions = 0xffffffffu;
// The IPv6 prefix a client is counted by: a /64 is what one household or
// server holds; a provider hands out /56 or /48, which a client can rotate
// through, so public forms count those. Shorter than a /32 would count
// whole providers as one client.
constexpr uint32_t kShortestPrefix6 = 32;
constexpr uint32_t kLongestPrefix6 = 128;
constexpr uint32_t kDefaultPrefix6 = 64;
// A challenge's secret number is drawn from 0..challengecost, so a browser
// tries half the cost on average. Below a thousand the work is nothing to a
// bot; at ten million it takes a phone tens of seconds.
constexpr uint32_t kLeastChallengeCost = 1000;
constexpr uint32_t kMostChallengeCost = 10000000;
constexpr uint32_t kDefaultChallengeCost = 100000;
// A challenge must live long enough for a visitor to fill in the form after
// solving it, and no longer than a day of replays being kept in the state.
constexpr uint32_t kShortestChallengeAge = 60;
constexpr uint32_t kLongestChallengeAge = 24 * 3600;
constexpr uint32_t kDefaultChallengeAge = 600;
// HMAC-SHA256 keys: 256 bits, the strength of the MAC itself.
constexpr uint32_t kShortestSecret = 32;

// The rows, in the order of ListValue. Adding a value is one row here and
// one enumerator in the header; porchlight-check and the documentation's
// table follow the rows (a test holds the documentation to them).
constexpr ListValueRow kTable[] = {
    {ListValue::SmtpAddress, "smtpaddress", ListValueType::String, ListValueRole::Host, true, 1,
     kLongestText, "", 0,
     "SMTP server the command mail is sent through: a host name, an IPv4 address or an IPv6 "
     "address"},
    {ListValue::SmtpPort, "smtpport", ListValueType::Dword, ListValueRole::Port, false, kFirstPort,
     kLastPort, "", 25, "TCP port of the SMTP server"},
    {ListValue::MailingListAddress, "maillinglistaddress", ListValueType::String,
     ListValueRole::Address, true, 1, kLongestText, "", 0,
     "the list server's command address: envelope recipient and To of the command mail"},
    {ListValue::RegOkFile, "regokfile", ListValueType::String, ListValueRole::PagePath, true, 1,
     kLongestText, "", 0, "page shown when the subscribe command was sent"},
    {ListValue::RegNgFile, "regngfile", ListValueType::String, ListValueRole::PagePath, true, 1,
     kLongestText, "", 0, "page shown when the subscribe command could not be sent"},
    {ListValue::DelOkFile, "delokfile", ListValueType::String, ListValueRole::PagePath, true, 1,
     kLongestText, "", 0, "page shown when the unsubscribe command was sent"},
    {ListValue::DelNgFile, "delngfile", ListValueType::String, ListValueRole::PagePath, true, 1,
     kLongestText, "", 0, "page shown when the unsubscribe command could not be sent"},
    {ListValue::SmtpTimeout, "smtptimeout", ListValueType::Dword, ListValueRole::Seconds, false,
     kShortestExchange, kLongestExchange, "", kDefaultExchange,
     "seconds the whole SMTP exchange may take, from the connect to the end of the message"},
    {ListValue::LogSuccess, "logsuccess", ListValueType::Dword, ListValueRole::Flag, false, 0, 1,
     "", 0, "1: a request whose mail was sent is logged too, not only failures"},
    {ListValue::LogAddresses, "logaddresses", ListValueType::Dword, ListValueRole::Flag, false, 0,
     1, "", 0, "1: the log line shows the visitor's address in full, not only its domain"},
    {ListValue::RegAddress, "regaddress", ListValueType::String, ListValueRole::Address, false, 1,
     kLongestText, "", 0,
     "command address for subscribing (envelope recipient and To); maillinglistaddress when "
     "absent"},
    {ListValue::DelAddress, "deladdress", ListValueType::String, ListValueRole::Address, false, 1,
     kLongestText, "", 0,
     "command address for unsubscribing (envelope recipient and To); maillinglistaddress when "
     "absent"},
    {ListValue::RegCommand, "regcommand", ListValueType::String, ListValueRole::MailText, false, 0,
     kLongestText, "join", 0,
     "the body's command line for subscribing; {address} stands for the visitor's address"},
    {ListValue::DelCommand, "delcommand", ListValueType::String, ListValueRole::MailText, false, 0,
     kLongestText, "bye", 0,
     "the body's command line for unsubscribing; {address} stands for the visitor's address"},
    {ListValue::CommandSubject, "commandsubject", ListValueType::String, ListValueRole::MailText,
     false, 0, kLongestText, "[command]", 0,
     "the Subject of the command mail; {address} stands for the visitor's address"},
    {ListValue::SenderName, "sendername", ListValueType::String, ListValueRole::MailText, false, 0,
     kLongestSenderName, "PorchlightCGI", 0,
     "display name in the From of the command mail; empty: the address alone"},
    {ListValue::RefusedFile, "refusedfile", ListValueType::String, ListValueRole::PagePath, false,
     1, kLongestText, "", 0,
     "page shown when a defence refused the submission (else the action's failure page)"},
    {ListValue::PostOnly, "postonly", ListValueType::Dword, ListValueRole::Flag, false, 0, 1, "", 0,
     "1: a submission whose method is not POST is refused"},
    {ListValue::AllowedOrigins, "allowedorigins", ListValueType::String, ListValueRole::Origins,
     false, 1, kLongestText, "", 0,
     "origins a submission may come from, separated by spaces (https://www.example.jp)"},
    {ListValue::HoneypotField, "honeypotfield", ListValueType::String, ListValueRole::Text, false,
     1, kLongestText, "", 0,
     "form field hidden from people: filled in, the success page shows and no mail is sent"},
    {ListValue::FormSecret, "formsecret", ListValueType::String, ListValueRole::Secret, false,
     kShortestSecret, kLongestText, "", 0,
     "key of the signed form tokens, at least 32 bytes; turns the tokens on"},
    {ListValue::TokenMinDelay, "tokenmindelay", ListValueType::Dword, ListValueRole::Seconds, false,
     0, kLongestTokenDelay, "", kDefaultTokenDelay,
     "seconds a form token must age before a submission with it is accepted"},
    {ListValue::TokenMaxAge, "tokenmaxage", ListValueType::Dword, ListValueRole::Seconds, false, 1,
     kLongestWindow, "", kDefaultTokenAge, "seconds after which a form token is refused"},
    {ListValue::FormFile, "formfile", ListValueType::String, ListValueRole::PagePath, false, 1,
     kLongestText, "", 0, "form page served with a token by ?form=1&number=<list>"},
    {ListValue::StateDir, "statedir", ListValueType::String, ListValueRole::Folder, false, 1,
     kLongestText, "", 0,
     "folder the web server's account writes the limits' state in; turns the limits on"},
    {ListValue::AddressWindow, "addresswindow", ListValueType::Dword, ListValueRole::Seconds, false,
     1, kLongestWindow, "", kDefaultWindow,
     "seconds in which one address, list and action is sent at most once"},
    {ListValue::ClientLimit, "clientlimit", ListValueType::Dword, ListValueRole::Count, false, 1,
     kMostSubmissions, "", kDefaultClientLimit,
     "submissions one client (an IPv6 client's /64, or its clientprefix6) may make per "
     "clientwindow"},
    {ListValue::ClientWindow, "clientwindow", ListValueType::Dword, ListValueRole::Seconds, false,
     1, kLongestWindow, "", kDefaultWindow, "seconds over which clientlimit counts"},
    {ListValue::ListLimit, "listlimit", ListValueType::Dword, ListValueRole::Count, false, 0,
     kMostSubmissions, "", 0, "submissions the list takes per listwindow; 0: no limit"},
    {ListValue::ListWindow, "listwindow", ListValueType::Dword, ListValueRole::Seconds, false, 1,
     kLongestWindow, "", kDefaultWindow, "seconds over which listlimit counts"},
    {ListValue::SmtpTls, "smtptls", ListValueType::String, ListValueRole::TlsMode, false, 1,
     kLongestText, "none", 0,
     "none: plain SMTP; starttls: STARTTLS before anything else (port 587); tls: TLS from the "
     "first byte (port 465); never falls back to clear text"},
    {ListValue::SmtpCaFile, "smtpcafile", ListValueType::String, ListValueRole::File, false, 1,
     kLongestText, "", 0,
     "PEM file of the certificates the SMTP server's must chain to; the system's store when "
     "absent"},
    {ListValue::SmtpTlsName, "smtptlsname", ListValueType::String, ListValueRole::Host, false, 1,
     kLongestText, "", 0,
     "name the SMTP server's certificate must carry; smtpaddress when absent (needed when that "
     "is an address)"},
    {ListValue::SmtpUser, "smtpuser", ListValueType::String, ListValueRole::Text, false, 1,
     kLongestText, "", 0,
     "user name for SMTP AUTH (PLAIN, or LOGIN when only that is offered); no AUTH when absent"},
    {ListValue::SmtpPassword, "smtppassword", ListValueType::String, ListValueRole::Password, false,
     0, kLongestText, "", 0,
     "password for SMTP AUTH; the store must then be readable only by root and the web "
     "server's group"},
    {ListValue::EnvelopeSender, "envelopesender", ListValueType::String, ListValueRole::Address,
     false, 1, kLongestText, "", 0,
     "MAIL FROM of the command mail, where bounces go; the visitor's address when absent (From "
     "stays the visitor's)"},
    {ListValue::StatusCodes, "statuscodes", ListValueType::Dword, ListValueRole::Flag, false, 0, 1,
     "", 0, "1: each page is answered with the HTTP status of its outcome (422, 502, ...)"},
    {ListValue::RegOkUrl, "regokurl", ListValueType::String, ListValueRole::Url, false, 1,
     kLongestText, "", 0,
     "URL the browser is sent to (303) when the subscribe command was sent, for regokfile"},
    {ListValue::RegNgUrl, "regngurl", ListValueType::String, ListValueRole::Url, false, 1,
     kLongestText, "", 0,
     "URL the browser is sent to when the subscribe command could not be sent, for regngfile"},
    {ListValue::DelOkUrl, "delokurl", ListValueType::String, ListValueRole::Url, false, 1,
     kLongestText, "", 0,
     "URL the browser is sent to when the unsubscribe command was sent, for delokfile"},
    {ListValue::DelNgUrl, "delngurl", ListValueType::String, ListValueRole::Url, false, 1,
     kLongestText, "", 0,
     "URL the browser is sent to when the unsubscribe command could not be sent, for delngfile"},
    {ListValue::RefusedUrl, "refusedurl", ListValueType::String, ListValueRole::Url, false, 1,
     kLongestText, "", 0, "URL the browser is sent to when a defence refused the submission"},
    {ListValue::AddressUrl, "addressurl", ListValueType::String, ListValueRole::Url, false, 1,
     kLongestText, "", 0,
     "URL the browser is sent to when the visitor's address cannot be used, or consent is missing"},
    {ListValue::AddressFile, "addressfile", ListValueType::String, ListValueRole::PagePath, false,
     1, kLongestText, "", 0,
     "page shown when the visitor's address cannot be used, or consent is missing (both actions)"},
    {ListValue::ConsentField, "consentfield", ListValueType::String, ListValueRole::Text, false, 1,
     kLongestText, "", 0,
     "form field (a checkbox) a subscription must carry, not empty; else it is refused"},
    {ListValue::ClientPrefix6, "clientprefix6", ListValueType::Dword, ListValueRole::Prefix, false,
     kShortestPrefix6, kLongestPrefix6, "", kDefaultPrefix6,
     "length in bits of the IPv6 prefix clientlimit counts as one client"},
    {ListValue::LimitsFailClosed, "limitsfailclosed", ListValueType::Dword, ListValueRole::Flag,
     false, 0, 1, "", 0,
     "1: a submission the limits cannot count (state file unusable, lock not had) is refused"},
    {ListValue::Challenge, "challenge", ListValueType::Dword, ListValueRole::Flag, false, 0, 1, "",
     0, "1: a submission must carry a solved proof-of-work challenge (needs formsecret)"},
    {ListValue::ChallengeCost, "challengecost", ListValueType::Dword, ListValueRole::Count, false,
     kLeastChallengeCost, kMostChallengeCost, "", kDefaultChallengeCost,
     "the challenge's maxnumber: a browser tries half of it on average"},
    {ListValue::ChallengeMaxAge, "challengemaxage", ListValueType::Dword, ListValueRole::Seconds,
     false, kShortestChallengeAge, kLongestChallengeAge, "", kDefaultChallengeAge,
     "seconds after which a challenge is refused"},
};

constexpr std::size_t kRows = sizeof kTable / sizeof kTable[0];
// Count comes last in the enumeration and has no row, so its number equals the number of values
// before it. An enumerator added without a row stops the build here.
static_assert(kRows == static_cast<std::size_t>(ListValue::Count), "one row for every ListValue");

// The number of rows alone would not reveal two rows swapped. Were smtpport placed first, index 0
// would hold id 1 and the result would be false, where Row would otherwise quietly hand out the
// wrong name and range.
constexpr bool RowsInEnumOrder() {
    for (std::size_t i = 0; i < kRows; ++i) {
        if (static_cast<std::size_t>(kTable[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInEnumOrder(), "the rows follow the order of ListValue");

}  // namespace

bool IsRedirectUrl(const char* url) {
    const std::string_view text(url);
    size_t hostStart = 0;
    if (StartsWithNoCase(text, "http://")) {
        hostStart = 7;
    } else if (StartsWithNoCase(text, "https://")) {
        hostStart = 8;
    } else {
        return false;
    }
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E) {
            return false;
        }
    }
    // The authority runs to the first "/", "?" or "#"; without its user
    // part it must name a host.
    std::string_view authority = text.substr(hostStart);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    return !authority.empty() && authority[0] != ':';
}

namespace ListSettings {

// Indexes without a bound check, so ListValue::Count would read past the table. The reference
// stays valid for the whole run, since the table is static.
const ListValueRow& Row(ListValue id) {
    return kTable[static_cast<std::size_t>(id)];
}

const char* Name(ListValue id) {
    return Row(id).name;
}

bool ReadsAsRegistry(ListValue id) {
    return static_cast<int>(id) <= static_cast<int>(ListValue::DelNgFile);
}

namespace {

// How the store file writes a value of this type, for messages: "a string",
// "a dword", "hex data", or "hex(N) data" with the type's number for N.
std::string TypeName(uint32_t type) {
    switch (type) {
        case kSettingsTypeString:
            return "a string";
        case kSettingsTypeDword:
            return "a dword";
        case kSettingsTypeBinary:
            return "hex data";
        default:
            return "hex(" + std::to_string(type) + ") data";
    }
}

// A value's data as the registry reads a dword: little-endian, shorter data
// filling the low bytes.
uint32_t DwordOf(const std::string& data) {
    uint32_t raw = 0;
    for (std::size_t i = data.size(); i > 0; --i) {
        raw = (raw << 8) | static_cast<unsigned char>(data[i - 1]);
    }
    return raw;
}

// The text of a value: its bytes up to the first NUL.
std::string TextOf(const std::string& data) {
    std::size_t nul = data.find('\0');
    return nul == std::string::npos ? data : data.substr(0, nul);
}

// The roles whose empty text cannot stand for anything: a page or a folder
// that names no file, an address that names no mailbox, a URL that names
// no page.
bool EmptyIsUnusable(ListValueRole role) {
    return role == ListValueRole::PagePath || role == ListValueRole::Folder ||
           role == ListValueRole::File || role == ListValueRole::Address ||
           role == ListValueRole::Secret || role == ListValueRole::Url;
}

std::string OutsideRange(const ListValueRow& row, uint32_t number) {
    return "is " + std::to_string(number) + ", " +
           (row.role == ListValueRole::Port
                ? std::string("not a TCP port")
                : "outside " + std::to_string(row.minimum) + ".." + std::to_string(row.maximum));
}

ListValueReading Unusable(const ListValueRow& row, std::string fault) {
    ListValueReading reading;
    reading.present = true;
    reading.text = row.defaultText;
    reading.number = row.defaultNumber;
    reading.fault = std::move(fault);
    reading.unusable = true;
    return reading;
}

// The registry's own reading: any type, a text of up to the probe's size, a
// dword of up to four bytes; anything larger reads as missing.
ListValueReading ReadAsRegistry(const ListValueRow& row, const SettingsValue& stored) {
    ListValueReading reading;
    reading.text = row.defaultText;
    reading.number = row.defaultNumber;
    if (row.type == ListValueType::String) {
        if (stored.data.size() > static_cast<std::size_t>(ZRegistry::kStringAreaSize)) {
            reading.fault = "is " + std::to_string(stored.data.size() - 1) +
                            " bytes long; at most " + std::to_string(row.maximum) + " are read";
            return reading;
        }
        reading.present = true;
        reading.text = TextOf(stored.data);
        if (stored.type != kSettingsTypeString) {
            reading.fault = "is " + TypeName(stored.type) + ", not a string";
        } else if (reading.text.empty() && row.required) {
            reading.fault = "is empty";
        }
        return reading;
    }
    if (stored.data.size() > static_cast<std::size_t>(ZRegistry::kDwordSize)) {
        reading.fault = "is " + TypeName(stored.type) + ", not a dword";
        return reading;
    }
    uint32_t number = DwordOf(stored.data);
    if (number < row.minimum || number > row.maximum) {
        return Unusable(row, OutsideRange(row, number));
    }
    reading.present = true;
    reading.number = number;
    if (stored.type != kSettingsTypeDword) {
        reading.fault = "is " + TypeName(stored.type) + ", not a dword";
    }
    return reading;
}

ListValueReading ReadStrictly(const ListValueRow& row, const SettingsValue& stored) {
    if (row.type == ListValueType::String) {
        if (stored.type != kSettingsTypeString) {
            return Unusable(row, "is " + TypeName(stored.type) + ", not a string");
        }
        std::string text = TextOf(stored.data);
        if (text.size() > row.maximum) {
            return Unusable(row, "is " + std::to_string(text.size()) + " bytes long; at most " +
                                     std::to_string(row.maximum) + " are used");
        }
        if (text.empty() && EmptyIsUnusable(row.role) && row.role != ListValueRole::Secret) {
            return Unusable(row, "is empty");
        }
        if (text.size() < row.minimum && (!text.empty() || EmptyIsUnusable(row.role))) {
            return Unusable(row, "is " + std::to_string(text.size()) + " bytes long; at least " +
                                     std::to_string(row.minimum) + " are needed");
        }
        if (row.role == ListValueRole::Url && !IsRedirectUrl(text.c_str())) {
            return Unusable(row, "is not an absolute http:// or https:// URL");
        }
        ListValueReading reading;
        reading.present = true;
        reading.text = std::move(text);
        return reading;
    }
    if (stored.type != kSettingsTypeDword ||
        stored.data.size() != static_cast<std::size_t>(ZRegistry::kDwordSize)) {
        return Unusable(row, "is " + TypeName(stored.type) + ", not a dword");
    }
    uint32_t number = DwordOf(stored.data);
    if (number < row.minimum || number > row.maximum) {
        return Unusable(row, OutsideRange(row, number));
    }
    ListValueReading reading;
    reading.present = true;
    reading.number = number;
    return reading;
}

}  // namespace

ListValueReading Read(const ListValueRow& row, const SettingsValue* stored) {
    if (stored == nullptr) {
        ListValueReading reading;
        reading.text = row.defaultText;
        reading.number = row.defaultNumber;
        return reading;
    }
    return ReadsAsRegistry(row.id) ? ReadAsRegistry(row, *stored) : ReadStrictly(row, *stored);
}

ListValueReading Load(const ZRegistry& registry, ListValue id) {
    const SettingsKey* key = registry.isOpen != 0 ? registry.keyHandle : nullptr;
    return Read(Row(id), FindSettingsValue(key, Name(id)));
}

void LoadAll(const ZRegistry& registry, ListValueReading* values, std::string* firstUnusable) {
    firstUnusable->clear();
    for (const ListValueRow& row : kTable) {
        ListValueReading& value = values[static_cast<std::size_t>(row.id)];
        value = Load(registry, row.id);
        if (value.unusable && firstUnusable->empty()) {
            *firstUnusable = std::string(row.name) + " " + value.fault;
        }
    }
}

const ListValueRow* Begin() {
    return kTable;
}

// One past the last row: a bound for loops, not to be dereferenced. It follows the table's size,
// so loops over the rows need no change when one is added.
const ListValueRow* End() {
    return kTable + kRows;
}

const ListValueRow* Find(const char* name) {
    for (const ListValueRow& row : kTable) {
        if (EqualNoCase(row.name, name)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace ListSettings
