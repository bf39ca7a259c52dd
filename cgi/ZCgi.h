#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// Header kinds of ZCgi::PrintHeader.
enum ZHeaderKind : int32_t {
    HeaderHtmlPage = 0,  // text/html, blank line, optional title line, opening tags
    HeaderHtml = 1,      // text/html, blank line
    HeaderGif = 2,       // image/gif, content length, blank line
    HeaderJpeg = 3,      // image/jpeg, content length, blank line
};

/// The request context of the CGI program: the captured CGI variables, the
/// form fields of the request (the body of a "POST", the query string of a
/// "GET"), looked up by name, and its cookies, kept apart from them; and the
/// HTTP response headers.
///
/// Construct one per request before anything is written to standard output;
/// destroy it last, after all other output.
class ZCgi {
  public:
    /// Where the context reads the request. The default reads the process
    /// environment (getenv) and standard input (getchar), which is what a web
    /// server hands a CGI program.
    class Source {
      public:
        virtual ~Source() = default;
        /// The value of the variable name, or null when it is not set.
        virtual const char* GetVariable(const char* name) = 0;
        /// The next byte of the request body as 0-255, or a negative value at
        /// the end of input.
        virtual int ReadByte() = 0;

        /// How ReadBody ended.
        enum class BodyRead { Bytes, End, TimedOut, Failed };

        /// Reads at most length bytes (above 0) of the body into buffer,
        /// waiting for them no later than deadline (a time of
        /// MonotonicMilliseconds), and sets *count to the bytes read: Bytes
        /// (*count above 0), End (the input ended after *count bytes, maybe
        /// none), TimedOut or Failed (nothing read). The default takes bytes
        /// from ReadByte up to length or the end of input and never runs out
        /// of time.
        virtual BodyRead ReadBody(char* buffer, size_t length, int64_t deadline, size_t* count);
    };

    /// Why the request body was not used. A body that is not used at all
    /// leaves the form without fields: no part of it is ever taken.
    enum class BodyFault {
        None,      ///< read whole, or no body to read
        TimedOut,  ///< not all of it arrived within kBodyTimeLimitMilliseconds
        TooLarge,  ///< CONTENT_LENGTH above kMaxContentLength: read and dropped
        Failed,    ///< the host read failed
    };

    /// One entry of the field table: a name with a value or a removal mark.
    struct Field {
        std::string name;
        bool removed;  // true: a lookup of name finds nothing, not even the environment
        std::string value;
    };

    /// The longest request body read: a CONTENT_LENGTH above this reads no
    /// body. The form carries three short fields; a megabyte leaves ample room
    /// and bounds the body and its two work buffers.
    static constexpr int32_t kMaxContentLength = 1024 * 1024;

    /// The time the whole body may take to arrive, from the start of its
    /// reading. A visitor's browser sends the form's few hundred bytes at
    /// once; a client trickling a body byte by byte would otherwise hold a
    /// web server's worker (and this process) as long as it likes. A body
    /// above kMaxContentLength is read and dropped within the same time, so
    /// that the web server sees its body taken and passes the page on.
    static constexpr int64_t kBodyTimeLimitMilliseconds = 10 * 1000;

    /// Reads the request from the process environment and standard input.
    ZCgi();

    /// Reads the request from source, which must outlive the context (later
    /// GetFormValue calls consult it for names the request does not carry).
    explicit ZCgi(Source& source);

    /// Writes "</body></html>\n" when the last header kind was HeaderHtmlPage;
    /// otherwise writes nothing.
    ~ZCgi();

    ZCgi(const ZCgi&) = delete;
    ZCgi& operator=(const ZCgi&) = delete;

    /// Writes the HTTP response header of kind to standard output and records
    /// kind in headerKind (any value; kinds other than 0-3 write nothing).
    /// A non-null newTitle is kept in the title field, cut to 1023 bytes; for
    /// HeaderHtmlPage it is written as the first body line, before
    /// "<html><body>". length is written as the Content-length of HeaderGif
    /// and HeaderJpeg.
    void PrintHeader(int32_t kind, const char* newTitle, int32_t length);

    /// Looks name up among the request's form fields (ASCII letter case
    /// ignored; a cookie is never one of them: a page of any site that may
    /// set cookies for this host would otherwise fill in the form),
    /// then, when the request has no entry for it, in the environment. A
    /// field with a removal mark is not found. A found text is passed through
    /// DecodeFormText (Shift_JIS, CR LF, no URL decoding) into buffer, which
    /// must hold size + 1 bytes. Returns true when the result is not empty;
    /// when nothing is found, buffer holds an empty text and false is
    /// returned. A negative size returns false and leaves buffer untouched.
    bool GetFormValue(const char* name, char* buffer, int32_t size);

    /// A variable of the request as the web server passed it (an HTTP
    /// request header is HTTP_ and its name), read from the request's source
    /// and never from its fields, so no field can stand in for a header. Null
    /// when it is not set.
    const char* Variable(const char* name) { return input->GetVariable(name); }

