#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cgi/RequestFlow.h"
#include "platform/Process.h"

namespace {

// The request body and the page pass through these. Given here, the C
// library does not ask the host what each stream is (one fstat each) to size
// buffers of its own.
constexpr std::size_t kStreamBufferSize = 4096;
char inputBuffer[kStreamBufferSize];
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
    std::setvbuf(stdin, inputBuffer, _IOFBF, sizeof inputBuffer);
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    IgnoreBrokenPipe();
    return RunRequest();
}
