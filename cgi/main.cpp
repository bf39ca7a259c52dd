#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cgi/RequestFlow.h"
#include "platform/Process.h"

namespace {

// The page passes through this. Given here, the C library does not ask the
// host what the stream is (one fstat) to size a buffer of its own. The body
// is read from the descriptor directly.
constexpr std::size_t kStreamBufferSize = 4096;
char outputBuffer[kStreamBufferSize];

}  // namespace

int main(int argc, char** argv) {
    // Run by hand, outside a web server, the program tells its version. In
    // a request its arguments are the web server's (an ISINDEX query's
    // words) and are not read.
    if (std::getenv("GATEWAY_INTERFACE") == nullptr && argc == 2 &&
        std::strcmp(argv[1], "--version") == 0) {
        std::printf("porchlight.cgi %s\n", PORCHLIGHT_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    IgnoreBrokenPipe();
    return RunRequest();
}
