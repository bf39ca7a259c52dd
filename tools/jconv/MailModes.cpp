#include "tools/jconv/MailModes.h"

#include <cstring>
#include <string>
#include <vector>

#include "mailtext/BodyEncoding.h"
#include "mailtext/HeaderEncoding.h"

namespace {

// The tool's status for a failure to write or allocate.
constexpr int kExitFailure = 2;

// Takes the line at *position into line, without its LF or CR LF, and
// moves *position past it. Returns false at the end of the input. A zero
// byte ends the text the encoders see, as they take NUL-terminated lines.
bool NextLine(const char* input, std::size_t length, std::size_t* position, std::string& line) {
    if (*position >= length) {
        return false;
    }
    const char* start = input + *position;
    const auto* lineEnd = static_cast<const char*>(std::memchr(start, '\n', length - *position));
    const std::size_t count =
        lineEnd != nullptr ? static_cast<std::size_t>(lineEnd - start) : length - *position;
    line.assign(start, count);
    *position += lineEnd != nullptr ? count + 1 : count;
    if (lineEnd != nullptr && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

// Runs encode over every line of input, with an output area of areaSize(n)
// bytes for a line of n bytes, and writes each result followed by LF.
template <typename Encode, typename AreaSize>
int RunLines(const char* input, std::size_t length, std::FILE* out, Encode encode,
             AreaSize areaSize) {
    std::string line;
    std::vector<char> area;
    std::size_t position = 0;
    try {
        while (NextLine(input, length, &position, line)) {
            area.assign(areaSize(line.size()), '\0');
            encode(line.c_str(), area.data());
            std::fputs(area.data(), out);
            std::fputc('\n', out);
        }
    } catch (const char* failure) {
        std::fprintf(stderr, "porchlight-jconv: %s\n", failure);
        return kExitFailure;
    }
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::fprintf(stderr, "porchlight-jconv: cannot write the output\n");
        return kExitFailure;
    }
    return 0;
}

}  // namespace

int RunMailBody(const char* input, std::size_t length, std::FILE* out) {
    // At most (9n + 7) / 2 bytes and the terminator for n input bytes.
    return RunLines(input, length, out, ConvertBodyLine, [](std::size_t n) { return 5 * n + 4; });
}

int RunMailHeader(const char* input, std::size_t length, std::FILE* out) {
    // At most 33 bytes per input byte with the terminator; 1 for the empty line.
    return RunLines(input, length, out, EncodeHeaderLine,
                    [](std::size_t n) { return n == 0 ? std::size_t{1} : 33 * n; });
}
