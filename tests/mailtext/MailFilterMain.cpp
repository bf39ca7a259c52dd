// Test-only front over the mail modes of porchlight-jconv, so the oracle can
// reach them whatever state the tool's own command line is in.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/jconv/MailModes.h"

int main(int argc, char** argv) {
    const bool body = argc == 2 && std::strcmp(argv[1], "--mail-body") == 0;
    const bool header = argc == 2 && std::strcmp(argv[1], "--mail-header") == 0;
    if (body || header) {
        std::string input;
        char piece[4096];
        std::size_t count;
        while ((count = std::fread(piece, 1, sizeof piece, stdin)) > 0) {
            input.append(piece, count);
        }
        if (std::ferror(stdin) != 0) {
            std::fprintf(stderr, "%s: cannot read standard input\n", argv[0]);
            return 2;
        }
        return body ? RunMailBody(input.data(), input.size(), stdout)
                    : RunMailHeader(input.data(), input.size(), stdout);
    }
    std::fprintf(stderr, "usage: %s --mail-body | --mail-header\n", argv[0]);
    return 2;
}
