// Fills a list's state file with submissions of distinct addresses from
// distinct clients, through the same code the program uses:
//   guard_fill_state PATH COUNT
// The end-to-end tests use it to show the file's size after more traffic
// than HTTP requests could bring in a test's time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "guard/KeyedHash.h"
#include "guard/LimitFile.h"
#include "platform/StateFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: guard_fill_state PATH COUNT\n");
        return 2;
    }
    Guard::InitialiseCrypto();
    const LimitRules rules{3600, 0xffffffffu, 3600, 0, 3600};
    long count = std::strtol(argv[2], nullptr, 10);
    int64_t now = CurrentEpochSeconds();
    for (long i = 0; i < count; ++i) {
        LimitGate gate(argv[1]);
        std::string address = "filler" + std::to_string(i) + "@example.net";
        std::string client = "10." + std::to_string((i >> 16) & 255) + "." +
                             std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
        LimitTrouble trouble = LimitTrouble::None;
        bool rebuilt = false;
        LimitVerdict verdict = gate.Take(rules, "", 0, address.c_str(), true, client.c_str(),
                                         SingleUseNames{}, now, &trouble, &rebuilt);
        if (verdict != LimitVerdict::Admitted || trouble != LimitTrouble::None) {
            std::fprintf(stderr, "guard_fill_state: submission %ld not counted\n", i);
            return 1;
        }
    }
    return 0;
}
