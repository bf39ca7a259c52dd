#include "cgi/MultipartBody.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include "textbytes/TextBytes.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t';
}

void SkipWhiteSpace(std::string_view text, size_t& at) {
    while (at < text.size() && IsWhiteSpace(text[at])) {
        ++at;
    }
}

/// One parameter of a header value: `; name=value`, the value a token or a
/// quoted string (without its quotes).
struct Parameter {
    std::string_view name;
    std::string_view value;
};

/// Reads the parameters that follow a header value's first word, from at
/// to the end of text. False when they are not `*(OWS ";" OWS name "="
/// value)`: a quoted string must end, and a name must have its "=". A
/// backslash in a quoted string stands for itself: browsers escape a quote
/// as %22 instead.
bool ReadParameters(std::string_view text, size_t at, std::vector<Parameter>* parameters) {
    for (;;) {
        SkipWhiteSpace(text, at);
        if (at == text.size()) {
            return true;
        }
        if (text[at] != ';') {
            return false;
        }
        ++at;
        SkipWhiteSpace(text, at);
        if (at == text.size()) {
            return true;  // a trailing ";" ends nothing
        }
        const size_t nameStart = at;
        while (at < text.size() && text[at] != '=' && text[at] != ';' && !IsWhiteSpace(text[at])) {
            ++at;
        }
        Parameter parameter{text.substr(nameStart, at - nameStart), {}};
        SkipWhiteSpace(text, at);
        if (parameter.name.empty() || at == text.size() || text[at] != '=') {
            return false;
        }
        ++at;
        SkipWhiteSpace(text, at);
        if (at < text.size() && text[at] == '"') {
            const size_t close = text.find('"', at + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            parameter.value = text.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            const size_t valueStart = at;
            while (at < text.size() && text[at] != ';' && !IsWhiteSpace(text[at])) {
                ++at;
            }
            parameter.value = text.substr(valueStart, at - valueStart);
        }
        parameters->push_back(parameter);
    }
}

/// The first parameter called name (any letter case), or null.
const Parameter* FindParameter(const std::vector<Parameter>& parameters, std::string_view name) {
    for (const Parameter& parameter : parameters) {
        if (EqualNoCase(parameter.name, name)) {
            return &parameter;
        }
    }
    return nullptr;
}

/// Splits a header value into its first word (up to ";" or white space)
/// and its parameters. False when the parameters are malformed.
bool SplitHeaderValue(std::string_view value, std::string_view* word,
                      std::vector<Parameter>* parameters) {
    size_t at = 0;
    SkipWhiteSpace(value, at);
    const size_t start = at;
    while (at < value.size() && value[at] != ';' && !IsWhiteSpace(value[at])) {
        ++at;
    }
    *word = value.substr(start, at - start);
    return ReadParameters(value, at, parameters);
}

/// The boundary of a multipart/form-data content type; empty when it has
/// none that can be used.
std::string_view BoundaryOf(std::string_view contentType) {
    std::string_view type;
    std::vector<Parameter> parameters;
    if (!SplitHeaderValue(contentType, &type, &parameters) ||
        !EqualNoCase(type, "multipart/form-data")) {
        return {};
    }
    const Parameter* boundary = FindParameter(parameters, "boundary");
    if (boundary == nullptr || boundary->value.size() > kMaxMultipartBoundary ||
        boundary->value.find_first_of("\r\n") != std::string_view::npos) {
        return {};
    }
    return boundary->value;
}

/// A name as a browser writes it into Content-Disposition, with %22, %0D
/// and %0A read back as '"', CR and LF; every other byte as it stands.
std::string ReadName(std::string_view written) {
    std::string name;
    name.reserve(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '%' && i + 2 < written.size()) {
            const std::string_view escape = written.substr(i, 3);
            if (EqualNoCase(escape, "%22")) {
                name += '"';
                i += 2;
                continue;
            }
            if (EqualNoCase(escape, "%0D")) {
                name += '\r';
                i += 2;
                continue;
            }
            if (EqualNoCase(escape, "%0A")) {
                name += '\n';
                i += 2;
                continue;
            }
        }
        name += written[i];
    }
    return name;
}

/// What a part's header lines say: whether they hold a Content-Disposition
/// form-data header with a name, that name, and whether it names a file.
struct PartHeader {
    bool named = false;
    bool file = false;
    std::string name;
};