    /// Copies text into destination up to, not including, the first NUL or
    /// byte of delimiters, terminates destination and returns the position of
    /// the stopping byte in text. Unbounded: destination must hold the whole
    /// text.
    static const char* CopyToken(const char* text, char* destination, const char* delimiters);

    /// The position of the first byte of text that is not a space (0x20).
    static const char* SkipSpaces(const char* text);

    /// A short name of fault for the log ("timeout", "too-large",
    /// "read-failed"); empty for None.
    static const char* BodyFaultName(BodyFault fault);

    char title[1024];    // last title given to PrintHeader, at most 1023 bytes; empty until then
    int32_t headerKind;  // kind of the last PrintHeader call; -1 until the first

    // The CGI variables as they were when the context was constructed;
    // empty when the variable was not set.
    std::optional<std::string> serverSoftware;    // SERVER_SOFTWARE
    std::optional<std::string> serverName;        // SERVER_NAME
    std::optional<std::string> gatewayInterface;  // GATEWAY_INTERFACE
    std::optional<std::string> serverProtocol;    // SERVER_PROTOCOL
    std::optional<std::string> serverPort;        // SERVER_PORT
    std::optional<std::string> requestMethod;     // REQUEST_METHOD
    std::optional<std::string> pathInfo;          // PATH_INFO
    std::optional<std::string> pathTranslated;    // PATH_TRANSLATED
    std::optional<std::string> scriptName;        // SCRIPT_NAME
    std::optional<std::string> queryString;       // QUERY_STRING
    std::optional<std::string> remoteHost;        // REMOTE_HOST
    std::optional<std::string> remoteAddr;        // REMOTE_ADDR
    std::optional<std::string> authType;          // AUTH_TYPE
    std::optional<std::string> remoteUser;        // REMOTE_USER
    std::optional<std::string> remoteIdent;       // REMOTE_IDENT
    std::optional<std::string> contentType;       // CONTENT_TYPE
    std::optional<std::string> contentLength;     // CONTENT_LENGTH
    std::optional<std::string> httpAccept;        // HTTP_ACCEPT
    std::optional<std::string> httpUserAgent;     // HTTP_USER_AGENT
    std::optional<std::string> httpCookie;        // HTTP_COOKIE

    // The request's form fields, one entry per name in the order the names
    // first appeared; an entry keeps the spelling its name first had. Filled
    // by the constructor alone (an index into it is kept beside it), so
    // users only read it.
    std::vector<Field> fields;

    // True when the request's body could not be read: a multipart/form-data
    // body that is malformed (MultipartBody.h). None of its fields is stored.
    bool bodyUnreadable = false;

    // The request's cookies, each "name=value" segment of HTTP_COOKIE in the
    // order it came, undecoded (an empty value as a removal mark); a name
    // may appear more than once, and the last one is the browser's latest.
    // Never consulted by GetFormValue.
    std::vector<Field> cookies;

    // Why the body of a "POST" was not used; None when it was, or when the
    // request had none. When it is not None, fields holds nothing of it.
    BodyFault bodyFault = BodyFault::None;

  private:
    void Capture();
    void ParseBody();
    void DropBody(uint64_t length, int64_t deadline);
    void ParseQuery();
    void ParseCookies();
    void SplitAndStore(const char* text, uint32_t bound);
    void StoreMultipart(const char* body, size_t length, uint32_t bound);
    /// A segment split at its first "=", its name hashed, not yet stored.
    struct PendingField {
        const char* name;  // null: a segment without a name, which changes nothing
        size_t nameLength;
        const char* value;  // NUL-terminated
        bool hashed;        // hash holds the name's hash (an index existed)
        uint32_t hash;
    };

    void Store(const char* segment);
    PendingField Prepare(const char* segment);
    void Commit(const PendingField& pending);
    Field* Find(const char* name);
    Field* Scan(const char* name, size_t length);
    uint32_t Hash(const char* name, size_t length);
    size_t FindSlot(const char* name, size_t length, uint32_t hash) const;
    void ReserveIndex(size_t entries);

    Source* input;  // not owned; variables and body

    /// One slot of the index: the position of an entry of fields plus one
    /// (0: the slot is free) and 32 bits of the hash of its folded name.
    struct Slot {
        uint32_t entry;
        uint32_t hash;
    };

    struct FreeSlots {
        void operator()(Slot* slots) const;
    };

    // The index of fields by name: open addressing with linear probing, a
    // power of two of slots, at most half of them taken, so storing or
    // looking up a field costs the length of its name however many fields
    // the request carries. A table of a few entries has no index and is
    // searched from the front, until it grows beyond them. Names are hashed
    // with their ASCII letters in lower case, by SipHash under a key drawn
    // at random once per process: no request can choose names that all fall
    // on one run of slots and make each store a long search. The slots come
    // zeroed from calloc, so room reserved for a body's fields costs memory
    // only where entries land.
    std::unique_ptr<Slot[], FreeSlots> index;
    size_t indexSize = 0;        // slots in index
    size_t expectedEntries = 0;  // while a text is stored: the most entries it can make
    std::string foldedName;      // work area of Hash for a long name: A-Z made a-z
};
