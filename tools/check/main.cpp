// porchlight-check: the administrator's check of the settings store.
//
//   porchlight-check [--registry FILE] [--no-connect] [LIST ...]
//
// Reads the store the program would read (--registry, else the environment
// variable PORCHLIGHT_REGISTRY, else the location fixed at build time), says
// which file it read, and reports each fault on a line of its own: a store
// that is missing, unreadable or does not parse (with the line); for every
// list key (or only those named) a value that is missing, of the wrong type
// or too long for the program to load; a page file that is missing,
// unreadable or does not start with a header and an empty line; and, unless
// --no-connect, an SMTP server that does not greet with a 2xx reply. A
// summary line comes last.
//
// Exit status: 0 nothing is wrong, 1 something is, 2 bad usage.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/SettingsStore.h"
#include "smtp/ZClientSocket.h"
#include "smtp/ZSocketException.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;
constexpr int kExitUsage = 2;

// Where every list has its key, below HKEY_LOCAL_MACHINE.
constexpr const char kListRoot[] = "SOFTWARE\\Marrowbay\\Porchlight";

// The program loads a string value only when its data, terminator included,
// fits this probe; a longer value is treated as missing.
constexpr std::size_t kStringProbeSize = 256;

// The program's key path field: prefix, list name and terminator must fit.
constexpr std::size_t kKeyPathSize = 360;

// The SMTP session keeps the server name in a field of this many bytes.
constexpr std::size_t kHostFieldSize = 128;

// How long the greeting check may wait for one server.
constexpr int kGreetingTimeLimitMs = 10000;

// A page file's header must show up within this many bytes.
constexpr std::size_t kPageHeadLimit = 64 * 1024;

constexpr const char kUsage[] =
    "usage: porchlight-check [--registry FILE] [--no-connect] [LIST ...]\n"
    "\n"
    "Checks the settings store that porchlight.cgi reads: the store itself,\n"
    "each list's values, its four page files and its SMTP server.\n"
    "\n"
    "  --registry FILE  check FILE instead of $PORCHLIGHT_REGISTRY or the\n"
    "                   built-in default\n"
    "  --no-connect     do not connect to the SMTP servers\n"
    "  LIST ...         check only these lists (the form's \"number\" values)\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 nothing wrong, 1 something wrong, 2 bad usage.\n";

struct Options {
    std::string registry;
    bool registryGiven = false;
    bool connect = true;
    std::vector<std::string> lists;
};

class Report {
  public:
    void Fault(const std::string& where, const std::string& what) {
        std::printf("FAULT %s: %s\n", where.c_str(), what.c_str());
        ++faults;
    }
    void Ok(const std::string& where, const std::string& what) {
        std::printf("ok    %s: %s\n", where.c_str(), what.c_str());
    }
    int faults = 0;
};

std::string ListKey(const std::string& list) {
    return std::string(kListRoot) + "\\" + list;
}

bool IsHeaderName(const std::string& line) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        auto byte = static_cast<unsigned char>(line[i]);
        if (byte <= 0x20 || byte >= 0x7F) {
            return false;
        }
    }
    return true;
}

// Cuts text into lines the way the page printer does: CR, LF and CR LF each
// end one line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

void CheckPage(Report& report, const std::string& where, const std::string& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        report.Fault(where, "page file '" + path + "' does not exist");
        return;
    }
    if (std::filesystem::is_directory(status)) {
        report.Fault(where, "page file '" + path + "' is a folder");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string head;
    if (in) {
        head.resize(kPageHeadLimit);
        in.read(&head[0], static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!in && !in.eof()) {
        report.Fault(where, "page file '" + path + "' cannot be read");
        return;
    }
    std::vector<std::string> lines = SplitLines(head);
    if (lines.empty() || !IsHeaderName(lines[0])) {
        report.Fault(where, "page file '" + path +
                                "' does not begin with a header line (such as "
                                "\"Content-type: text/html\")");
        return;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            report.Ok(where, "page file '" + path + "'");
            return;
        }
        bool continuation = lines[i][0] == ' ' || lines[i][0] == '\t';
        if (!continuation && !IsHeaderName(lines[i])) {
            break;
        }
    }
    report.Fault(where, "page file '" + path + "' has no empty line after its header lines");
}

