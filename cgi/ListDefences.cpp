#include "cgi/ListDefences.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "cgi/RequestFlow.h"
#include "cgi/RequestLog.h"
#include "cgi/ZCgi.h"
#include "guard/Challenge.h"
#include "guard/FormToken.h"
#include "guard/LimitFile.h"
#include "guard/ListTag.h"
#include "guard/OriginCheck.h"
#include "guard/Sodium.h"
#include "settings/ListSettings.h"
#include "smtp/ZClientSocket.h"

namespace {

// Room for a token field and a little more; a longer one is malformed.
constexpr int32_t kTokenFieldSize = 512;

constexpr const char kTokenMarker[] = "<!--porchlight-token-->";
constexpr const char kChallengeMarker[] = "<!--porchlight-challenge-->";
// The widget's form field, which carries the solution.
constexpr const char kChallengeField[] = "altcha";

// Puts replacement in place of each marker of line.
void ReplaceMarker(std::string& line, const char* marker, const std::string& replacement) {
    const std::size_t markerLength = std::strlen(marker);
    for (std::size_t at = line.find(marker); at != std::string::npos;
         at = line.find(marker, at + replacement.size())) {
        line.replace(at, markerLength, replacement);
    }
}

// Writes line with the token field in place of each token marker and the
// widget, when there is one, in place of each challenge marker. Returns the
// bytes written.
std::size_t WriteFormLine(std::string& line, const std::string& field, const std::string& widget,
                          std::FILE* out) {
    ReplaceMarker(line, kTokenMarker, field);
    if (!widget.empty()) {
        ReplaceMarker(line, kChallengeMarker, widget);
    }
    std::size_t length = line.size();
    std::fwrite(line.data(), 1, length, out);
    line.clear();
    return length;
}

const char* LimitReason(LimitVerdict verdict) {
    switch (verdict) {
        case LimitVerdict::Address:
            return "address-limit";
        case LimitVerdict::Client:
            return "client-limit";
        case LimitVerdict::List:
            return "list-limit";
        case LimitVerdict::TokenUsed:
            return "token-used";
        case LimitVerdict::ChallengeUsed:
            return "challenge-used";
        default:
            return "";
    }
}

// text as it may stand in a query string: bytes other than letters, digits
// and "-._~" percent-encoded.
std::string QueryText(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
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

// What went wrong while a place was given back: the place stays taken
// until its window closes.
const char* GiveBackTroubleText(LimitTrouble trouble) {
    switch (trouble) {
        case LimitTrouble::Unopenable:
            return "give-back-state-file-unopenable";
        case LimitTrouble::LockTimeout:
            return "give-back-lock-timeout";
        case LimitTrouble::Storage:
            return "give-back-state-file-unusable";
        default:
            return "";
    }
}

void AddNote(std::string& notes, const std::string& note) {
    if (!note.empty()) {
        notes += (notes.empty() ? "" : ",") + note;
    }
}

}  // namespace

struct ListDefences::Values {
    bool postOnly = false;
    ListValueReading allowedOrigins;
    ListValueReading honeypotField;
    ListValueReading formSecret;
    uint32_t tokenMinDelay = 0;
    ListValueReading formFile;
    ListValueReading stateDir;
    LimitRules rules{};
    ListValueReading refusedFile;
    bool failClosed = false;
    bool challenge = false;
    uint32_t challengeCost = 0;
    uint32_t challengeMaxAge = 0;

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

void ListDefences::Load(const ListValueReading* list) {
    Values& v = *values;
    // A flag is on only when it is 1, like the list's other flags.
    v.postOnly = ListSettings::Reading(list, ListValue::PostOnly).number == 1;
    v.allowedOrigins = ListSettings::Reading(list, ListValue::AllowedOrigins);
    v.honeypotField = ListSettings::Reading(list, ListValue::HoneypotField);
    v.formSecret = ListSettings::Reading(list, ListValue::FormSecret);
    // A list that checks origins or tokens wants GET submissions refused
    // too: a browser sends no Sec-Fetch-Site over plain HTTP, and an image
    // of a same-site page sends a GET with the visitor's cookies. postonly 0
    // given explicitly still allows them.
    if (!ListSettings::Reading(list, ListValue::PostOnly).present &&
        (v.allowedOrigins.present || v.formSecret.present)) {
        v.postOnly = true;
    }
    v.failClosed = ListSettings::Reading(list, ListValue::LimitsFailClosed).number == 1;
    v.tokenMinDelay = ListSettings::Reading(list, ListValue::TokenMinDelay).number;
    v.rules.tokenMaxAge = ListSettings::Reading(list, ListValue::TokenMaxAge).number;
    v.formFile = ListSettings::Reading(list, ListValue::FormFile);
    v.stateDir = ListSettings::Reading(list, ListValue::StateDir);
    v.rules.addressWindow = ListSettings::Reading(list, ListValue::AddressWindow).number;
    v.rules.clientLimit = ListSettings::Reading(list, ListValue::ClientLimit).number;
    v.rules.clientWindow = ListSettings::Reading(list, ListValue::ClientWindow).number;
    v.rules.listLimit = ListSettings::Reading(list, ListValue::ListLimit).number;
    v.rules.listWindow = ListSettings::Reading(list, ListValue::ListWindow).number;
    v.rules.clientPrefix6 = ListSettings::Reading(list, ListValue::ClientPrefix6).number;
    v.refusedFile = ListSettings::Reading(list, ListValue::RefusedFile);
    v.challenge = ListSettings::Reading(list, ListValue::Challenge).number == 1;
    v.challengeCost = ListSettings::Reading(list, ListValue::ChallengeCost).number;
    v.challengeMaxAge = ListSettings::Reading(list, ListValue::ChallengeMaxAge).number;
}

bool ListDefences::WantsChallenge(ZCgi& cgi) const {
    if (!values->challenge || !values->SecretUsable() || !cgi.requestMethod ||
        *cgi.requestMethod != "GET") {
        return false;
    }
    char wanted[8] = {};
    cgi.GetFormValue("challenge", wanted, sizeof wanted - 1);
    return std::strcmp(wanted, "1") == 0;
}

std::string ListDefences::ChallengeJson(const char* list, int64_t now) const {
    const Values& v = *values;
    return IssueChallenge(v.formSecret.text.data(), v.formSecret.text.size(), ListTag(list),
                          now + v.challengeMaxAge, v.challengeCost);
}

std::string ListDefences::ChallengeWidget(const char* number) const {
    if (!values->challenge) {
        return std::string();
    }
    // A URL of the query alone goes to the program that served the page,
    // however the site maps it; "&" is written as the attribute needs.
    return std::string("<altcha-widget name=\"") + kChallengeField +
           "\" challenge=\"?challenge=1&amp;number=" + QueryText(number) + "\"></altcha-widget>";
}

std::string ListDefences::Unusable() const {
    const Values& v = *values;
    // The token and the limits need libsodium, loaded now; a list that has
    // them fails without it rather than let submissions through unchecked.
    std::string why;
    if ((v.formSecret.present || v.stateDir.present) && !Guard::CryptoAvailable(&why)) {
        return "the cryptographic library cannot be loaded: " + why;
    }
    if (v.challenge && !v.SecretUsable()) {
        return std::string(ListSettings::Name(ListValue::Challenge)) +
               " is 1 but the list has no " + ListSettings::Name(ListValue::FormSecret) +
               " to sign challenges with";
    }
    return std::string();
}

bool ListDefences::WantsForm(ZCgi& cgi) const {
    const Values& v = *values;
    if (!v.SecretUsable() || !v.formFile.present || !cgi.requestMethod ||
        *cgi.requestMethod != "GET") {
        return false;
    }
    char form[8] = {};
    cgi.GetFormValue("form", form, sizeof form - 1);
    return std::strcmp(form, "1") == 0;
}

const std::string& ListDefences::FormFile() const {
    return values->formFile.text;
}

std::string ListDefences::FormTokenField(int64_t now) const {
    const Values& v = *values;
    std::string token = IssueFormToken(v.formSecret.text.data(), v.formSecret.text.size(), now);
    return "<input type=\"hidden\" name=\"token\" value=\"" + token + "\">";
}

PagePrint ListDefences::PrintFormPage(const char* path, const std::string& field,
                                      const std::string& widget, std::FILE* out) {
    PagePrint print;
    std::string line;
    print.opened = ReadPagePieces(
        path,
        [&](const char* piece, size_t length, bool endsLine) {
            line.append(piece, length);
            if (endsLine) {
                line.push_back('\n');
                print.written += WriteFormLine(line, field, widget, out);
            }
            return !std::ferror(out);
        },
        &print.readFailed);
    // The reader ends every line, the last one included, with a piece that
    // ends it: a last line of exactly 511 bytes is followed by an empty
    // piece, so it gets its line feed like every other line, as on the
    // result pages. line is therefore empty here unless the copy stopped
    // early, and writing it is then a no-op.
    print.written += WriteFormLine(line, field, widget, out);
    return print;
}

int ListDefences::DecoyPause() {
    std::random_device source;
    std::uniform_int_distribution<int> exchange(kDecoyExchangeLeast, kDecoyExchangeMost);
    return ZClientSocket::kSettleMs + exchange(source);
}

ListDefences::Outcome ListDefences::Screen(ZCgi& cgi, const char* list, const char* address,
                                           bool subscribe, bool usableAddress, int64_t now) {
    const Values& v = *values;
    reason.clear();
    trouble.clear();
    if (v.postOnly && (!cgi.requestMethod || *cgi.requestMethod != "POST")) {
        reason = "postonly";
        return Outcome::Refused;
    }
    if (v.allowedOrigins.present &&
        !IsAllowedOrigin(v.allowedOrigins.text.c_str(), cgi.Variable("HTTP_ORIGIN"),
                         cgi.Variable("HTTP_SEC_FETCH_SITE"))) {
        reason = "origin";
        return Outcome::Refused;
    }
    char token[kTokenFieldSize + 1] = {};
    SingleUseNames once;
    if (v.formSecret.present) {
        cgi.GetFormValue("token", token, kTokenFieldSize);
        TokenVerdict verdict =
            VerifyFormToken(token, v.formSecret.text.data(), v.formSecret.text.size(), now,
                            v.tokenMinDelay, v.rules.tokenMaxAge);
        if (verdict != TokenVerdict::Valid) {
            reason = std::string("token-") + TokenVerdictName(verdict);
            return Outcome::Refused;
        }
        FormTokenParts tokenParts{};
        ParseFormToken(token, &tokenParts);
        once.token = token;
        once.tokenIssued = tokenParts.issued;
    }
    // A valid solution is used up with the submission's place in the
    // limits: only by a submission they let through, and given back with
    // the place when the mail is not sent; a visitor who mistyped the
    // address sends the same solution again.
    ChallengePayload solved;
    if (v.challenge) {
        if (!ChallengePasses(cgi, list, now, &solved)) {
            return Outcome::Refused;
        }
        once.challenge = solved.challenge.data();
        once.challengeLength = solved.challenge.size();
        once.challengeExpires = solved.expires;
    }
    // The honeypot is looked at now but judged last; a filled one takes no
    // place in the limits.
    bool honeypot = false;
    if (v.honeypotField.present && !v.honeypotField.text.empty()) {
        char filled[2] = {};
        honeypot = cgi.GetFormValue(v.honeypotField.text.c_str(), filled, sizeof filled - 1);
    }
    if (v.stateDir.present && usableAddress) {
        limits = new Limits(LimitFilePath(v.stateDir.text.c_str(), list));
        LimitTrouble problem = LimitTrouble::None;
        bool rebuilt = false;
        const std::string& secret = v.SecretUsable() ? v.formSecret.text : std::string();
        LimitVerdict verdict =
            limits->gate.Take(v.rules, secret.data(), secret.size(), address, subscribe,
                              cgi.remoteAddr ? cgi.remoteAddr->c_str() : nullptr, once, now,
                              &problem, &rebuilt, !honeypot);
        NoteStateTrouble(problem, rebuilt);
        if (problem != LimitTrouble::None && v.failClosed) {
            reason = "state";
            return Outcome::Refused;
        }
        // An address already sent in its window gets the page it got then:
        // a refusal would tell a stranger that the address was submitted.
        if (verdict == LimitVerdict::Address) {
            reason = LimitReason(verdict);
            return Outcome::Decoy;
        }
        if (verdict != LimitVerdict::Admitted) {
            reason = LimitReason(verdict);
            return Outcome::Refused;
        }
    }
    // After every other rule, the visitor's address included: a bot must
    // get the answer it would have got with the field left empty.
    if (honeypot && usableAddress) {
        reason = "honeypot";
        return Outcome::Decoy;
    }
    return Outcome::Proceed;
}

void ListDefences::NoteStateTrouble(LimitTrouble problem, bool rebuilt) {
    if (trouble.empty()) {
        trouble = TroubleText(problem);
    }
    if (trouble.empty() && rebuilt) {
        trouble = "state-file-rebuilt";
    }
}

bool ListDefences::ChallengePasses(ZCgi& cgi, const char* list, int64_t now,
                                   ChallengePayload* solved) {
    const Values& v = *values;
    // One byte more than the longest payload, so a longer one is seen.
    char payload[kChallengePayloadMaxLength + 2] = {};
    cgi.GetFormValue(kChallengeField, payload,
                     static_cast<int32_t>(kChallengePayloadMaxLength + 1));
    ChallengeVerdict verdict =
        VerifyChallengePayload(payload, v.formSecret.text.data(), v.formSecret.text.size(),
                               ListTag(list), now, v.challengeMaxAge, solved);
    if (verdict != ChallengeVerdict::Valid) {
        reason = std::string("challenge-") + ChallengeVerdictName(verdict);
        return false;
    }
    return true;
}

void ListDefences::Note(Outcome outcome, RequestRecord& record) const {
    switch (outcome) {
        case Outcome::Proceed:
            return;
        case Outcome::Refused:
        case Outcome::Decoy:
            record.result = RequestResult::Refused;
            record.stage = reason;
            record.detail.clear();
            return;
    }
}

void ListDefences::Settle(bool sent, bool outcomeUnknown, RequestRecord& record) {
    if (limits != nullptr && !sent && limits->gate.Counted()) {
        if (outcomeUnknown) {
            // The server may have taken the mail: the place stays taken, so
            // that a retry does not mail the address twice in its window.
            AddNote(trouble, "outcome=unknown");
        } else {
            AddNote(trouble, GiveBackTroubleText(limits->gate.GiveBack()));
        }
    }
    record.limits = trouble;
}

const char* ListDefences::PageFor(Outcome outcome, const char* page) const {
    if (outcome == Outcome::Refused && values->refusedFile.present &&
        !values->refusedFile.text.empty()) {
        return values->refusedFile.text.c_str();
    }
    return page;
}
