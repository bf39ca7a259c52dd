#include "cgi/ListDefences.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi/RequestFlow.h"
#include "cgi/RequestLog.h"
#include "cgi/ZCgi.h"
#include "guard/FormToken.h"
#include "guard/LimitFile.h"
#include "guard/OriginCheck.h"
#include "guard/Sodium.h"
#include "platform/SettingsStore.h"
#include "platform/StateFile.h"
#include "settings/ListSettings.h"
#include "settings/ZRegistry.h"

namespace {

// A settings text with its terminator fills at most the registry's area.
constexpr int32_t kTextSize = ZRegistry::kStringAreaSize;
// Room for a token field and a little more; a longer one is malformed.
constexpr int32_t kTokenFieldSize = 512;

constexpr const char kTokenMarker[] = "<!--porchlight-token-->";
constexpr const char kFallbackTitle[] = "<title>Porchlight</title>";

struct TextValue {
    bool present = false;
    std::string text;
};

// The list's text id. A value too long to load is not taken as absent: a
// defence must not turn itself off because its value was mistyped, so it
// adds the value to *wrong and the list fails.
TextValue LoadText(ZRegistry& registry, ListValue id, std::string* wrong) {
    const char* name = ListSettings::Name(id);
    TextValue value;
    if (registry.HasStringValue(name)) {
        char buffer[kTextSize] = {};
        registry.LoadString(name, buffer, kTextSize);
        value.present = true;
        value.text = buffer;
    } else if (registry.isOpen != 0 &&
               QuerySettingsValue(registry.keyHandle, name, nullptr, 0).status ==
                   SettingsQueryStatus::MoreData &&
               wrong->empty()) {
        *wrong = std::string(name) + " is longer than " + std::to_string(kTextSize - 1) + " bytes";
    }
    return value;
}

// The list's dword id, its default when absent; a value outside the row's
// range leaves the default and adds the value to *wrong.
uint32_t LoadNumber(ZRegistry& registry, ListValue id, std::string* wrong) {
    uint32_t value = 0;
    std::string fault;
    if (!ListSettings::LoadDword(registry, id, &value, &fault) && wrong->empty()) {
        *wrong = fault;
    }
    return value;
}

// A request header as the web server passed it: read from the environment
// only, never through the form's fields, so that no field of the request
// can stand in for a header.
const char* RequestHeader(const char* variable) {
    return std::getenv(variable);
}

// Writes line with the token field in place of each marker.
void WriteFormLine(std::string& line, const std::string& field) {
    const std::size_t markerLength = std::strlen(kTokenMarker);
    for (std::size_t at = line.find(kTokenMarker); at != std::string::npos;
         at = line.find(kTokenMarker, at + field.size())) {
        line.replace(at, markerLength, field);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    line.clear();
}

// Copies the page at path like a result page, the token field in place of
// each marker. A line is gathered whole first, so a marker that straddles
// the reader's pieces is still found. False when the file does not open.
bool PrintFormPage(const char* path, const std::string& field) {
    std::string line;
    bool opened = ReadPagePieces(path, [&](const char* piece, size_t length, bool endsLine) {
        line.append(piece, length);
        if (endsLine) {
            line.push_back('\n');
            WriteFormLine(line, field);
        }
        return true;
    });
    // The reader ends every line, the last one included, with a piece that
    // ends it: a last line of exactly 511 bytes is followed by an empty
    // piece, so it gets its line feed like every other line, as on the
    // result pages. line is therefore empty here, and writing it is a no-op.
    WriteFormLine(line, field);
    return opened;
}

const char* LimitReason(LimitVerdict verdict) {
    switch (verdict) {
        case LimitVerdict::Address:
            return "address-limit";
        case LimitVerdict::Client:
            return "client-limit";
        case LimitVerdict::List:
            return "list-limit";
        default:
            return "";
    }
}

const char* TroubleText(LimitTrouble trouble) {
    switch (trouble) {
        case LimitTrouble::Unopenable:
            return "state-file-unopenable";
        case LimitTrouble::LockTimeout:
            return "state-file-lock-timeout";
        case LimitTrouble::Storage:
            return "state-file-unusable";
        default:
            return "";
    }
}

}  // namespace

struct ListDefences::Values {
    bool postOnly = false;
    TextValue allowedOrigins;
    TextValue honeypotField;
    TextValue formSecret;
    uint32_t tokenMinDelay = 0;
    uint32_t tokenMaxAge = 0;
    TextValue formFile;
    TextValue stateDir;
    LimitRules rules{};
    TextValue refusedFile;
    std::string wrong;  // the first value outside its range; empty when none

