// The program's challenge code on the command line, for the round trips
// against the widget's own library (tests/guard/test_altcha_lib.py):
//   guard_challenge issue SECRET LIST EXPIRES COST     prints the challenge JSON
//   guard_challenge verify SECRET LIST NOW MAXAGE PAYLOAD
//                                                      prints the verdict's name
// LIST is the list's number as the form sends it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guard/Challenge.h"
#include "guard/ListTag.h"

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "issue") == 0) {
        std::string secret = argv[2];
        std::string json = IssueChallenge(
            secret.data(), secret.size(), ListTag(argv[3]), std::strtoll(argv[4], nullptr, 10),
            static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)));
        std::printf("%s\n", json.c_str());
        return 0;
    }
    if (argc == 7 && std::strcmp(argv[1], "verify") == 0) {
        std::string secret = argv[2];
        ChallengeVerdict verdict = VerifyChallengePayload(
            argv[6], secret.data(), secret.size(), ListTag(argv[3]),
            std::strtoll(argv[4], nullptr, 10),
            static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), nullptr);
        std::printf("%s\n", ChallengeVerdictName(verdict));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: guard_challenge issue SECRET LIST EXPIRES COST\n"
                 "       guard_challenge verify SECRET LIST NOW MAXAGE PAYLOAD\n");
    return 2;
}
