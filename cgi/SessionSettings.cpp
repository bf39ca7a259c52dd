#include "cgi/SessionSettings.h"

#include <cstring>

#include "cgi/MailAddress.h"
#include "settings/ListSettings.h"
#include "smtp/Tidewell.h"
#include "textbytes/TextBytes.h"

bool TakeSessionOptions(const ListValueReading* readings, const char* smtpServer,
                        SessionOptions* options, std::string* fault) {
    *options = SessionOptions();
    const std::string& mode = ListSettings::Reading(readings, ListValue::SmtpTls).text;
    const bool knownMode = ParseSessionTls(mode.c_str(), &options->tls);
    options->caFile = ListSettings::Reading(readings, ListValue::SmtpCaFile).text;
    options->tlsName = ListSettings::Reading(readings, ListValue::SmtpTlsName).text;
    options->user = ListSettings::Reading(readings, ListValue::SmtpUser).text;
    options->password = ListSettings::Reading(readings, ListValue::SmtpPassword).text;
    options->envelopeSender = ListSettings::Reading(readings, ListValue::EnvelopeSender).text;
    if (!knownMode) {
        std::string word = mode;
        for (char& c : word) {
            c = LowerAscii(c);
        }
        *fault = std::string(ListSettings::Name(ListValue::SmtpTls)) + " '" + word +
                 "' is not none, starttls or tls";
        return false;
    }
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
