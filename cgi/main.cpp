#include "cgi/RequestFlow.h"
#include "platform/Process.h"

int main() {
    IgnoreBrokenPipe();
    return RunRequest();
}
