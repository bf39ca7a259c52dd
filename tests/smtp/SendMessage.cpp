// Sends one message through the SMTP session, for tests against real SMTP
// servers: send-message HOST PORT SENDER-NAME SENDER-ADDRESS RECIPIENT
// SUBJECT [BODY-LINE...]. Prints the result of each step on one line and
// exits 0 when every step succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "smtp/Tidewell.h"
#include "smtp/ZSocketException.h"

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s HOST PORT SENDER-NAME SENDER-ADDRESS RECIPIENT SUBJECT "
                     "[BODY-LINE...]\n",
                     argv[0]);
        return 2;
    }
    bool ok = true;
    std::string log;
    auto note = [&](const char* step, bool result) {
        log += std::string(step) + (result ? ":1 " : ":0 ");
        ok = ok && result;
    };
    try {
        Tidewell session(argv[1], std::atoi(argv[2]), argv[3], argv[4]);
        note("begin", session.BeginMessage(argv[5], argv[6]));
        for (int line = 7; line < argc; ++line) {
            note("body", session.SendBodyLine(argv[line]));
        }
        note("end", session.EndMessage());
        session.Close();
        log += "close:ok";
    } catch (const TidewellException&) {
        log += "TidewellException";
        ok = false;
    } catch (const ZSocketException& failure) {
        log += std::string("ZSocketException ") + failure.operation + "/" + failure.description;
        ok = false;
    }
    std::printf("%s\n", log.c_str());
    return ok ? 0 : 1;
}
