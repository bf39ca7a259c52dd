#include "cgi/ZCgi.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "cgi/MultipartBody.h"
#include "guard/KeyedHash.h"
#include "guard/Sodium.h"
#include "jtext/CodeKind.h"
#include "jtext/FormText.h"
#include "platform/Clock.h"
#include "platform/Memory.h"
#include "platform/StandardStreams.h"
#include "textbytes/TextBytes.h"

namespace {

/// The source a web server gives a CGI program: the process environment and
/// standard input.
class ProcessSource : public ZCgi::Source {
  public:
    const char* GetVariable(const char* name) override { return std::getenv(name); }
    int ReadByte() override { return std::getchar(); }
    BodyRead ReadBody(char* buffer, size_t length, int64_t deadline, size_t* count) override {
        switch (ReadStandardInputBefore(buffer, length, deadline, count)) {
            case TimedInputResult::Read:
                return BodyRead::Bytes;
            case TimedInputResult::End:
                return BodyRead::End;
            case TimedInputResult::TimedOut:
                return BodyRead::TimedOut;
            case TimedInputResult::Failed:
                break;
        }
        return BodyRead::Failed;
    }
};

ProcessSource processSource;

// The white space atoi skips before a number (isspace in the "C" locale).
bool IsAtoiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// Reads a body length the way atoi reads it (leading white space, an
/// optional sign, decimal digits up to the first other byte) but without
/// wrapping: returns 0 unless the number is positive, and UINT64_MAX for a
/// number no 64-bit integer holds.
uint64_t ParseContentLength(const char* text) {
    const char* at = text;
    while (IsAtoiSpace(*at)) {
        ++at;
    }
    bool negative = false;
    if (*at == '+' || *at == '-') {
        negative = *at == '-';
        ++at;
    }
    uint64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        const auto digit = static_cast<uint64_t>(*at - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return negative ? 0 : value;
}

/// The piece a dropped body is read in.
constexpr size_t kDropPieceSize = 64 * 1024;

/// The key of the field index's hash, drawn once per process, when the
/// first index is made, from the system's random source. libsodium, loaded
/// then, ends the process itself when the system has no random source to
/// offer; a program whose libsodium cannot be loaded ends here too
/// (Guard::Sodium), since without the keyed hash a body could choose names
/// that all fall on one run of slots.
const unsigned char* FieldIndexKey() {
    static const std::array<unsigned char, crypto_shorthash_KEYBYTES> key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> drawn{};
        Guard::SecureRandomBytes(drawn.data(), drawn.size());
        return drawn;
    }();
    return key.data();
}

/// Entries kept without an index: a form carries three fields, and a search
/// through a few entries costs less than hashing a name (and drawing the
/// hash key, which takes the process tens of microseconds). A body of many
/// copies of a few names is stored without hashing at all.
constexpr size_t kScannedEntries = 8;

/// Names up to this long are folded for hashing on the stack.
constexpr size_t kShortName = 64;

/// Slots of the first index: more than twice kScannedEntries.
constexpr size_t kFirstIndexSize = 32;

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

ZCgi::Source::BodyRead ZCgi::Source::ReadBody(char* buffer, size_t length, int64_t, size_t* count) {
    *count = 0;
    while (*count < length) {
        const int byte = ReadByte();
        if (byte < 0) {
            return BodyRead::End;
        }
        buffer[(*count)++] = static_cast<char>(byte);
    }
    return BodyRead::Bytes;
}

const char* ZCgi::BodyFaultName(BodyFault fault) {
    switch (fault) {
        case BodyFault::TimedOut:
            return "timeout";
        case BodyFault::TooLarge:
            return "too-large";
        case BodyFault::Failed:
            return "read-failed";
        case BodyFault::None:
            break;
    }
    return "";
}

void ZCgi::ParseBody() {
    // The method is compared byte for byte: "post" is not "POST".
    if (!requestMethod || *requestMethod != "POST" || !contentLength) {
        return;
    }
    const uint64_t announced = ParseContentLength(contentLength->c_str());
    if (announced == 0) {
        return;
    }
    const int64_t deadline = MonotonicMilliseconds() + kBodyTimeLimitMilliseconds;
    if (announced > static_cast<uint64_t>(kMaxContentLength)) {
        DropBody(announced, deadline);
        return;
    }
    const auto length = static_cast<size_t>(announced);
    // Exactly length bytes are read, never more: what follows belongs to
    // no one. The body ends early when the input does; the decoder's bound
    // stays length, the size the request announced.
    std::vector<char> body(length + 1);
    size_t count = 0;
    while (count < length) {
        size_t got = 0;
        const Source::BodyRead read = input->ReadBody(&body[count], length - count, deadline, &got);
        if (read == Source::BodyRead::Bytes || read == Source::BodyRead::End) {
            count += got;
            if (read == Source::BodyRead::End) {
                break;
            }
            continue;
        }
        // Part of a form is no form: a body that did not arrive whole in
        // time gives no field at all.
        bodyFault = read == Source::BodyRead::TimedOut ? BodyFault::TimedOut : BodyFault::Failed;
        return;
    }
    body[count] = '\0';
    if (contentType && IsMultipartFormData(contentType->c_str())) {
        StoreMultipart(body.data(), count, static_cast<uint32_t>(length));
        return;
    }
    SplitAndStore(body.data(), static_cast<uint32_t>(length));
}

void ZCgi::StoreMultipart(const char* body, size_t length, uint32_t bound) {
    std::vector<MultipartField> parts;
    if (!ReadMultipartFields(contentType->c_str(), body, length, &parts)) {
        bodyUnreadable = true;
        return;
    }
    // Each part is stored as the segment "name=content" and decoded as a
    // segment of a URL-encoded body is, without the URL decoding: the code
    // of its text is detected and converted to Shift_JIS, its line ends made
    // CR LF, a text cut at the bound stored as it was cut. An empty content
    // is a removal mark, as "name=" is.
    std::string segment;
    const std::unique_ptr<char[]> decoded(new char[static_cast<size_t>(bound) + 1]);
    for (const MultipartField& part : parts) {
        segment.assign(part.name);
        segment += '=';
        segment += part.value;
        DecodeFormText(segment.c_str(), decoded.get(), bound, CodeSjis, NewlineCrLf, 0);
        Store(decoded.get());
    }
}

void ZCgi::DropBody(uint64_t length, int64_t deadline) {
    bodyFault = BodyFault::TooLarge;
    const std::unique_ptr<char[]> piece(new char[kDropPieceSize]);
    for (uint64_t left = length; left > 0;) {
        size_t got = 0;
        const size_t wanted = left < kDropPieceSize ? static_cast<size_t>(left) : kDropPieceSize;
        if (input->ReadBody(piece.get(), wanted, deadline, &got) != Source::BodyRead::Bytes) {
            return;  // the end, the deadline or a failed read: nothing more to drop
        }
        left -= got;
    }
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
    // The areas hold bound + 1 bytes each; bound is at least the length of
    // text. They are left unset: each use writes what it reads, so memory a
    // short segment does not reach is never touched.
    const size_t areaSize = static_cast<size_t>(bound) + 1;
    const std::unique_ptr<char[]> segment(new char[areaSize]);
    // Two decoded areas in turn: while a segment is decoded, the index slot
    // of the one before it comes in from memory (the index of a body of many
    // names is larger than the caches), and that one is stored only then.
    const std::unique_ptr<char[]> decoded[2] = {std::unique_ptr<char[]>(new char[areaSize]),
                                                std::unique_ptr<char[]>(new char[areaSize])};
    // Room for as many new entries as the text can make: one per segment at
    // most, and each takes a name byte, "=" and "&" at least. Taken once,
    // the entries are not moved as the table grows, and the room they do
    // not fill is never touched; an index made while the text is stored is
    // made that large at once.
    const size_t length = std::strlen(text);
    const size_t segments = static_cast<size_t>(std::count(text, text + length, '&')) + 1;
    const size_t room = fields.size() + std::min(segments, (length + 1) / 3);
    fields.reserve(room);
    // A large body's entries fill megabytes: large pages save thousands of
    // page faults, each as costly as parsing many segments.
    AdviseLargePages(fields.data(), fields.capacity() * sizeof(Field));
    expectedEntries = room;
    PendingField pending{};
    size_t turn = 0;
    const char* const end = text + length;
    const char* at = text;  // spaces before the first segment belong to it
    while (at != end) {
        // The segment runs to the next "&" (CopyToken's rule, with the end
        // of text already known).
        const void* ampersand = std::memchr(at, '&', static_cast<size_t>(end - at));
        const char* stop = ampersand != nullptr ? static_cast<const char*>(ampersand) : end;
        std::memcpy(segment.get(), at, static_cast<size_t>(stop - at));
        segment[static_cast<size_t>(stop - at)] = '\0';
        // The whole segment is decoded before the split at "=", so "%3D"
        // takes part in it. A text cut at the bound is stored as it was cut.
        DecodeFormText(segment.get(), decoded[turn].get(), bound, CodeSjis, NewlineCrLf, 1);
        const PendingField next = Prepare(decoded[turn].get());
        Commit(pending);
        pending = next;
        turn ^= 1;
        at = stop;
        if (at != end) {
            ++at;  // past the "&"
        }
        at = SkipSpaces(at);
    }
    Commit(pending);
    expectedEntries = 0;
}

void ZCgi::ParseCookies() {
    if (!httpCookie) {
        return;
    }
    std::vector<char> segment(httpCookie->size() + 1);
    const char* at = SkipSpaces(httpCookie->c_str());
    while (*at != '\0') {
        at = CopyToken(at, segment.data(), ";");
        // Cookies are kept as they come: no decoding, trailing spaces kept.
        // They go into a table of their own, so that no cookie, whoever set
        // it, can stand in for a field of the form.
        const char* equals = std::strchr(segment.data(), '=');
        if (equals != nullptr && equals != segment.data()) {
            const char* name = segment.data();
            cookies.push_back(Field{std::string(name, static_cast<size_t>(equals - name)),
                                    equals[1] == '\0', std::string(equals + 1)});
        }
        if (*at == ';') {
            ++at;
        }
        at = SkipSpaces(at);
    }
}

void ZCgi::Store(const char* segment) {
    Commit(Prepare(segment));
}

ZCgi::PendingField ZCgi::Prepare(const char* segment) {
    const char* equals = std::strchr(segment, '=');
    if (equals == nullptr || equals == segment) {
        return PendingField{};  // no name
    }
    PendingField pending{segment, static_cast<size_t>(equals - segment), equals + 1, false, 0};
    if (indexSize != 0) {
        pending.hashed = true;
        pending.hash = Hash(pending.name, pending.nameLength);
        __builtin_prefetch(&index[pending.hash & (indexSize - 1)]);
    }
    return pending;
}

void ZCgi::Commit(const PendingField& pending) {
    if (pending.name == nullptr) {
        return;
    }
    Field* field = nullptr;
    if (indexSize == 0) {
        field = Scan(pending.name, pending.nameLength);
        if (field == nullptr && fields.size() < kScannedEntries) {
            fields.push_back(Field{std::string(pending.name, pending.nameLength), false, {}});
            field = &fields.back();
        } else if (field == nullptr) {
            ReserveIndex(std::max(fields.size() + 1, expectedEntries));
        }
    }
    if (field == nullptr) {
        const uint32_t hash =
            pending.hashed ? pending.hash : Hash(pending.name, pending.nameLength);
        size_t slot = FindSlot(pending.name, pending.nameLength, hash);
        if (index[slot].entry == 0) {
            if (2 * (fields.size() + 1) > indexSize) {
                ReserveIndex(fields.size() + 1);
                slot = FindSlot(pending.name, pending.nameLength, hash);
            }
            fields.push_back(Field{std::string(pending.name, pending.nameLength), false, {}});
            // A request holds far fewer than 2^32 fields: the body is at
            // most kMaxContentLength bytes and the cookies live in the
            // environment.
            index[slot] = Slot{static_cast<uint32_t>(fields.size()), hash};
        }
        field = &fields[index[slot].entry - 1];
    }
    // An empty value is a removal mark: it hides the environment as well.
    field->removed = *pending.value == '\0';
    field->value = pending.value;
}

ZCgi::Field* ZCgi::Find(const char* name) {
    const size_t length = std::strlen(name);
    if (indexSize == 0) {
        return Scan(name, length);
    }
    const size_t slot = FindSlot(name, length, Hash(name, length));
    return index[slot].entry == 0 ? nullptr : &fields[index[slot].entry - 1];
}

ZCgi::Field* ZCgi::Scan(const char* name, size_t length) {
    for (Field& field : fields) {
        if (EqualNoCase(field.name, std::string_view(name, length))) {
            return &field;
        }
    }
    return nullptr;
}

uint32_t ZCgi::Hash(const char* name, size_t length) {
    // A short name is folded on the stack, a longer one in foldedName.
    char shortName[kShortName];
    char* folded = shortName;
    if (length > sizeof shortName) {
        foldedName.resize(length);
        folded = &foldedName[0];
    }
    for (size_t i = 0; i < length; ++i) {
        folded[i] = LowerAscii(name[i]);
    }
    unsigned char hash[crypto_shorthash_BYTES];
    Guard::Sodium().shorthash(hash, reinterpret_cast<const unsigned char*>(folded), length,
                              FieldIndexKey());
    uint32_t value;
    std::memcpy(&value, hash, sizeof value);
    return value;
}

size_t ZCgi::FindSlot(const char* name, size_t length, uint32_t hash) const {
    // The slot that holds the entry named like name, or else the free slot
    // where such an entry belongs. A free slot always ends the search: at
    // most half are taken.
    const size_t mask = indexSize - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Slot& at = index[slot];
        if (at.entry == 0) {
            return slot;
        }
        if (at.hash == hash &&
            EqualNoCase(fields[at.entry - 1].name, std::string_view(name, length))) {
            return slot;
        }
    }
}