/// Reads a part's header lines (each ended by CR LF; a line that starts
/// with a space or tab continues the one before). False when a line is not
/// a header or the Content-Disposition is malformed.
bool ReadPartHeader(std::string_view lines, PartHeader* header) {
    std::vector<std::string> unfolded;
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find(kCrLf, at);
        if (end == std::string_view::npos) {
            end = lines.size();
        }
        const std::string_view line = lines.substr(at, end - at);
        if (!line.empty() && IsWhiteSpace(line[0]) && !unfolded.empty()) {
            unfolded.back().append(line.data(), line.size());
        } else {
            unfolded.emplace_back(line);
        }
        at = end + kCrLf.size();
    }
    const std::string* disposition = nullptr;
    for (const std::string& line : unfolded) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            return false;
        }
        if (disposition == nullptr &&
            EqualNoCase(std::string_view(line).substr(0, colon), "content-disposition")) {
            disposition = &line;
        }
    }
    if (disposition == nullptr) {
        return true;
    }
    std::string_view type;
    std::vector<Parameter> parameters;
    const std::string_view value =
        std::string_view(*disposition).substr(disposition->find(':') + 1);
    if (!SplitHeaderValue(value, &type, &parameters) || !EqualNoCase(type, "form-data")) {
        return false;
    }
    const Parameter* name = FindParameter(parameters, "name");
    if (name == nullptr) {
        return false;
    }
    header->named = true;
    header->name = ReadName(name->value);
    header->file = FindParameter(parameters, "filename") != nullptr ||
                   FindParameter(parameters, "filename*") != nullptr;
    return true;
}

}  // namespace

bool IsMultipartFormData(const char* contentType) {
    const std::string_view text(contentType);
    size_t at = 0;
    SkipWhiteSpace(text, at);
    size_t end = at;
    while (end < text.size() && text[end] != ';' && !IsWhiteSpace(text[end])) {
        ++end;
    }
    return EqualNoCase(text.substr(at, end - at), "multipart/form-data");
}

bool ReadMultipartFields(const char* contentType, const char* body, size_t length,
                         std::vector<MultipartField>* fields) {
    fields->clear();
    const std::string_view boundary = BoundaryOf(contentType);
    if (boundary.empty()) {
        return false;
    }
    const std::string_view text(body, length);
    // Every delimiter after the first starts a line: CR LF "--" boundary.
    const std::string delimiter = "\r\n--" + std::string(boundary);
    const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
    const auto findDelimiter = [&](size_t from) -> size_t {
        const auto found =
            std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher);
        return found == text.end() ? std::string_view::npos
                                   : static_cast<size_t>(found - text.begin());
    };

    // The first delimiter may open the body itself; before it is preamble.
    size_t at = 0;
    if (text.substr(0, delimiter.size() - 2) == std::string_view(delimiter).substr(2)) {
        at = delimiter.size() - 2;
    } else {
        const size_t found = findDelimiter(0);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + delimiter.size();
    }

    std::vector<MultipartField> read;
    for (;;) {
        // After a delimiter: "--" closes the body; else optional white
        // space and CR LF open the next part.
        if (text.substr(at, 2) == "--") {
            break;  // the rest is epilogue
        }
        SkipWhiteSpace(text, at);
        if (text.substr(at, 2) != kCrLf) {
            return false;
        }
        at += kCrLf.size();
        const size_t next = findDelimiter(at);
        if (next == std::string_view::npos) {
            return false;  // no closing delimiter: the body was cut
        }
        const std::string_view part = text.substr(at, next - at);
        // The header lines end at the first empty line; a part with no
        // header lines at all starts with it.
        size_t headerEnd = 0;
        size_t contentStart = 0;
        if (part.substr(0, 2) == kCrLf) {
            contentStart = 2;
        } else {
            headerEnd = part.find("\r\n\r\n");
            if (headerEnd == std::string_view::npos) {
                return false;
            }
            contentStart = headerEnd + 4;
        }
        PartHeader header;
        if (!ReadPartHeader(part.substr(0, headerEnd), &header) || !header.named) {
            return false;
        }
        if (!header.file) {
            read.push_back(MultipartField{header.name, std::string(part.substr(contentStart))});
        }
        at = next + delimiter.size();
    }
    *fields = std::move(read);
    return true;
}
