#include "tools/jconv/MailModes.h"

// Replaced when the mail encoders are built.
int RunMailBody(std::FILE*, std::FILE*) {
    return 2;
}
int RunMailHeader(std::FILE*, std::FILE*) {
    return 2;
}
