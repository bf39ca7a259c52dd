#include "cgi/SessionSettings.h"

#include <cstring>

#include "cgi/MailAddress.h"
#include "settings/ListSettings.h"
#include "smtp/Tidewell.h"
#include "textbytes/TextBytes.h"

namespace {

// A string value of the list as the loader read it: the row's default text
// when absent.
std::string TextOf(const ListValueReading* readings, ListValue id) {
    return readings[static_cast<std::size_t>(id)].text;
}

}  // namespace

bool TakeSessionOptions(const ListValueReading* readings, const char* smtpServer,
                        SessionOptions* options, std::string* fault) {
    *options = SessionOptions();
    std::string mode = TextOf(readings, ListValue::SmtpTls);
    for (char& c : mode) {
        c = LowerAscii(c);
    }
    const bool knownMode = ParseSessionTls(mode.c_str(), &options->tls);
    options->caFile = TextOf(readings, ListValue::SmtpCaFile);
    options->tlsName = TextOf(readings, ListValue::SmtpTlsName);
    options->user = TextOf(readings, ListValue::SmtpUser);
    options->password = TextOf(readings, ListValue::SmtpPassword);
    options->envelopeSender = TextOf(readings, ListValue::EnvelopeSender);
    if (!knownMode) {
        *fault = std::string(ListSettings::Name(ListValue::SmtpTls)) + " '" + mode +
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