// Reads one SMTP reply; returns its last line (empty when the connection
// closed first).
std::string ReadReply(ZClientSocket& socket) {
    char line[1024];
    for (;;) {
        int32_t length = socket.ReceiveLine(line, static_cast<int32_t>(sizeof line));
        if (socket.IsClosed()) {
            return std::string();
        }
        if (length >= 4 && line[3] == '-') {
            continue;
        }
        if (length < 3) {
            continue;
        }
        return std::string(line, static_cast<std::size_t>(length));
    }
}

void CheckServer(Report& report, const std::string& where, const std::string& host, int32_t port) {
    std::string name = host + ":" + std::to_string(port);
    try {
        ZClientSocket socket(host.c_str(), port);
        std::string greeting = ReadReply(socket);
        if (greeting.empty()) {
            report.Fault(where,
                         "SMTP server " + name + " closed the connection without a greeting");
            return;
        }
        socket.SendLine("QUIT");
        ReadReply(socket);
        if (greeting[0] != '2' || !std::isdigit(static_cast<unsigned char>(greeting[1])) ||
            !std::isdigit(static_cast<unsigned char>(greeting[2]))) {
            report.Fault(where,
                         "SMTP server " + name + " did not greet with 2xx: \"" + greeting + "\"");
            return;
        }
        report.Ok(where, "SMTP server " + name + " greets: \"" + greeting + "\"");
    } catch (const ZSocketException& e) {
        std::string what = std::strcmp(e.description, "Name Error") == 0 ? "cannot be resolved"
                                                                         : "cannot be connected to";
        report.Fault(where, "SMTP server " + name + " " + what + " (" + e.operation + ": " +
                                e.description + ", error " + std::to_string(e.errorCode) + ")");
    }
}

// How the store file writes a value of this type, for messages: "a string",
// "a dword", "hex data", or "hex(N) data" with the type's number for N.
std::string TypeName(uint32_t type) {
    switch (type) {
        case kSettingsTypeString:
            return "a string";
        case kSettingsTypeDword:
            return "a dword";
        case kSettingsTypeBinary:
            return "hex data";
        default:
            return "hex(" + std::to_string(type) + ") data";
    }
}

// Checks one string value; returns its text without the terminator when the
// program would load it.
bool CheckString(Report& report, const SettingsStore& store, const std::string& where,
                 const std::string& key, const char* name, std::string* text) {
    const SettingsValue* value = store.FindValue(SettingsRoot::LocalMachine, key, name);
    std::string place = where + " " + name;
    if (value == nullptr) {
        report.Fault(place, "missing");
        return false;
    }
    if (value->type != kSettingsTypeString) {
        report.Fault(place, std::string("is ") + TypeName(value->type) + ", not a string (line " +
                                std::to_string(value->line) + ")");
        return false;
    }
    if (value->data.size() > kStringProbeSize) {
        report.Fault(place, "is " + std::to_string(value->data.size() - 1) +
                                " bytes long; at most " + std::to_string(kStringProbeSize - 1) +
                                " are read (line " + std::to_string(value->line) + ")");
        return false;
    }
    std::string data = value->data;
    std::size_t nul = data.find('\0');
    if (nul != std::string::npos) {
        data.resize(nul);
    }
    if (data.empty()) {
        report.Fault(place, "is empty (line " + std::to_string(value->line) + ")");
        return false;
    }
    *text = data;
    return true;
}

