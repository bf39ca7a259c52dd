#pragma once

#include <cstdint>
#include <string>

class ZRegistry;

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
    Count,     // a number of submissions
    Origins,   // web origins separated by spaces
    Secret,    // a key: never shown, at least its minimum of bytes whenever present
    Folder,    // a folder the web server's account writes
    TlsMode,   // none, starttls or tls
    File,      // a file the program reads
    Password,  // a password: never shown; the store holding it must not be readable by all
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

namespace ListSettings {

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

/// Loads the dword id from the key registry has open: the row's default when
/// the value is absent. A value outside the row's range gives the default
/// too, and false with *fault naming the value, the number and the range
/// ("smtpport 0 is outside 1..65535").
bool LoadDword(ZRegistry& registry, ListValue id, uint32_t* value, std::string* fault);

/// A flag of the key registry has open: on only when the value is 1.
bool LoadFlag(ZRegistry& registry, ListValue id);

}  // namespace ListSettings
