#include "smtp/Tidewell.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "mailtext/BodyEncoding.h"
#include "mailtext/HeaderEncoding.h"
#include "platform/HostInfo.h"
#include "smtp/MessageHeader.h"
#include "textbytes/TextBytes.h"

namespace {

// Reply classes: 2xx completes a command, 3xx asks for the message text.
constexpr int kPositiveCompletion = 2;
constexpr int kPositiveIntermediate = 3;
constexpr int kTransientNegative = 4;
constexpr int kPermanentNegative = 5;

// Bytes of randomness in a message identifier.
constexpr std::size_t kRandomIdBytes = 8;

bool Accepted(std::int32_t code, int replyClass) {
    return code / 100 == replyClass;
}

bool Fits(int written) {
    return written >= 0 && written < Tidewell::kLineSize;
}

constexpr char kSubjectField[] = "Subject: ";
// Where a display name starts in the From line.
constexpr char kFromField[] = "From: ";

bool HoldsEightBitByte(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return true;
        }
    }
    return false;
}

// RFC 5322 atext: the bytes of an atom.
bool IsAtomText(unsigned char x) {
    return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9') ||
           (x != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", x) != nullptr);
}

// Length of a Shift_JIS display name without a lead byte alone at its end,
// which would otherwise take the space after the name in the From line as
// its trail byte. The characters are taken as the header encoder takes
// them: a lead byte by the encoders' rule (IsEncoderLeadByte: 0x80-0x9F,
// 0xE0-0xFF) with the byte after it, whatever that is; any other byte on its
// own.
std::size_t NameLength(const char* name) {
    std::size_t i = 0;
    while (name[i] != '\0') {
        const auto x = static_cast<unsigned char>(name[i]);
        const bool lead = IsEncoderLeadByte(x);
        if (lead && name[i + 1] == '\0') {
            return i;
        }
        i += lead ? 2 : 1;
    }
    return i;
}

// True when a Shift_JIS display name can stand in the From line as it is,
// its Japanese runs made encoded words by the header encoder and its ASCII
// left as atoms between them, and still read back as the same name: its
// ASCII is atoms and single spaces only (no special, no control byte), no
// space stands at either end or beside another one (white space in a phrase
// reads as one space), no atom touches a Japanese character (an encoded word
// in a phrase must stand apart from an atom by white space, RFC 2047 section
// 5) and no atom holds "=?", the start of an encoded word. The characters
// are taken as in NameLength; the name's length has no lead byte alone at
// its end.
bool StandsAsPhrase(const char* name, std::size_t length) {
    enum Kind { kNothing, kSpace, kAtom, kJapanese };
    Kind previous = kNothing;
    const auto* end = reinterpret_cast<const unsigned char*>(name) + length;
    for (const auto* p = reinterpret_cast<const unsigned char*>(name); p < end; ++p) {
        Kind kind;
        if (*p >= 0x80) {
            if (IsEncoderLeadByte(*p)) {
                ++p;  // the trail byte
            }
            kind = kJapanese;
        } else if (*p == ' ') {
            kind = kSpace;
        } else if (IsAtomText(*p) && !(p[0] == '=' && p + 1 < end && p[1] == '?')) {
            kind = kAtom;
        } else {
            return false;
        }
        if ((kind == kSpace && (previous == kNothing || previous == kSpace)) ||
            (kind == kAtom && previous == kJapanese) || (kind == kJapanese && previous == kAtom)) {
            return false;
        }
        previous = kind;
    }
    return previous != kSpace;
}

bool HoldsLineBreak(const char* text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

// Copies text into a 128-byte field; false when it is longer than 127 bytes.
bool CopyField(char (&field)[Tidewell::kTextSize], const char* text) {
    std::size_t length = std::strlen(text);
    if (length >= sizeof field) {
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

// The name this client gives after HELO and in its message identifiers:
// this host's name when it is a fully qualified domain, else the address
// literal of the connection's local end, "[192.0.2.1]" or
// "[IPv6:2001:db8::1]" (RFC 5321, section 4.1.3).
bool ClientDomain(SocketHandle socket, char (&out)[kHostNameSize]) {
    if (GetHostName(out, sizeof out) && IsValidDomain(out)) {
        // A final period marks a name as absolute in the host's own files, but
        // neither a HELO domain nor the right side of a message identifier
        // may end in one.
        std::size_t length = std::strlen(out);
        if (out[length - 1] == '.') {
            out[length - 1] = '\0';
        }
        return true;
    }
    std::string literal;
    if (!SocketLocalLiteral(socket, &literal) || literal.size() >= sizeof out) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, literal.c_str(), literal.size() + 1);
    return true;
}

// Every command and header line, built before anything is sent so that a
// line that does not fit the work area stops the message before its first
// command.
struct MessageLines {
    char helo[Tidewell::kLineSize];
    char mailFrom[Tidewell::kLineSize];
    char rcptTo[Tidewell::kLineSize];
    char from[Tidewell::kLineSize];
    // Bytes of from that go into encoded words whatever they are (an empty
    // range when wordsBegin == wordsEnd).
    std::int32_t fromWordsBegin = 0;
    std::int32_t fromWordsEnd = 0;
    char to[Tidewell::kLineSize];
    char subject[Tidewell::kLineSize];
    char date[Tidewell::kLineSize];
    char messageId[Tidewell::kLineSize];
};

// Writes the From line into from: the address alone for an empty name; an
// ASCII name quoted; a name with Japanese unquoted, since a reader takes an
// encoded word inside a quoted string as the literal text (RFC 2047 section
// 5): as it is when StandsAsPhrase, else with the whole name in encoded
// words, and without a lead byte alone at its end, which the encoder drops
// at the end of a line (a name of only that byte is no name). False when the
// line does not fit the work area.
bool FormatFrom(MessageLines& lines, const char* name, const char* address) {
    if (!HoldsEightBitByte(name)) {
        if (name[0] == '\0') {
            return Fits(
                std::snprintf(lines.from, Tidewell::kLineSize, "%s<%s>", kFromField, address));
        }
        // A quote or a backslash in the name is written as a quoted pair
        // (RFC 5322, section 3.2.4), so it cannot end the quoted string.
        char quoted[2 * Tidewell::kTextSize];
        std::size_t at = 0;
        for (const char* p = name; *p != '\0' && at + 2 < sizeof quoted; ++p) {
            if (*p == '"' || *p == '\\') {
                quoted[at++] = '\\';
            }
            quoted[at++] = *p;
        }
        quoted[at] = '\0';
        return Fits(std::snprintf(lines.from, Tidewell::kLineSize, "%s\"%s\" <%s>", kFromField,
                                  quoted, address));
    }
    const std::size_t length = NameLength(name);
    if (length == 0) {
        return Fits(std::snprintf(lines.from, Tidewell::kLineSize, "%s<%s>", kFromField, address));
    }
    if (!Fits(std::snprintf(lines.from, Tidewell::kLineSize, "%s%.*s <%s>", kFromField,
                            static_cast<int>(length), name, address))) {
        return false;
    }
    if (!StandsAsPhrase(name, length)) {
        lines.fromWordsBegin = static_cast<std::int32_t>(std::strlen(kFromField));
        lines.fromWordsEnd = lines.fromWordsBegin + static_cast<std::int32_t>(length);
    }
    return true;
}

}  // namespace

Tidewell::Tidewell(const char* serverHost, std::int32_t serverPort, const char* name,
                   const char* address)
    : Tidewell(serverHost, serverPort, name, address, SessionOptions()) {}

Tidewell::Tidewell(const char* serverHost, std::int32_t serverPort, const char* name,
                   const char* address, SessionOptions sessionOptions)
    : stage("greeting"),
      lastReply{},
      connection(nullptr),
      host{},
      senderName{},
      senderAddress{},
      envelopeSender{},
      port(serverPort),
      inMessage(false),
      greeted(false),
      timedOut(false),
      timeLimitSeconds(ZSocket::timeLimitMs / 1000),
      options(std::move(sessionOptions)) {
    const char* path = options.envelopeSender.empty() ? address : options.envelopeSender.c_str();
    if (!CopyField(host, serverHost) || !CopyField(senderName, name) ||
        !CopyField(senderAddress, address) || !CopyField(envelopeSender, path)) {
        throw TidewellException();
    }
    // The destructor does not run for a constructor that raises.
    try {
        Open();
    } catch (...) {
        ReleaseConnection();
        throw;
    }
}

void Tidewell::Open() {
    connection = new ZClientSocket(host, port);
    if (options.tls == SessionTls::Implicit) {
        HandshakeTls();
        stage = "greeting";
    }
    if (!Accepted(ReadReply(), kPositiveCompletion)) {
        Refuse(stage, lastReply[0] != '\0' || !timedOut ? std::string(lastReply) : FailureWords(),
               false);
    }
    if (options.NeedsEhlo()) {
        Negotiate();
    }
}

void Tidewell::HandshakeTls() {
    stage = "TLS";
    std::string words;
    const char* name = options.tlsName.empty() ? host : options.tlsName.c_str();
    if (!connection->StartTls(name, options.caFile.c_str(), &words)) {
        Refuse("TLS", words, false);
    }
}

void Tidewell::Refuse(const char* step, const std::string& words, bool quit) {
    if (quit && connection != nullptr && !connection->IsClosed()) {
        stage = "QUIT";
        Exchange("QUIT", "QUIT");
    }
    ReleaseConnection();
    TidewellException refused;
    refused.stage = step;
    std::size_t kept =
        words.size() < sizeof refused.reply ? words.size() : sizeof refused.reply - 1;
    std::memcpy(refused.reply, words.data(), kept);
    refused.reply[kept] = '\0';
    throw refused;
}

void Tidewell::Trace(bool sent, const std::string& line) const {
    if (options.trace) {
        options.trace(sent, line);
    }
}

std::int32_t Tidewell::Exchange(const char* step, const char* line, const char* traced) {
    stage = step;
    Trace(true, traced != nullptr ? traced : line);
    connection->SendLine(line);
    return ReadReply();
}

void Tidewell::SendEhlo(const char* domain) {
    char line[kLineSize];
    if (!Fits(std::snprintf(line, kLineSize, "EHLO %s", domain))) {
        Refuse("EHLO", "the EHLO line does not fit the work area", true);
    }
    capabilities.Clear();
    noteCapabilities = true;
    std::int32_t code = Exchange("EHLO", line);
    noteCapabilities = false;
    if (!Accepted(code, kPositiveCompletion)) {
        Refuse("EHLO", FailureWords(), true);
    }
}

void Tidewell::Negotiate() {
    char domain[kHostNameSize];
    if (!ClientDomain(connection->socket, domain)) {
        Refuse("EHLO", "the local address of the connection cannot be told", true);
    }
    SendEhlo(domain);
    if (options.tls == SessionTls::StartTls) {
        if (!capabilities.startTls) {
            Refuse("TLS", "the server does not offer STARTTLS; nothing was sent in clear text",
                   true);
        }
        // 220 is the one answer that starts the handshake (RFC 3207, section 4).
        if (Exchange("STARTTLS", "STARTTLS") != 220) {
            Refuse("TLS", "STARTTLS refused: " + FailureWords(), true);
        }
        HandshakeTls();
        // What the server said before TLS counts for nothing now (RFC 3207,
        // section 4.2).
        SendEhlo(domain);
    }
    if (!options.user.empty()) {
        Authenticate();
    }
    greeted = true;
}

void Tidewell::Authenticate() {
    if (!connection->IsEncrypted() && !SocketIsLoopback(connection->endpoint)) {
        Refuse("AUTH",
               "AUTH is sent in clear text only to a loopback address; this connection has "
               "no TLS (smtptls)",
               true);
    }
    const std::string& user = options.user;
    const std::string& password = options.password;
    std::int32_t code = 0;
    if (capabilities.authPlain) {
        // The PLAIN message: no authorization identity, NUL, user, NUL,
        // password (RFC 4616, section 2).
        std::string message;
        message += '\0';
        message += user;
        message += '\0';
        message += password;
        std::string line = "AUTH PLAIN " + EncodeBase64(message.data(), message.size());
        code = Exchange("AUTH", line.c_str(), "AUTH PLAIN (credentials not shown)");
    } else if (capabilities.authLogin) {
        code = Exchange("AUTH", "AUTH LOGIN");
        if (Accepted(code, kPositiveIntermediate)) {
            std::string name = EncodeBase64(user.data(), user.size());
            code = Exchange("AUTH", name.c_str(), "(user name not shown)");
        }
        if (Accepted(code, kPositiveIntermediate)) {
            std::string secret = EncodeBase64(password.data(), password.size());
            code = Exchange("AUTH", secret.c_str(), "(password not shown)");
        }
    } else {
        Refuse("AUTH",
               capabilities.auth.empty()
                   ? std::string("the server offers no AUTH")
                   : "the server offers AUTH " + capabilities.auth + ", neither PLAIN nor LOGIN",
               true);
    }
    if (!Accepted(code, kPositiveCompletion)) {
        Refuse("AUTH", "AUTH refused: " + FailureWords(), true);
    }
}

std::string Tidewell::FailureWords() const {
    if (lastReply[0] != '\0') {
        return lastReply;
    }
    if (timedOut) {
        return "no reply within " + std::to_string(timeLimitSeconds) + " s after " + stage;
    }
    return "the connection closed";
}

std::int32_t Tidewell::Probe(const char* recipient, std::string* mailReply,
                             std::string* rcptReply) {
    mailReply->clear();
    rcptReply->clear();
    if (connection == nullptr || inMessage) {
        return 0;
    }
    char line[kLineSize];
    if (!greeted) {
        char domain[kHostNameSize];
        if (!ClientDomain(connection->socket, domain) ||
            !Fits(std::snprintf(line, kLineSize, "HELO %s", domain)) ||
            !Accepted(Exchange("HELO", line), kPositiveCompletion)) {
            return 0;
        }
        greeted = true;
    }
    // The null path: a bounce of the probe itself would go nowhere.
    const char* path = options.envelopeSender.empty() ? "" : envelopeSender;
    if (!Fits(std::snprintf(line, kLineSize, "MAIL FROM:<%s>", path))) {
        return 0;
    }
    std::int32_t mail = Exchange("MAIL", line);
    *mailReply = lastReply;
    std::int32_t rcpt = 0;
    if (Accepted(mail, kPositiveCompletion) &&
        Fits(std::snprintf(line, kLineSize, "RCPT TO:<%s>", recipient))) {
        rcpt = Exchange("RCPT", line);
        *rcptReply = lastReply;
    }
    if (connection != nullptr && !connection->IsClosed()) {
        Exchange("RSET", "RSET");
    }
    return rcpt;
}

Tidewell::~Tidewell() {
    ReleaseConnection();
}

void Tidewell::ReleaseConnection() {
    delete connection;
    connection = nullptr;
}

std::int32_t Tidewell::ReadReply() {
    if (connection == nullptr) {
        return 0;
    }
    // Each line is read into the start of the buffer, which is not cleared:
    // a line of fewer than four bytes leaves the fourth byte as before, so
    // it does not end the reply.
    char reply[kLineSize] = "000-";
    lastReply[0] = '\0';
    timedOut = false;
    connection->LimitReceive(kReplySizeLimit);
    bool first = true;
    while (reply[3] == '-') {
        int32_t length = connection->ReceiveLine(reply, kLineSize);
        if (connection->IsClosed()) {
            timedOut = connection->TimedOut();
            return 0;
        }
        if (length >= 0 && length < kLineSize) {
            std::memcpy(lastReply, reply, static_cast<std::size_t>(length));
            lastReply[length] = '\0';
            if (noteCapabilities) {
                capabilities.NoteLine(lastReply, first);
            }
            Trace(false, lastReply);
        }
        first = false;
    }
    long code = std::strtol(reply, nullptr, 10);
    if (code > INT32_MAX) {
        return INT32_MAX;
    }
    if (code < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(code);
}

bool Tidewell::SendCommand(const char* step, const char* line, int replyClass) {
    return Accepted(Exchange(step, line), replyClass);
}

bool Tidewell::BeginMessage(const char* recipient, const char* subject) {
    if (inMessage || connection == nullptr) {
        return false;
    }
    stage = "message";
    lastReply[0] = '\0';
    char domain[kHostNameSize];
    if (!ClientDomain(connection->socket, domain)) {
        return false;
    }
    HostTime now = CurrentLocalTime();
    char date[kMessageDateSize];
    if (!FormatMessageDate(now, date, sizeof date)) {
        return false;
    }
    unsigned char random[kRandomIdBytes];
    RandomBytes(random, sizeof random);
    char messageId[kLineSize];
    if (!FormatMessageId(now.epochSeconds, CurrentProcessId(), random, domain, messageId,
                         sizeof messageId)) {
        return false;
    }

    std::unique_ptr<MessageLines> lines(new MessageLines);
    if (!Fits(std::snprintf(lines->helo, kLineSize, "HELO %s", domain)) ||
        !Fits(std::snprintf(lines->mailFrom, kLineSize, "MAIL FROM:<%s>", envelopeSender)) ||
        !Fits(std::snprintf(lines->rcptTo, kLineSize, "RCPT TO:<%s>", recipient)) ||
        !FormatFrom(*lines, senderName, senderAddress) ||
        !Fits(std::snprintf(lines->to, kLineSize, "To: <%s>", recipient)) ||
        !IsUsableSubject(subject) ||
        !Fits(std::snprintf(lines->subject, kLineSize, "%s%s", kSubjectField, subject)) ||
        !Fits(std::snprintf(lines->date, kLineSize, "Date: %s", date)) ||
        !Fits(std::snprintf(lines->messageId, kLineSize, "Message-ID: <%s>", messageId))) {
        return false;
    }

    if ((!greeted && !SendCommand("HELO", lines->helo, kPositiveCompletion)) ||
        !SendCommand("MAIL", lines->mailFrom, kPositiveCompletion) ||
        !SendCommand("RCPT", lines->rcptTo, kPositiveCompletion) ||
        !SendCommand("DATA", "DATA", kPositiveIntermediate)) {
        return false;
    }

    // The header; no reply is read. A failed send closes the connection and
    // shows at the reply to ".".
    messageText.clear();
    QueueEncodedHeader(lines->from, lines->fromWordsBegin, lines->fromWordsEnd);
    QueueLine(lines->to);
    QueueEncodedHeader(lines->subject);
    QueueLine(lines->date);
    QueueLine(lines->messageId);
    QueueLine("MIME-Version: 1.0");
    QueueLine("Content-Type: text/plain; charset=iso-2022-jp;");
    QueueLine("X-Mailer: Tidewell Lib.");
    QueueLine("");
    inMessage = true;
    return true;
}

bool Tidewell::IsUsableSubject(const char* subject) {
    return !HoldsLineBreak(subject) &&
           std::strlen(kSubjectField) + std::strlen(subject) < static_cast<std::size_t>(kLineSize);
}

bool Tidewell::IsUsableBodyLine(const char* line) {
    return !HoldsLineBreak(line) && std::strlen(line) < static_cast<std::size_t>(kLineSize) &&
           std::strcmp(line, ".") != 0;
}

bool Tidewell::SendBodyLine(const char* line) {
    if (!inMessage || connection == nullptr || !IsUsableBodyLine(line)) {
        return false;
    }
    // One byte in front of the converter's 5n + 4 bytes, for the period of
    // dot-stuffing: the server removes the first period of a line that
    // begins with one (RFC 5321, section 4.5.2).
    std::size_t length = std::strlen(line);
    std::unique_ptr<char[]> area(new char[1 + 5 * length + 4]);
    char* converted = area.get() + 1;
    ConvertBodyLine(line, converted);
    if (converted[0] == '.') {
        area[0] = '.';
        QueueLine(area.get());
    } else {
        QueueLine(converted);
    }
    return true;
}

void Tidewell::QueueLine(const char* line) {
    Trace(true, line);
    messageText.append(line);
    messageText.append("\r\n", 2);
    if (messageText.size() >= kMessageSendSize) {
        SendMessageText();
    }
}

void Tidewell::QueueEncodedHeader(const char* line, std::int32_t wordsBegin,
                                  std::int32_t wordsEnd) {
    // The encoder needs 33 bytes per input byte, 1 for the empty line.
    std::size_t length = std::strlen(line);
    std::size_t size = length == 0 ? 1 : 33 * length;
    std::unique_ptr<char[]> encoded(new char[size]);
    EncodeHeaderLineInWords(line, wordsBegin, wordsEnd, encoded.get());
    QueueLine(encoded.get());
}

bool Tidewell::SendMessageText() {
    // The text is far below 2 GiB: it is sent whenever it passes
    // kMessageSendSize, so it holds at most that and one line more.
    const auto length = static_cast<std::int32_t>(messageText.size());
    const bool sent = connection->Send(messageText.data(), length) == length;
    messageText.clear();
    return sent;
}

bool Tidewell::EndMessage() {
    if (!inMessage || connection == nullptr) {
        return false;
    }
    stage = "message";
    outcomeUnknown = false;
    // A server that has hung up already cannot take the end of the
    // message, whatever the send below makes of it.
    const bool standing = !connection->PeerHasClosed();
    QueueLine(".");
    const bool ended = SendMessageText() && standing;
    const std::int32_t code = ReadReply();
    if (!Accepted(code, kPositiveCompletion)) {
        // After the whole end of the message, only a refusal (4xx, 5xx)
        // says the message was not taken.
        outcomeUnknown =
            ended && !Accepted(code, kTransientNegative) && !Accepted(code, kPermanentNegative);
        return false;
    }
    inMessage = false;
    return true;
}

void Tidewell::Close() {
    if (connection == nullptr) {
        throw TidewellException();
    }
    if (inMessage) {
        EndMessage();
    }
    bool accepted = Accepted(Exchange("QUIT", "QUIT"), kPositiveCompletion);
    ReleaseConnection();
    if (!accepted) {
        throw TidewellException();
    }
}
