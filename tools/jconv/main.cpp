// porchlight-jconv: the administrator's Japanese code tool. Guesses a text's
// code, converts it between Shift_JIS, EUC-JP and JIS, shows what the form
// decoder makes of a request body and shows the mail forms of a line.
//
// Standard input is read whole (binary) before anything is written; a text
// ends at its first NUL byte, as everywhere in the system, and what is written
// of a converted text is that text up to its terminating NUL.
//
// Exit status: 0 done; 1 --form cut its output at the size limit, or --to met
// something its conversion does not carry, UTF-8 text among it (named in one
// warning line); 2
// usage error, input over the limit, or a read or write failure.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jtext/CarriedText.h"
#include "jtext/CodeDetection.h"
#include "jtext/CodeKind.h"
#include "jtext/FormText.h"
#include "jtext/JisEucConversion.h"
#include "jtext/SjisConversion.h"
#include "jtext/Utf8Text.h"
#include "platform/StandardStreams.h"
#include "tools/jconv/MailModes.h"

namespace {

/// Largest input accepted, in bytes. The whole input is held in memory with a
/// destination of up to three times its size beside it (JIS, --form), so the
/// bound keeps the tool's memory within a few hundred megabytes; page files
/// and request bodies are far smaller.
constexpr size_t kMaxInputBytes = size_t{64} * 1024 * 1024;

constexpr int kExitOk = 0;
constexpr int kExitCut = 1;
// As iconv(1) for input it cannot convert; the output is still written whole.
constexpr int kExitUncarried = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: porchlight-jconv MODE [OPTIONS] < input > output\n"
    "\n"
    "Reads standard input (at most 64 MiB; a text ends at its first NUL byte)\n"
    "and writes standard output.\n"
    "\n"
    "modes:\n"
    "  --guess                 print the code of the input: ascii, jis, euc or sjis,\n"
    "                          or utf-8 for well-formed UTF-8 beyond ASCII (which\n"
    "                          the program itself reads as one of the others)\n"
    "  --to sjis|euc|jis       convert the input to that code\n"
    "  --lines                 with --guess or --to: take each line (ended by LF,\n"
    "                          CR LF or CR) as a text of its own, in order; --guess\n"
    "                          prints one word per line, --to writes each converted\n"
    "                          line followed by LF\n"
    "  --form                  decode the input as form text (URL decoding, line by\n"
    "                          line conversion); exit status 1 when the output was\n"
    "                          cut at the size limit\n"
    "      --to sjis|euc|jis   target code (default sjis)\n"
    "      --newline cr|crlf|lf  line end written (default crlf)\n"
    "      --raw               no URL decoding\n"
    "      --size N            output limit in bytes (default 3 * input length + 4)\n"
    "  --mail-body             write each line as an ISO-2022-JP mail body line\n"
    "  --mail-header           write each line as an encoded-word header line\n"
    "  --help                  print this text\n"
    "  --version               print the version\n"
    "\n"
    "exit status: 0 done; 1 form output cut, or --to met what its conversion does not\n"
    "carry (UTF-8, half-width katakana, JIS X 0212, other escape sequences, invalid bytes:\n"
    "the output is written all the same, and a warning names the first place);\n"
    "2 usage error or input refused\n";

enum class Mode { None, Guess, To, Form, MailBody, MailHeader };

/// What the command line asked for. Codes and styles are the values the jtext
/// functions take.
struct Options {
    Mode mode = Mode::None;
    bool lines = false;
    bool haveTarget = false;
    ZCodeKind target = CodeSjis;
    bool haveNewline = false;
    ZNewlineStyle newline = NewlineCrLf;
    bool raw = false;
    bool haveSize = false;
    uint32_t size = 0;
    bool help = false;
    bool version = false;
};

int UsageError(const char* message, const char* argument) {
    if (argument != nullptr) {
        std::fprintf(stderr, "porchlight-jconv: %s: %s\n", message, argument);
    } else {
        std::fprintf(stderr, "porchlight-jconv: %s\n", message);
    }
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

bool ParseCode(const char* text, ZCodeKind& code) {
    if (std::strcmp(text, "sjis") == 0) {
        code = CodeSjis;
    } else if (std::strcmp(text, "euc") == 0) {
        code = CodeEuc;
    } else if (std::strcmp(text, "jis") == 0) {
        code = CodeJis;
    } else {
        return false;
    }
    return true;
}

bool ParseNewline(const char* text, ZNewlineStyle& style) {
    if (std::strcmp(text, "cr") == 0) {
        style = NewlineCr;
    } else if (std::strcmp(text, "crlf") == 0) {
        style = NewlineCrLf;
    } else if (std::strcmp(text, "lf") == 0) {
        style = NewlineLf;
    } else {
        return false;
    }
    return true;
}

/// A decimal count 0..4294967295, digits only.
bool ParseSize(const char* text, uint32_t& size) {
    if (*text == '\0') {
        return false;
    }
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) {
            return false;
        }
    }
    size = static_cast<uint32_t>(value);
    return true;
}

