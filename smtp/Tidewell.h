#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "smtp/ServerCapabilities.h"
#include "smtp/SessionOptions.h"
#include "smtp/TidewellException.h"
#include "smtp/ZClientSocket.h"

/// The SMTP client (RFC 5321): sends messages one at a time over one
/// connection. Use: the constructor, then for each message BeginMessage, any
/// number of SendBodyLine calls and EndMessage, then Close once, then
/// destruction. Every command and every message line ends in CR LF.
class Tidewell {
  public:
    /// Size of each text field, terminator included: texts of up to 127
    /// bytes are kept; longer ones are refused, never cut, since a cut
    /// address would send mail for someone else.
    static constexpr int kTextSize = 128;

    /// Size of the work area in which each command and header line is built
    /// before encoding, and of the reply buffer.
    static constexpr int kLineSize = 1024;

    /// The most bytes one reply may take, all its lines and line ends
    /// counted. A reply line is at most 512 bytes (RFC 5321, section
    /// 4.5.3.1.5) and a greeting or an answer to a command a few lines, so a
    /// longer reply comes from a broken or hostile server: it fails the
    /// session at once instead of holding the request until the
    /// connection's deadline (an endless "220-" greeting would otherwise
    /// keep a core busy for the whole time limit).
    static constexpr std::int32_t kReplySizeLimit = 64 * 1024;

    /// Connects to host (name or dotted IPv4 address) at port and reads the
    /// greeting. Raises TidewellException before connecting when host,
    /// senderName or senderAddress is longer than 127 bytes, and when the
    /// greeting is not a 2xx reply (the connection is released then).
    /// Raises ZSocketException from the connect unchanged. An empty
    /// senderName writes the From header with the address alone
    /// ("From: <address>"); an ASCII one quoted as it is
    /// ("From: \"name\" <address>"), a '"' or '\' in it as a quoted pair. A Shift_JIS name with a
    /// byte of 0x80 or above is written without quotes, since a reader takes an encoded word inside
    /// a quoted string as the literal text (RFC 2047 section 5). It stands as it is, its Japanese
    /// runs encoded words and its ASCII words between them (as EncodeHeaderLine writes them), when
    /// that reads back as the same name: its ASCII is RFC 5322 atext and single spaces only (no
    /// special such as "(", ")", "<", ">", "@", ",", ";", ":", "\", "\"",
    /// ".", "[", "]", no control byte or 0x7F), with no space at either end,
    /// no ASCII atom right next to a Japanese character and no "=?". Any
    /// other such name goes out all in encoded words, its ASCII and spaces
    /// included (EncodeHeaderLineInWords); a reader drops the white space
    /// between them and gets the name back. Control bytes are dropped, as
    /// everywhere in the header, and so is a lead byte alone at the end of
    /// the name (a name of only that byte writes the address alone).
    Tidewell(const char* host, std::int32_t port, const char* senderName,
             const char* senderAddress);

    /// The same with options. TLS Implicit makes the handshake right after
    /// the connect, before the greeting. When options.NeedsEhlo, the
    /// greeting is followed by EHLO; StartTls then sends STARTTLS, makes
    /// the handshake and sends EHLO again; a user then authenticates with
    /// AUTH PLAIN, or AUTH LOGIN when the server offers only that. Each
    /// failure raises TidewellException with stage and reply telling why
    /// ("TLS": the server does not offer STARTTLS, refuses it, or the
    /// handshake or the certificate fails; "AUTH": AUTH refused, no usable
    /// mechanism, or AUTH would go in clear text to an address other than
    /// loopback; "EHLO": EHLO refused), after QUIT when the dialogue can
    /// still carry it. Nothing is ever sent in clear text after TLS was
    /// asked for and failed. options.envelopeSender, when set, is the path
    /// of MAIL FROM; it is refused like senderAddress when longer than 127
    /// bytes. A host given as an address literal with TLS asked for needs
    /// options.tlsName (SessionOptionsFault).
    Tidewell(const char* host, std::int32_t port, const char* senderName, const char* senderAddress,
             SessionOptions options);

    /// Releases a connection still held (after a refused QUIT, or when Close
    /// was never called) without sending anything.
    ~Tidewell();

    Tidewell(const Tidewell&) = delete;
    Tidewell& operator=(const Tidewell&) = delete;

    /// Sends HELO with this host's name (or the address literal of the
    /// connection's local end when the name is not a fully qualified domain),
    /// MAIL FROM:<senderAddress>, RCPT TO:<recipient> and DATA, then the
    /// header: From (senderName and senderAddress) and Subject in encoded
    /// words, To, Date, Message-ID, MIME-Version, Content-Type, X-Mailer and
    /// the empty line. Returns false, with nothing sent, when a message is
    /// open, subject holds a CR or LF, or a command or header line does not
    /// fit the work area (IsUsableSubject tells beforehand); returns
    /// false at the first refused reply (DATA must be 3xx, the others 2xx),
    /// sending no later command. Returns true with the message open.
    bool BeginMessage(const char* recipient, const char* subject);

    /// Adds one Shift_JIS body line converted to ISO-2022-JP. A line that
    /// begins with "." gets one more "." in front, which the server removes
    /// (RFC 5321, section 4.5.2). Returns false, sending nothing, when no
    /// message is open or IsUsableBodyLine refuses the line. Send failures
    /// show at the next reply.
    ///
    /// The message text (header and body lines) is gathered and goes out in
    /// sends of about kMessageSendSize bytes, the rest with the final "."
    /// of EndMessage: the server answers only the end of the text, so the
    /// lines need not go out one by one.
    bool SendBodyLine(const char* line);

