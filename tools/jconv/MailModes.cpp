#include "tools/jconv/MailModes.h"

#include <string>
#include <vector>

#include "mailtext/BodyEncoding.h"
#include "mailtext/HeaderEncoding.h"

namespace {

// The tool's status for a failure to read, write or allocate.
constexpr int kExitFailure = 2;

// Reads one line into line, without its LF or CR LF. Returns false at the end
// of the input when no byte of a further line was read. A zero byte ends the
// text the encoders see, as they take NUL-terminated lines.
bool ReadLine(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

// Runs encode over every line of in, with an output area of areaSize(n) bytes
// for a line of n bytes, and writes each result followed by LF.
template <typename Encode, typename AreaSize>
int RunLines(std::FILE* in, std::FILE* out, Encode encode, AreaSize areaSize) {
    std::string line;
    std::vector<char> area;
    try {
        while (ReadLine(in, line)) {
            area.assign(areaSize(line.size()), '\0');
            encode(line.c_str(), area.data());
            std::fputs(area.data(), out);
            std::fputc('\n', out);
        }
    } catch (const char* failure) {
        std::fprintf(stderr, "porchlight-jconv: %s\n", failure);
        return kExitFailure;
    }
    if (std::ferror(in) != 0) {
        std::fprintf(stderr, "porchlight-jconv: cannot read the input\n");
        return kExitFailure;
    }
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::fprintf(stderr, "porchlight-jconv: cannot write the output\n");
        return kExitFailure;
    }
    return 0;
}

}  // namespace

int RunMailBody(std::FILE* in, std::FILE* out) {
    // At most (9n + 7) / 2 bytes and the terminator for n input bytes.
    return RunLines(in, out, ConvertBodyLine, [](std::size_t n) { return 5 * n + 4; });
}

int RunMailHeader(std::FILE* in, std::FILE* out) {
    // At most 33 bytes per input byte with the terminator; 1 for the empty line.
    return RunLines(in, out, EncodeHeaderLine,
                    [](std::size_t n) { return n == 0 ? std::size_t{1} : 33 * n; });
}