bool SetMode(Options& options, Mode mode) {
    if (options.mode != Mode::None && options.mode != mode) {
        return false;
    }
    options.mode = mode;
    return true;
}

/// Parses argv into options. Returns kExitOk, or the exit status of a usage
/// error after printing it.
int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--help") == 0) {
            options.help = true;
            return kExitOk;
        } else if (std::strcmp(arg, "--version") == 0) {
            options.version = true;
            return kExitOk;
        } else if (std::strcmp(arg, "--guess") == 0) {
            if (!SetMode(options, Mode::Guess)) {
                return UsageError("only one mode may be given", arg);
            }
        } else if (std::strcmp(arg, "--form") == 0) {
            if (!SetMode(options, Mode::Form)) {
                return UsageError("only one mode may be given", arg);
            }
        } else if (std::strcmp(arg, "--mail-body") == 0) {
            if (!SetMode(options, Mode::MailBody)) {
                return UsageError("only one mode may be given", arg);
            }
        } else if (std::strcmp(arg, "--mail-header") == 0) {
            if (!SetMode(options, Mode::MailHeader)) {
                return UsageError("only one mode may be given", arg);
            }
        } else if (std::strcmp(arg, "--lines") == 0) {
            options.lines = true;
        } else if (std::strcmp(arg, "--raw") == 0) {
            options.raw = true;
        } else if (std::strcmp(arg, "--to") == 0) {
            if (value == nullptr) {
                return UsageError("missing argument of", arg);
            }
            if (!ParseCode(value, options.target)) {
                return UsageError("--to takes sjis, euc or jis, not", value);
            }
            options.haveTarget = true;
            ++i;
        } else if (std::strcmp(arg, "--newline") == 0) {
            if (value == nullptr) {
                return UsageError("missing argument of", arg);
            }
            if (!ParseNewline(value, options.newline)) {
                return UsageError("--newline takes cr, crlf or lf, not", value);
            }
            options.haveNewline = true;
            ++i;
        } else if (std::strcmp(arg, "--size") == 0) {
            if (value == nullptr) {
                return UsageError("missing argument of", arg);
            }
            if (!ParseSize(value, options.size)) {
                return UsageError("--size takes a byte count 0-4294967295, not", value);
            }
            options.haveSize = true;
            ++i;
        } else {
            return UsageError("unknown option", arg);
        }
    }

    // --to alone is the conversion mode; beside --form it names the target.
    if (options.mode == Mode::None && options.haveTarget) {
        options.mode = Mode::To;
    }
    if (options.mode == Mode::Guess && options.haveTarget) {
        return UsageError("--guess and --to exclude each other", nullptr);
    }
    if (options.mode == Mode::None) {
        return UsageError("no mode given", nullptr);
    }
    if (options.lines && options.mode != Mode::Guess && options.mode != Mode::To) {
        return UsageError("--lines goes with --guess or --to only", nullptr);
    }
    if (options.mode != Mode::Form && (options.haveNewline || options.raw || options.haveSize)) {
        return UsageError("--newline, --raw and --size go with --form only", nullptr);
    }
    if ((options.mode == Mode::MailBody || options.mode == Mode::MailHeader) &&
        (options.haveTarget || options.lines)) {
        return UsageError("the mail modes take no other option", nullptr);
    }
    return kExitOk;
}

/// The whole of standard input, NUL-terminated one byte past its length.
/// The area may be written up to its terminator (--lines ends each line in
/// place).
struct Input {
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { ReleaseHostArea(area); }