    /// True when subject can be the Subject of BeginMessage: it holds no CR
    /// or LF, and "Subject: " and subject fit the work area with the
    /// terminator.
    static bool IsUsableSubject(const char* subject);

    /// True when SendBodyLine sends line: it holds no CR or LF, fits the work
    /// area with its terminator (at most kLineSize - 1 bytes), and is not
    /// exactly ".", which would end the message.
    static bool IsUsableBodyLine(const char* line);

    /// Ends the message with "." and returns whether the reply is 2xx. On a
    /// refused reply the message stays open, so Close sends "." again.
    /// When the end of the message went out whole and no reply came (the
    /// connection closed, the time limit passed, or the line was no reply),
    /// returns false with outcomeUnknown set: the server may have taken the
    /// message, and only it knows.
    bool EndMessage();

    /// Ends an open message first (its result not looked at), sends QUIT and
    /// releases the connection. Raises TidewellException when the answer to
    /// QUIT is not 2xx, or the connection has been lost; the connection is
    /// released then too.
    void Close();

    /// Sends MAIL FROM with the envelope sender (options.envelopeSender, or
    /// the null path "<>"), RCPT TO:<recipient> and RSET, after HELO when
    /// the session has not greeted yet, and stores the last line of the
    /// replies to MAIL and RCPT (empty when none came). Returns the code of
    /// the reply to RCPT (0 when it was not sent or no reply came). No
    /// message is sent: the server is only asked whether it would take one.
    std::int32_t Probe(const char* recipient, std::string* mailReply, std::string* rcptReply);

    /// What to log about the step that failed: the last reply line, or, when
    /// none came, "no reply within N s after <stage>" when the connection's
    /// time limit ran out, else "the connection closed".
    std::string FailureWords() const;

    /// Reads one reply, of one line or of several ("250-" lines up to a line
    /// whose fourth byte is not "-"), and returns its code: the number at the
    /// start of the last line read. Returns 0 as soon as the connection is
    /// closed, and when the line holds no number. A reply longer than
    /// kReplySizeLimit bytes closes the connection when its next byte would
    /// be taken, and so returns 0.
    std::int32_t ReadReply();

    /// Where the dialogue is: the step whose reply was read last ("greeting",
    /// "EHLO", "TLS", "AUTH", "HELO", "MAIL", "RCPT", "DATA", "message",
    /// "QUIT"). After a
    /// BeginMessage that failed before sending, "message" with lastReply
    /// empty.
    const char* stage;
    /// The last line of the last reply read, without its line end; empty
    /// when the connection closed first.
    char lastReply[kLineSize];

    ZClientSocket* connection;       // owned; created by the constructor, released by Close
    char host[kTextSize];            // SMTP server: host name or dotted IPv4 address
    char senderName[kTextSize];      // display name written in the From header
    char senderAddress[kTextSize];   // From address; envelope sender unless options give one
    char envelopeSender[kTextSize];  // MAIL FROM path
    std::int32_t port;               // server TCP port
    bool inMessage;                  // from a successful BeginMessage until a successful EndMessage
    bool outcomeUnknown = false;     // the last EndMessage sent "." whole and got no reply
    bool greeted;                    // EHLO (or HELO of a probe) done: messages send no HELO
    bool timedOut;                   // the last reply was cut off by the connection's time limit
    int timeLimitSeconds;            // the connection's time limit, for the log's words
    SessionOptions options;
    ServerCapabilities capabilities;  // from the last answer to EHLO

  private:
    /// Connects, makes implicit TLS and reads the greeting (the work of the
    /// constructors).
    void Open();
    /// EHLO, STARTTLS and AUTH as the options ask.
    void Negotiate();
    /// Sends EHLO and notes the capabilities; raises when it is refused.
    void SendEhlo(const char* domain);
    /// Authenticates as options.user; raises on failure.
    void Authenticate();
    /// The TLS handshake on the open connection, checking the server's
    /// certificate for smtptlsname (else the host); refuses at "TLS" when it
    /// fails.
    void HandshakeTls();
    /// Ends the dialogue (QUIT when quit and the connection still carries
    /// it), releases the connection and raises TidewellException for step
    /// with words.
    [[noreturn]] void Refuse(const char* step, const std::string& words, bool quit);
    void Trace(bool sent, const std::string& line) const;
    // Sends line (traced as traced, when given) and reads the reply's code.
    std::int32_t Exchange(const char* step, const char* line, const char* traced = nullptr);

    /// Gathered message text goes out once it reaches this many bytes.
    static constexpr std::size_t kMessageSendSize = 4096;

    void ReleaseConnection();
    // Sends line as the step named step and reads its reply; true when the
    // reply is of replyClass.
    bool SendCommand(const char* step, const char* line, int replyClass);
    /// Adds line and CR LF to the message text; sends it when it is long.
    void QueueLine(const char* line);
    /// Encodes one header line with encoded words and adds it; the bytes
    /// from wordsBegin up to wordsEnd go into encoded words whatever they are.
    void QueueEncodedHeader(const char* line, std::int32_t wordsBegin = 0,
                            std::int32_t wordsEnd = 0);
    /// Sends the gathered message text and empties it; false when the send
    /// failed or the connection was closed.
    bool SendMessageText();

    std::string messageText;        // message lines gathered since the last send
    bool noteCapabilities = false;  // ReadReply notes each line in capabilities
};
