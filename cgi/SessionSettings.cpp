#include "cgi/SessionSettings.h"

#include <cstring>

#include "cgi/MailAddress.h"
#include "settings/ListSettings.h"
#include "settings/ZRegistry.h"
#include "smtp/Tidewell.h"

namespace {

// A string value of the list, or the row's default text when absent.
std::string LoadText(ZRegistry& registry, ListValue id) {
    char area[ZRegistry::kStringAreaSize];
    const char* fallback = ListSettings::Row(id).defaultText;
    std::strncpy(area, fallback, sizeof area - 1);
    area[sizeof area - 1] = '\0';
    registry.LoadString(ListSettings::Name(id), area, sizeof area);
    return area;
}

}  // namespace

bool LoadSessionOptions(ZRegistry& registry, const char* smtpServer, SessionOptions* options,
                        std::string* fault) {
    *options = SessionOptions();
    std::string mode = LoadText(registry, ListValue::SmtpTls);
    for (char& c : mode) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!ParseSessionTls(mode.c_str(), &options->tls)) {
        *fault = std::string(ListSettings::Name(ListValue::SmtpTls)) + " '" + mode +
                 "' is not none, starttls or tls";
        return false;
    }
    options->caFile = LoadText(registry, ListValue::SmtpCaFile);
    options->tlsName = LoadText(registry, ListValue::SmtpTlsName);
    options->user = LoadText(registry, ListValue::SmtpUser);
    options->password = LoadText(registry, ListValue::SmtpPassword);
    options->envelopeSender = LoadText(registry, ListValue::EnvelopeSender);
    const std::string& sender = options->envelopeSender;
    if (!sender.empty() && !IsUsableCommandAddress(sender.c_str())) {
        *fault = std::string(ListSettings::Name(ListValue::EnvelopeSender)) +
                 " holds a byte an address cannot hold";
        return false;
    }
    if (sender.size() >= static_cast<std::size_t>(Tidewell::kTextSize)) {
        *fault = std::string(ListSettings::Name(ListValue::EnvelopeSender)) + " is longer than " +
                 std::to_string(Tidewell::kTextSize - 1) + " bytes";
        return false;
    }
    *fault = SessionOptionsFault(smtpServer, *options);
    return fault->empty();
}
