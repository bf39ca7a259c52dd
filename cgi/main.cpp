#include <cstdio>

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

int main() {
    std::setvbuf(stdin, inputBuffer, _IOFBF, sizeof inputBuffer);
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    IgnoreBrokenPipe();
    return RunRequest();
}
