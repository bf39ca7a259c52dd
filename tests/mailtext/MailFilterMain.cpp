// Test-only front over the mail modes of porchlight-jconv, so the oracle can
// reach them whatever state the tool's own command line is in.
#include <cstdio>
#include <cstring>

#include "tools/jconv/MailModes.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--mail-body") == 0) {
        return RunMailBody(stdin, stdout);
    }
    if (argc == 2 && std::strcmp(argv[1], "--mail-header") == 0) {
        return RunMailHeader(stdin, stdout);
    }
    std::fprintf(stderr, "usage: %s --mail-body | --mail-header\n", argv[0]);
    return 2;
}
