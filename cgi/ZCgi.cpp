#include "cgi/ZCgi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jtext/CodeKind.h"
#include "jtext/FormText.h"

namespace {

/// The source a web server gives a CGI program: the process environment and
/// standard input.
class ProcessSource : public ZCgi::Source {
  public:
    const char* GetVariable(const char* name) override { return std::getenv(name); }
    int ReadByte() override { return std::getchar(); }
};

ProcessSource processSource;

// The white space atoi skips before a number (isspace in the "C" locale).
bool IsAtoiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// Reads a body length the way atoi reads it (leading white space, an
/// optional sign, decimal digits up to the first other byte) but bounded:
/// returns 0 unless the number is positive, fits a 32-bit signed integer and
/// is at most ZCgi::kMaxContentLength.
int32_t ParseContentLength(const char* text) {
    const char* at = text;
    while (IsAtoiSpace(*at)) {
        ++at;
    }
    bool negative = false;
    if (*at == '+' || *at == '-') {
        negative = *at == '-';
        ++at;
    }
    int64_t value = 0;
    bool tooLarge = false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (!tooLarge) {
            value = value * 10 + (*at - '0');
            tooLarge = value > INT32_MAX;
        }
    }
    if (negative || tooLarge || value <= 0 || value > ZCgi::kMaxContentLength) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
    const size_t length = std::strlen(b);
    if (a.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

ZCgi::ZCgi() : ZCgi(processSource) {}

ZCgi::ZCgi(Source& source) : title{}, headerKind(-1), input(&source) {
    Capture();
    ParseBody();
    ParseQuery();
    ParseCookies();
}

ZCgi::~ZCgi() {
    if (headerKind == HeaderHtmlPage) {
        std::printf("</body></html>\n");
    }
}

void ZCgi::Capture() {
    struct Variable {
        const char* name;
        std::optional<std::string> ZCgi::*field;
    };
    static const Variable kVariables[] = {
        {"SERVER_SOFTWARE", &ZCgi::serverSoftware},
        {"SERVER_NAME", &ZCgi::serverName},
        {"GATEWAY_INTERFACE", &ZCgi::gatewayInterface},
        {"SERVER_PROTOCOL", &ZCgi::serverProtocol},
        {"SERVER_PORT", &ZCgi::serverPort},
        {"REQUEST_METHOD", &ZCgi::requestMethod},
        {"PATH_INFO", &ZCgi::pathInfo},
        {"PATH_TRANSLATED", &ZCgi::pathTranslated},
        {"SCRIPT_NAME", &ZCgi::scriptName},
        {"QUERY_STRING", &ZCgi::queryString},
        {"REMOTE_HOST", &ZCgi::remoteHost},
        {"REMOTE_ADDR", &ZCgi::remoteAddr},
        {"AUTH_TYPE", &ZCgi::authType},
        {"REMOTE_USER", &ZCgi::remoteUser},
        {"REMOTE_IDENT", &ZCgi::remoteIdent},
        {"CONTENT_TYPE", &ZCgi::contentType},
        {"CONTENT_LENGTH", &ZCgi::contentLength},
        {"HTTP_ACCEPT", &ZCgi::httpAccept},
        {"HTTP_USER_AGENT", &ZCgi::httpUserAgent},
        {"HTTP_COOKIE", &ZCgi::httpCookie},
    };
    for (const Variable& variable : kVariables) {
        const char* value = input->GetVariable(variable.name);
        if (value != nullptr) {
            this->*variable.field = std::string(value);
        }
    }
}

void ZCgi::ParseBody() {
    // The method is compared byte for byte: "post" is not "POST".
    if (!requestMethod || *requestMethod != "POST" || !contentLength) {
        return;
    }
    const int32_t length = ParseContentLength(contentLength->c_str());
    if (length <= 0) {
        return;
    }
    // Exactly length bytes are read, never more: what follows belongs to
    // no one. The body ends early when the input does; the decoder's bound
    // stays length, the size the request announced.
    std::vector<char> body(static_cast<size_t>(length) + 1);
    size_t count = 0;
    while (count < static_cast<size_t>(length)) {
        const int byte = input->ReadByte();
        if (byte < 0) {
            break;
        }
        body[count++] = static_cast<char>(byte);
    }
    body[count] = '\0';
    SplitAndStore(body.data(), static_cast<uint32_t>(length));
}

void ZCgi::ParseQuery() {
    if (!requestMethod || *requestMethod != "GET" || !queryString) {
        return;
    }
    if (queryString->size() >= UINT32_MAX) {
        return;  // the decoder counts in 32 bits
    }
    SplitAndStore(queryString->c_str(), static_cast<uint32_t>(queryString->size()));
}

void ZCgi::SplitAndStore(const char* text, uint32_t bound) {
    // Both buffers hold bound + 1 bytes; bound is at least the length of text.
    std::vector<char> segment(static_cast<size_t>(bound) + 1);
    std::vector<char> decoded(static_cast<size_t>(bound) + 1);
    const char* at = text;  // spaces before the first segment belong to it
    while (*at != '\0') {
        at = CopyToken(at, segment.data(), "&");
        // The whole segment is decoded before the split at "=", so "%3D"
        // takes part in it. A text cut at the bound is stored as it was cut.
        DecodeFormText(segment.data(), decoded.data(), bound, CodeSjis, NewlineCrLf, 1);
        Store(decoded.data());
        if (*at == '&') {
            ++at;
        }
        at = SkipSpaces(at);
    }
}

void ZCgi::ParseCookies() {
    if (!httpCookie) {
        return;
    }
    std::vector<char> segment(httpCookie->size() + 1);
    const char* at = SkipSpaces(httpCookie->c_str());
    while (*at != '\0') {
        at = CopyToken(at, segment.data(), ";");
        // Cookies are stored as they come: no decoding, trailing spaces kept.
        if (std::strchr(segment.data(), '=') != nullptr) {
            Store(segment.data());
        }
        if (*at == ';') {
            ++at;
        }
        at = SkipSpaces(at);
    }
}

void ZCgi::Store(const char* segment) {
    const char* equals = std::strchr(segment, '=');
    if (equals == nullptr || equals == segment) {
        return;  // no name
    }
    const std::string name(segment, static_cast<size_t>(equals - segment));
    const char* value = equals + 1;
    Field* field = Find(name.c_str());
    if (field == nullptr) {
        fields.push_back(Field{name, false, std::string()});
        field = &fields.back();
    }
    // An empty value is a removal mark: it hides the environment as well.
    field->removed = *value == '\0';
    field->value = value;
}

ZCgi::Field* ZCgi::Find(const char* name) {
    for (Field& field : fields) {
        if (EqualsIgnoringAsciiCase(field.name, name)) {
            return &field;
        }
    }
    return nullptr;
}

bool ZCgi::GetFormValue(const char* name, char* buffer, int32_t size) {
    if (size < 0) {
        return false;  // buffer holds no byte
    }
    const char* found = nullptr;
    if (const Field* field = Find(name)) {
        if (!field->removed) {
            found = field->value.c_str();
        }
    } else {
        found = input->GetVariable(name);
    }
    if (found == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    // Form fields were URL-decoded when stored; cookies never are.
    DecodeFormText(found, buffer, static_cast<uint32_t>(size), CodeSjis, NewlineCrLf, 0);
    return buffer[0] != '\0';
}

void ZCgi::PrintHeader(int32_t kind, const char* newTitle, int32_t length) {
    headerKind = kind;
    if (newTitle != nullptr) {
        std::strncpy(title, newTitle, sizeof title - 1);
        title[sizeof title - 1] = '\0';
    }
    switch (kind) {
        case HeaderHtmlPage:
            std::printf("Content-type: text/html\n");
            std::printf("\n");
            if (newTitle != nullptr) {
                std::printf("%s\n", title);
            }
            std::printf("<html><body>\n");
            break;
        case HeaderHtml:
            std::printf("Content-type: text/html\n");
            std::printf("\n");
            break;
        case HeaderGif:
            std::printf("Content-type: image/gif\n");
            std::printf("Content-length: %d\n", length);
            std::printf("\n");
            break;
        case HeaderJpeg:
            std::printf("Content-type: image/jpeg\n");
            std::printf("Content-length: %d\n", length);
            std::printf("\n");
            break;
        default:
            break;  // unknown kinds write nothing
    }
}

const char* ZCgi::CopyToken(const char* text, char* destination, const char* delimiters) {
    const char* at = text;
    while (*at != '\0' && std::strchr(delimiters, *at) == nullptr) {
        *destination++ = *at++;
    }
    *destination = '\0';
    return at;
}

const char* ZCgi::SkipSpaces(const char* text) {
    while (*text == ' ') {
        ++text;
    }
    return text;
}
