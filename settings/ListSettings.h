#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ZRegistry;
struct SettingsValue;

/// The registry key under which every list has its own subkey, named by the
/// form field "number".
inline constexpr const char kListKeyPrefix[] = "SOFTWARE\\Marrowbay\\Porchlight\\";

/// Every value a list's key may hold, in the order of the table in
/// ListSettings.cpp. Code names a value through this enumeration; the value
/// names themselves are written only in that table.
enum class ListValue : int {
    SmtpAddress,
    SmtpPort,
    MailingListAddress,
    RegOkFile,
    RegNgFile,
    DelOkFile,
    DelNgFile,
    SmtpTimeout,
    LogSuccess,
    LogAddresses,
    RegAddress,
    DelAddress,
    RegCommand,
    DelCommand,
    CommandSubject,
    SenderName,
    RefusedFile,
    PostOnly,
    AllowedOrigins,
    HoneypotField,
    FormSecret,
    TokenMinDelay,
    TokenMaxAge,
    FormFile,
    StateDir,
    AddressWindow,
    ClientLimit,
    ClientWindow,
    ListLimit,
    ListWindow,
    SmtpTls,
    SmtpCaFile,
    SmtpTlsName,
    SmtpUser,
    SmtpPassword,
    EnvelopeSender,
    StatusCodes,
    RegOkUrl,
    RegNgUrl,
    DelOkUrl,
    DelNgUrl,
    RefusedUrl,
    AddressUrl,
    AddressFile,
    ConsentField,
    ClientPrefix6,
    LimitsFailClosed,
    Challenge,
    ChallengeCost,
    ChallengeMaxAge,
    Count
};

/// How a value is written in the store.
enum class ListValueType { String, Dword };

/// What a value stands for, so that porchlight-check can apply the checks
/// that fit it beyond type and bound (a host must fit the SMTP session's
/// field, a page file must exist and start with a header, ...).
enum class ListValueRole {
    Text,
    Host,
    Port,
    Address,
    PagePath,
    Seconds,   // a time in seconds
    Flag,      // 1 turns something on; anything else leaves it off
    MailText,  // written into the command mail, where it must stay on one line
    Count,     // a number of submissions, or of attempts at a challenge
    Origins,   // web origins separated by spaces
    Secret,    // a key: never shown, at least its minimum of bytes whenever present
    Folder,    // a folder the web server's account writes
    TlsMode,   // none, starttls or tls
    File,      // a file the program reads
    Password,  // a password: never shown; the store holding it must not be readable by all
    Url,       // an absolute http:// or https:// URL the browser is sent to
    Prefix,    // the length in bits of an address prefix
};

/// One row of the table: a value's name, how it is stored, the range the
/// program accepts and what it uses when the value is absent.
struct ListValueRow {
    ListValue id;
    const char* name;  // the value's name in the store, lower case
    ListValueType type;
    ListValueRole role;
    bool required;            // absent (or an empty string): every request to the list fails
    uint32_t minimum;         // dword: smallest value used; string: fewest bytes
    uint32_t maximum;         // dword: largest value used; string: most bytes loaded, no terminator
    const char* defaultText;  // string used when absent
    uint32_t defaultNumber;   // dword used when absent
    const char* meaning;      // one line, for the documentation and the checker's messages
};

/// What the program takes from one value of a list.
struct ListValueReading {
    bool present = false;   // the key holds the value and it is read
    std::string text;       // a string: the text without its terminator; the default when absent
    uint32_t number = 0;    // a dword: the number; the default when absent or unusable
    std::string fault;      // what is wrong with the value as stored; empty when nothing is
    bool unusable = false;  // the fault makes every request to the list fail
};

/// True when url may be a redirect target: an absolute "http://" or
/// "https://" URL (scheme in any letter case) with a host, every byte
/// 0x21..0x7E (nothing that could end the Location line). The loader's rule
/// for a value whose role is Url.
bool IsRedirectUrl(const char* url);

namespace ListSettings {

/// The reading of id among readings, which hold one for every ListValue in
/// its order (as LoadAll fills them).
inline const ListValueReading& Reading(const ListValueReading* readings, ListValue id) {
    return readings[static_cast<std::size_t>(id)];
}

/// The row of id. id must be one of the values before Count.
const ListValueRow& Row(ListValue id);

/// The store name of id, as Row(id).name.
const char* Name(ListValue id);

/// The whole table, in the order of ListValue.
const ListValueRow* Begin();
const ListValueRow* End();

/// The row whose name equals name without regard to ASCII case (the store
/// compares value names that way); null when no row has that name.
const ListValueRow* Find(const char* name);

/// True for the values the program has read since its first form (the SMTP
/// server and port, the command address and the four pages): they keep the
/// registry's own reading, which ignores a value's type and takes a text that
/// does not fit the probe as missing. Every later value is read strictly.
bool ReadsAsRegistry(ListValue id);

/// Reads row's value from its stored form (null when the key has no value
/// of that name), by the one set of rules the program and porchlight-check
/// share.
///
/// A value that ReadsAsRegistry is taken as the registry takes it; what it
/// tolerates there (a type that is not the row's, a text longer than the
/// probe, which reads as missing) is still named in fault, with unusable
/// false, and only a number outside the row's range is unusable.
///
/// Any other value is unusable when it is of another type than its row's,
/// a text longer than the row's maximum or shorter than its minimum (an
/// empty one where it names a page, a folder or an address, or a secret),
/// a URL that is not IsRedirectUrl, or a number outside the row's range. An unusable value reads as
/// the row's default; fault then says why, without the value's name.
ListValueReading Read(const ListValueRow& row, const SettingsValue* stored);

/// Read on the value id of the key registry has open (absent when no key is
/// open).
ListValueReading Load(const ZRegistry& registry, ListValue id);

/// Read on every value of the key registry has open, in the order of
/// ListValue; *firstUnusable is the first unusable one ("postonly is a
/// string, not a dword"), empty when none is.
void LoadAll(const ZRegistry& registry, ListValueReading* values, std::string* firstUnusable);

}  // namespace ListSettings