void ZCgi::ReserveIndex(size_t entries) {
    if (indexSize == 0 && entries <= kScannedEntries) {
        return;  // scanned
    }
    // Doubling keeps the rehashing linear in the entries however they come.
    size_t size = indexSize == 0 ? kFirstIndexSize : indexSize;
    while (size / 2 < entries) {
        size *= 2;
    }
    if (size == indexSize) {
        return;
    }
    std::unique_ptr<Slot[], FreeSlots> grown(static_cast<Slot*>(std::calloc(size, sizeof(Slot))));
    if (!grown) {
        throw std::bad_alloc();
    }
    AdviseLargePages(grown.get(), size * sizeof(Slot));
    const size_t mask = size - 1;
    const auto place = [&grown, mask](const Slot& at) {
        size_t slot = at.hash & mask;
        while (grown[slot].entry != 0) {
            slot = (slot + 1) & mask;
        }
        grown[slot] = at;
    };
    if (indexSize == 0) {
        // The first index: the scanned entries are hashed now.
        for (size_t i = 0; i < fields.size(); ++i) {
            place(Slot{static_cast<uint32_t>(i + 1),
                       Hash(fields[i].name.data(), fields[i].name.size())});
        }
    } else {
        for (size_t i = 0; i < indexSize; ++i) {
            if (index[i].entry != 0) {
                place(index[i]);
            }
        }
    }
    index = std::move(grown);
    indexSize = size;
}

void ZCgi::FreeSlots::operator()(Slot* slots) const {
    std::free(slots);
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
    // One search for the stopping byte, then one copy: a body of many short
    // segments is passed over once.
    const size_t length = std::strcspn(text, delimiters);
    std::memcpy(destination, text, length);
    destination[length] = '\0';
    return text + length;
}

const char* ZCgi::SkipSpaces(const char* text) {
    while (*text == ' ') {
        ++text;
    }
    return text;
}