    bool SecretUsable() const {
        return formSecret.present && formSecret.text.size() >= kFormSecretMinimum;
    }
};

struct ListDefences::Limits {
    explicit Limits(std::string path) : gate(std::move(path)) {}
    LimitGate gate;
};

ListDefences::ListDefences() : values(new Values), limits(nullptr) {}

ListDefences::~ListDefences() {
    delete limits;
    delete values;
}

void ListDefences::Load(ZRegistry& registry) {
    Values& v = *values;
    std::string* wrong = &v.wrong;
    // A flag is on only when it is 1, like the list's other flags.
    v.postOnly = ListSettings::LoadFlag(registry, ListValue::PostOnly);
    v.allowedOrigins = LoadText(registry, ListValue::AllowedOrigins, wrong);
    v.honeypotField = LoadText(registry, ListValue::HoneypotField, wrong);
    v.formSecret = LoadText(registry, ListValue::FormSecret, wrong);
    v.tokenMinDelay = LoadNumber(registry, ListValue::TokenMinDelay, wrong);
    v.tokenMaxAge = LoadNumber(registry, ListValue::TokenMaxAge, wrong);
    v.formFile = LoadText(registry, ListValue::FormFile, wrong);
    v.stateDir = LoadText(registry, ListValue::StateDir, wrong);
    v.rules.addressWindow = LoadNumber(registry, ListValue::AddressWindow, wrong);
    v.rules.clientLimit = LoadNumber(registry, ListValue::ClientLimit, wrong);
    v.rules.clientWindow = LoadNumber(registry, ListValue::ClientWindow, wrong);
    v.rules.listLimit = LoadNumber(registry, ListValue::ListLimit, wrong);
    v.rules.listWindow = LoadNumber(registry, ListValue::ListWindow, wrong);
    v.refusedFile = LoadText(registry, ListValue::RefusedFile, wrong);
    if (v.wrong.empty() && v.formSecret.present && !v.SecretUsable()) {
        v.wrong = std::string(ListSettings::Name(ListValue::FormSecret)) + " is " +
                  std::to_string(v.formSecret.text.size()) + " bytes long; at least " +
                  std::to_string(kFormSecretMinimum) + " are needed";
    }
}

bool ListDefences::ServeForm(ZCgi& cgi) {
    const Values& v = *values;
    // Without libsodium no token can be signed: the request goes on as a
    // submission, which Screen fails with a page and a log line.
    if (!v.SecretUsable() || !v.formFile.present || !cgi.requestMethod ||
        *cgi.requestMethod != "GET" || !Guard::CryptoAvailable()) {
        return false;
    }
    char form[8] = {};
    cgi.GetFormValue("form", form, sizeof form - 1);
    if (std::strcmp(form, "1") != 0) {
        return false;
    }
    std::string token =
        IssueFormToken(v.formSecret.text.data(), v.formSecret.text.size(), CurrentEpochSeconds());
    std::string field = "<input type=\"hidden\" name=\"token\" value=\"" + token + "\">";
    if (!PrintFormPage(v.formFile.text.c_str(), field)) {
        cgi.PrintHeader(HeaderHtmlPage, kFallbackTitle, 0);
        std::printf(" '%s' file not found.", v.formFile.text.c_str());
    }
    return true;
}

ListDefences::Outcome ListDefences::Screen(ZCgi& cgi, const char* number, const char* address,
                                           bool subscribe, bool usableAddress) {
    const Values& v = *values;
    reason.clear();
    trouble.clear();
    if (!v.wrong.empty()) {
        reason = v.wrong;
        return Outcome::Misconfigured;
    }
    // The token and the limits need libsodium, loaded now; a list that has
    // them fails without it rather than let submissions through unchecked.
    std::string why;
    if ((v.formSecret.present || v.stateDir.present) && !Guard::CryptoAvailable(&why)) {
        reason = "the cryptographic library cannot be loaded: " + why;
        return Outcome::Misconfigured;
    }
    if (v.honeypotField.present && !v.honeypotField.text.empty()) {
        char filled[2] = {};
        if (cgi.GetFormValue(v.honeypotField.text.c_str(), filled, sizeof filled - 1)) {
            reason = "honeypot";
            return Outcome::Honeypot;
        }
    }
    if (v.postOnly && (!cgi.requestMethod || *cgi.requestMethod != "POST")) {
        reason = "postonly";
        return Outcome::Refused;
    }
    if (v.allowedOrigins.present &&
        !IsAllowedOrigin(v.allowedOrigins.text.c_str(), RequestHeader("HTTP_ORIGIN"),
                         RequestHeader("HTTP_SEC_FETCH_SITE"))) {
        reason = "origin";
        return Outcome::Refused;
    }
    if (v.formSecret.present) {
        char token[kTokenFieldSize + 1] = {};
        cgi.GetFormValue("token", token, kTokenFieldSize);
        TokenVerdict verdict =
            VerifyFormToken(token, v.formSecret.text.data(), v.formSecret.text.size(),
                            CurrentEpochSeconds(), v.tokenMinDelay, v.tokenMaxAge);
        if (verdict != TokenVerdict::Valid) {
            reason = std::string("token-") + TokenVerdictName(verdict);
            return Outcome::Refused;
        }
    }
    if (v.stateDir.present && usableAddress) {
        limits = new Limits(LimitFilePath(v.stateDir.text.c_str(), number));
        LimitTrouble problem = LimitTrouble::None;
        bool rebuilt = false;
        const std::string& secret = v.SecretUsable() ? v.formSecret.text : std::string();
        LimitVerdict verdict =
            limits->gate.Take(v.rules, secret.data(), secret.size(), address, subscribe,
                              cgi.remoteAddr ? cgi.remoteAddr->c_str() : nullptr,
                              CurrentEpochSeconds(), &problem, &rebuilt);
        trouble = TroubleText(problem);
        if (trouble.empty() && rebuilt) {
            trouble = "state-file-rebuilt";
        }
        if (verdict != LimitVerdict::Admitted) {
            reason = LimitReason(verdict);
            return Outcome::Refused;
        }
    }
    return Outcome::Proceed;
}

void ListDefences::Note(Outcome outcome, RequestRecord& record) const {
    switch (outcome) {
        case Outcome::Proceed:
            return;
        case Outcome::Refused:
        case Outcome::Honeypot:
            record.result = RequestResult::Refused;
            record.stage = reason;
            record.detail.clear();
            return;
        case Outcome::Misconfigured:
            record.result = RequestResult::Failed;
            record.stage = "settings";
            record.detail = reason;
            return;
    }
}

void ListDefences::Settle(bool sent, RequestRecord& record) {
    if (limits != nullptr && !sent) {
        LimitTrouble problem = limits->gate.GiveBack();
        if (problem != LimitTrouble::None && trouble.empty()) {
            trouble = TroubleText(problem);
        }
    }
    if (!trouble.empty()) {
        std::string note = "limits: " + trouble;
        record.detail = record.detail.empty() ? note : record.detail + "; " + note;
    }
}

const char* ListDefences::PageFor(Outcome outcome, const char* page) const {
    if (outcome == Outcome::Refused && values->refusedFile.present &&
        !values->refusedFile.text.empty()) {
        return values->refusedFile.text.c_str();
    }
    return page;
}