    char* bytes() const { return area.bytes; }

    HostArea area;
    size_t length = 0;
};

/// A destination area for converted text, given back when it goes.
struct Output {
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { ReleaseHostArea(area); }

    HostArea area;
};

/// Reads all of standard input into input. Returns kExitOk, or kExitUsage
/// after a message when the input is over kMaxInputBytes or cannot be read.
int ReadInput(Input& input) {
    switch (ReadWholeStandardInput(kMaxInputBytes, input.area, &input.length)) {
        case StandardInputResult::Read:
            return kExitOk;
        case StandardInputResult::TooLong:
            std::fprintf(stderr,
                         "porchlight-jconv: input refused: more than %zu bytes (64 MiB); "
                         "nothing was converted\n",
                         kMaxInputBytes);
            return kExitUsage;
        case StandardInputResult::NoMemory:
            std::fputs("porchlight-jconv: cannot allocate the input area\n", stderr);
            return kExitUsage;
        case StandardInputResult::ReadFailed:
            break;
    }
    std::fputs("porchlight-jconv: cannot read standard input\n", stderr);
    return kExitUsage;
}

/// Writes through stdout's buffer; for output made of many small pieces.
bool WriteBytes(const char* bytes, size_t count) {
    return std::fwrite(bytes, 1, count, stdout) == count;
}

/// Writes a whole result straight to standard output, in as few host writes
/// as it takes; says so on standard error when that fails. Nothing has gone
/// through stdout's buffer before in the modes that use it.
bool WriteWhole(const char* bytes, size_t count) {
    if (WriteStandardOutput(bytes, count)) {
        return true;
    }
    std::fputs("porchlight-jconv: cannot write standard output\n", stderr);
    return false;
}

const char* CodeWord(ZCodeKind code) {
    switch (code) {
        case CodeAscii:
            return "ascii";
        case CodeJis:
            return "jis";
        case CodeEuc:
            return "euc";
        case CodeSjis:
            return "sjis";
        case CodeUndecided:
            break;
    }
    return "undecided";
}

/// Converts one NUL-terminated text with the conversion for target into
/// destination, which offers DestinationSize(target, strlen(text)) bytes.
/// Returns the code the detection decided for the text.
ZCodeKind ConvertText(const char* text, ZCodeKind target, char* destination) {
    const ZCodeKind code = DetectCode(text);
    ConvertDetected(text, code, target, destination);
    return code;
}

const char* CodeName(ZCodeKind code) {
    switch (code) {
        case CodeSjis:
            return "Shift_JIS";
        case CodeEuc:
            return "EUC-JP";
        default:
            return "JIS";
    }
}

/// The first place of the input that --to did not carry: the line (from 1),
/// the line's text and the offset in it (from 0), the source code.
struct UncarriedPlace {
    ZUncarried found;
    bool utf8 = false;  // the text is UTF-8; found.offset is its first non-ASCII byte
    size_t line = 0;
    const char* lineText = nullptr;
    ZCodeKind code = CodeAscii;
};

/// Appends one byte of an escape sequence as it reads: a letter or sign as
/// itself, anything else as 0xNN.
void AppendEscapeByte(char* words, size_t size, uint8_t b) {
    const size_t used = std::strlen(words);
    if (b >= 0x21 && b <= 0x7E) {
        std::snprintf(words + used, size - used, " %c", b);
    } else {
        std::snprintf(words + used, size - used, " 0x%02X", b);
    }
}