void CheckList(Report& report, const SettingsStore& store, const std::string& list, bool connect) {
    std::string where = "list " + list;
    std::string key = ListKey(list);
    if (std::strlen(kListRoot) + 1 + list.size() + 1 > kKeyPathSize) {
        report.Fault(where, "the key path is longer than the " + std::to_string(kKeyPathSize - 1) +
                                " bytes the program opens");
        return;
    }
    if (!store.HasKey(SettingsRoot::LocalMachine, key)) {
        report.Fault(where, "no key [HKEY_LOCAL_MACHINE\\" + key + "]");
        return;
    }

    std::string host;
    bool hostOk = CheckString(report, store, where, key, "smtpaddress", &host);
    if (hostOk && host.size() >= kHostFieldSize) {
        report.Fault(where + " smtpaddress", "is longer than the " +
                                                 std::to_string(kHostFieldSize - 1) +
                                                 " bytes the SMTP session accepts");
        hostOk = false;
    }

    int32_t port = 25;
    const SettingsValue* portValue = store.FindValue(SettingsRoot::LocalMachine, key, "smtpport");
    bool portOk = true;
    if (portValue == nullptr) {
        report.Ok(where + " smtpport", "not set, port 25 is used");
    } else if (portValue->type != kSettingsTypeDword || portValue->data.size() != 4) {
        report.Fault(where + " smtpport", std::string("is ") + TypeName(portValue->type) +
                                              ", not a dword (line " +
                                              std::to_string(portValue->line) + ")");
        portOk = false;
    } else {
        uint32_t raw = 0;
        for (int i = 3; i >= 0; --i) {
            raw = (raw << 8) | static_cast<unsigned char>(portValue->data[static_cast<size_t>(i)]);
        }
        if (raw == 0 || raw > 65535) {
            report.Fault(where + " smtpport", "is " + std::to_string(raw) +
                                                  ", not a TCP port (line " +
                                                  std::to_string(portValue->line) + ")");
            portOk = false;
        } else {
            port = static_cast<int32_t>(raw);
        }
    }

    std::string listAddress;
    CheckString(report, store, where, key, "maillinglistaddress", &listAddress);

    for (const char* page : {"regokfile", "regngfile", "delokfile", "delngfile"}) {
        std::string path;
        if (CheckString(report, store, where, key, page, &path)) {
            CheckPage(report, where + " " + page, path);
        }
    }

    if (connect && hostOk && portOk) {
        CheckServer(report, where + " smtpaddress", host, port);
    }
}

int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        } else if (arg == "--registry") {
            if (i + 1 >= argc) {
                std::fputs("porchlight-check: --registry needs a file\n", stderr);
                return kExitUsage;
            }
            options->registry = argv[++i];
            options->registryGiven = true;
        } else if (arg.rfind("--registry=", 0) == 0) {
            options->registry = arg.substr(std::strlen("--registry="));
            options->registryGiven = true;
        } else if (arg == "--no-connect") {
            options->connect = false;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) {
                options->lists.emplace_back(argv[i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "porchlight-check: unknown option '%s'\n", arg.c_str());
            return kExitUsage;
        } else {
            options->lists.push_back(arg);
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (ParseOptions(argc, argv, &options) != kExitOk) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    std::string source;
    if (options.registryGiven) {
        source = "from --registry";
    } else {
        const char* env = std::getenv("PORCHLIGHT_REGISTRY");
        options.registry = SettingsStore::ActivePath();
        source =
            (env != nullptr && *env != '\0') ? "from PORCHLIGHT_REGISTRY" : "the built-in default";
    }
    std::printf("reading %s (%s)\n", options.registry.c_str(), source.c_str());

    Report report;
    SettingsStore store = SettingsStore::Load(options.registry);
    if (!store.Ok()) {
        std::string what = store.ErrorMessage();
        if (store.ErrorLine() > 0) {
            what = "line " + std::to_string(store.ErrorLine()) + ": " + what;
        }
        report.Fault("store " + options.registry, what);
        std::printf("summary: the store cannot be used, 1 fault\n");
        return kExitFaults;
    }

    std::vector<std::string> lists = options.lists;
    if (lists.empty()) {
        lists = store.Subkeys(SettingsRoot::LocalMachine, kListRoot);
        if (lists.empty()) {
            report.Fault("store " + options.registry,
                         std::string("no list keys under [HKEY_LOCAL_MACHINE\\") + kListRoot + "]");
        }
    }

    ZSocket::timeLimitMs = kGreetingTimeLimitMs;
    for (const std::string& list : lists) {
        CheckList(report, store, list, options.connect);
    }

    std::printf("summary: %zu list%s checked, %d fault%s\n", lists.size(),
                lists.size() == 1 ? "" : "s", report.faults, report.faults == 1 ? "" : "s");
    return report.faults == 0 ? kExitOk : kExitFaults;
}
