#include "smtp/Tidewell.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailtext/BodyEncoding.h"
#include "mailtext/HeaderEncoding.h"
#include "platform/HostInfo.h"
#include "smtp/MessageHeader.h"
#include "textbytes/TextBytes.h"

namespace {

// Reply classes: 2xx completes a command, 3xx asks for the message text.
constexpr int kPositiveCompletion = 2;
constexpr int kPositiveIntermediate = 3;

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
// literal of the connection's local end (RFC 5321, section 4.1.3).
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
    std::uint32_t local = 0;
    if (!SocketLocalAddress(socket, &local)) {
        out[0] = '\0';
        return false;
    }
    char dotted[16];
    SocketFormatAddress(local, dotted);
    std::snprintf(out, sizeof out, "[%s]", dotted);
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
    : stage("greeting"),
      lastReply{},
      connection(nullptr),
      host{},
      senderName{},
      senderAddress{},
      port(serverPort),
      inMessage(false) {
    if (!CopyField(host, serverHost) || !CopyField(senderName, name) ||
        !CopyField(senderAddress, address)) {
        throw TidewellException();
    }
    connection = new ZClientSocket(host, port);
    if (!Accepted(ReadReply(), kPositiveCompletion)) {
        ReleaseConnection();
        TidewellException refused;
        refused.stage = stage;
        std::size_t kept = std::strlen(lastReply);
        if (kept >= sizeof refused.reply) {
            kept = sizeof refused.reply - 1;
        }
        std::memcpy(refused.reply, lastReply, kept);
        refused.reply[kept] = '\0';
        throw refused;
    }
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
    connection->LimitReceive(kReplySizeLimit);
    while (reply[3] == '-') {
        int32_t length = connection->ReceiveLine(reply, kLineSize);
        if (connection->IsClosed()) {
            return 0;
        }
        if (length >= 0 && length < kLineSize) {
            std::memcpy(lastReply, reply, static_cast<std::size_t>(length));
            lastReply[length] = '\0';
        }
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
    stage = step;
    connection->SendLine(line);
    return Accepted(ReadReply(), replyClass);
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
        !Fits(std::snprintf(lines->mailFrom, kLineSize, "MAIL FROM:<%s>", senderAddress)) ||
        !Fits(std::snprintf(lines->rcptTo, kLineSize, "RCPT TO:<%s>", recipient)) ||
        !FormatFrom(*lines, senderName, senderAddress) ||
        !Fits(std::snprintf(lines->to, kLineSize, "To: <%s>", recipient)) ||
        !IsUsableSubject(subject) ||
        !Fits(std::snprintf(lines->subject, kLineSize, "%s%s", kSubjectField, subject)) ||
        !Fits(std::snprintf(lines->date, kLineSize, "Date: %s", date)) ||
        !Fits(std::snprintf(lines->messageId, kLineSize, "Message-ID: <%s>", messageId))) {
        return false;
    }

    if (!SendCommand("HELO", lines->helo, kPositiveCompletion) ||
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

void Tidewell::SendMessageText() {
    // The text is far below 2 GiB: it is sent whenever it passes
    // kMessageSendSize, so it holds at most that and one line more.
    connection->Send(messageText.data(), static_cast<std::int32_t>(messageText.size()));
    messageText.clear();
}

bool Tidewell::EndMessage() {
    if (!inMessage || connection == nullptr) {
        return false;
    }
    stage = "message";
    QueueLine(".");
    SendMessageText();
    if (!Accepted(ReadReply(), kPositiveCompletion)) {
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
    stage = "QUIT";
    connection->SendLine("QUIT");
    bool accepted = Accepted(ReadReply(), kPositiveCompletion);
    ReleaseConnection();
    if (!accepted) {
        throw TidewellException();
    }
}