/// Prints the warning for place on standard error, in one line:
///   porchlight-jconv: line L, byte B: WHAT; output may differ from the input
void WarnUncarried(const UncarriedPlace& place, ZCodeKind target) {
    const auto* at = reinterpret_cast<const uint8_t*>(place.lineText) + place.found.offset;
    char what[160];
    switch (place.utf8 ? UncarriedNothing : place.found.kind) {
        case UncarriedNothing:  // UTF-8 text: what was found is its first non-ASCII byte
            std::snprintf(what, sizeof what, "text in UTF-8 is not carried into %s",
                          CodeName(target));
            break;
        case UncarriedHalfWidthKatakana:
            std::snprintf(what, sizeof what, "half-width katakana is not carried into %s",
                          CodeName(target));
            break;
        case UncarriedJisX0212:
            std::snprintf(what, sizeof what, "JIS X 0212 is not carried into %s", CodeName(target));
            break;
        case UncarriedEscape: {
            // ESC and the bytes ParseEscape takes with it (ESC $ ( and the
            // byte after it shown whole), up to the end of the text.
            char sequence[40] = "ESC";
            const size_t shown = at[1] == '$' && at[2] == '('     ? 3
                                 : (at[1] == '$' || at[1] == '(') ? 2
                                                                  : 1;
            for (size_t i = 1; i <= shown && at[i] != 0; ++i) {
                AppendEscapeByte(sequence, sizeof sequence, at[i]);
            }
            std::snprintf(what, sizeof what, "escape sequence %s is not carried into %s", sequence,
                          CodeName(target));
            break;
        }
        case UncarriedUnrecognisedByte:
            std::snprintf(what, sizeof what,
                          "byte 0x%02X is not ASCII and the text's code was not recognised", *at);
            break;
        default:
            std::snprintf(what, sizeof what, "byte 0x%02X does not start a valid %s character", *at,
                          CodeName(place.code));
            break;
    }
    std::fprintf(stderr,
                 "porchlight-jconv: line %zu, byte %zu: %s; output may differ from the input\n",
                 place.line, place.found.offset, what);
}

/// Turns an offset into the whole text into its line (from 1) and the offset
/// from that line's start; lines end as ForEachLine ends them.
void PlaceInLines(const char* text, UncarriedPlace& place) {
    size_t line = 1;
    size_t start = 0;
    for (size_t i = 0; i < place.found.offset; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n')) {
            ++line;
            start = i + 1;
        }
    }
    place.line = line;
    place.lineText = text + start;
    place.found.offset -= start;
}

/// Destination bytes, terminator included, for a text of length bytes:
/// to JIS three times the length plus the growth bound, else the length.
size_t DestinationSize(ZCodeKind target, size_t length) {
    if (target == CodeJis) {
        return 3 * length + kJisGrowthBound + 1;
    }
    return length + 1;
}

/// Calls visit(text, length) for each line of the NUL-terminated text, in
/// order. A line ends at LF, CR LF or CR; the line end is replaced by a NUL
/// in place so that each line is a text of its own. A line end at the very
/// end of the text is not followed by an empty line.
template <typename Visit>
bool ForEachLine(char* text, size_t length, Visit visit) {
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != '\n' && text[end] != '\r') {
            ++end;
        }
        size_t next = end + 1;
        if (end < length && text[end] == '\r' && next < length && text[next] == '\n') {
            ++next;
        }
        text[end] = '\0';
        if (!visit(text + start, end - start)) {
            return false;
        }
        start = next;
    }
    return true;
}

/// The word --guess prints for a text: "utf-8" for well-formed UTF-8 that
/// holds non-ASCII, else the code the detection decides. The detection runs
/// either way, so a UTF-8 line passes its decision on as it does in the
/// program.
const char* GuessWord(const char* text, size_t length) {
    const ZCodeKind code = DetectCode(text);
    return IsNonAsciiUtf8(text, length) ? "utf-8" : CodeWord(code);
}

/// For a UTF-8 text (IsNonAsciiUtf8): the offset of its first non-ASCII
/// byte, found as the first place --to does not carry.
ZUncarried FirstNonAscii(const char* text, size_t length) {
    ZUncarried found;
    found.kind = UncarriedUnrecognisedByte;
    while (found.offset < length && static_cast<unsigned char>(text[found.offset]) < 0x80) {
        ++found.offset;
    }
    return found;
}

/// Sets place's utf8 and found for length bytes of text converted from
/// code: the first non-ASCII byte of UTF-8 text, else the first thing the
/// conversion into target does not carry.
void FindFirstUncarried(const char* text, size_t length, ZCodeKind code, ZCodeKind target,
                        UncarriedPlace* place) {
    place->utf8 = IsNonAsciiUtf8(text, length);
    place->found =
        place->utf8 ? FirstNonAscii(text, length) : FindUncarried(text, length, code, target);
}

int RunGuess(Input& input, bool lines) {
    const size_t length = std::strlen(input.bytes());
    bool written = true;
    if (!lines) {
        written = std::fprintf(stdout, "%s\n", GuessWord(input.bytes(), length)) > 0;
    } else {
        written = ForEachLine(input.bytes(), length, [](const char* text, size_t textLength) {
            return std::fprintf(stdout, "%s\n", GuessWord(text, textLength)) > 0;
        });
    }
    return written ? kExitOk : kExitUsage;
}

int RunTo(Input& input, ZCodeKind target, bool lines) {
    const size_t length = std::strlen(input.bytes());
    // One destination for the whole text serves every line of it as well.
    Output destination;
    if (!TakeHostArea(DestinationSize(target, length), destination.area)) {
        std::fputs("porchlight-jconv: cannot allocate the output area\n", stderr);
        return kExitUsage;
    }
    char* out = destination.area.bytes;
    UncarriedPlace first;
    bool written = true;
    if (!lines) {
        first.code = ConvertText(input.bytes(), target, out);
        written = WriteWhole(out, std::strlen(out));
        FindFirstUncarried(input.bytes(), length, first.code, target, &first);
        if (first.found.kind != UncarriedNothing) {
            PlaceInLines(input.bytes(), first);
        }
    } else {
        size_t line = 0;
        written = ForEachLine(input.bytes(), length, [&](const char* text, size_t textLength) {
            const ZCodeKind code = ConvertText(text, target, out);
            ++line;
            if (first.found.kind == UncarriedNothing) {
                FindFirstUncarried(text, textLength, code, target, &first);
                first.line = line;
                first.lineText = text;
                first.code = code;
            }
            return WriteBytes(out, std::strlen(out)) && std::fputc('\n', stdout) != EOF;
        });
    }
    if (!written) {
        return kExitUsage;
    }
    if (first.found.kind != UncarriedNothing) {
        // After the output, so that the warning is the last thing shown.
        if (std::fflush(stdout) != 0) {
            std::fputs("porchlight-jconv: cannot write standard output\n", stderr);
            return kExitUsage;
        }
        WarnUncarried(first, target);
        return kExitUncarried;
    }
    return kExitOk;
}

int RunForm(Input& input, const Options& options) {
    const size_t length = std::strlen(input.bytes());
    // kMaxInputBytes keeps 3 * length + 4 well inside 32 bits.
    const uint32_t size = options.haveSize ? options.size : static_cast<uint32_t>(3 * length + 4);
    // DecodeFormText writes at most size text bytes and a NUL.
    Output destination;
    if (!TakeHostArea(size_t{size} + 1, destination.area)) {
        std::fputs("porchlight-jconv: cannot allocate the output area\n", stderr);
        return kExitUsage;
    }
    char* out = destination.area.bytes;
    const bool whole = DecodeFormText(input.bytes(), out, size, options.target, options.newline,
                                      options.raw ? uint8_t{0} : uint8_t{1});
    if (!WriteWhole(out, std::strlen(out))) {
        return kExitUsage;
    }
    return whole ? kExitOk : kExitCut;
}

/// The mail modes take the input that was read (and checked against the
/// limit), all of it: a NUL ends only the text of its line there.
int RunMail(const Input& input, Mode mode) {
    return mode == Mode::MailBody ? RunMailBody(input.bytes(), input.length, stdout)
                                  : RunMailHeader(input.bytes(), input.length, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed != kExitOk) {
        return parsed;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitUsage;
    }
    if (options.version) {
        std::printf("porchlight-jconv %s\n", PORCHLIGHT_VERSION);
        return std::fflush(stdout) == 0 ? kExitOk : kExitUsage;
    }

    Input input;
    const int read = ReadInput(input);
    if (read != kExitOk) {
        return read;
    }

    int status = kExitOk;
    switch (options.mode) {
        case Mode::Guess:
            status = RunGuess(input, options.lines);
            break;
        case Mode::To:
            status = RunTo(input, options.target, options.lines);
            break;
        case Mode::Form:
            status = RunForm(input, options);
            break;
        case Mode::MailBody:
        case Mode::MailHeader:
            status = RunMail(input, options.mode);
            break;
        case Mode::None:
            status = kExitUsage;
            break;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("porchlight-jconv: cannot write standard output\n", stderr);
        return kExitUsage;
    }
    return status;
}
