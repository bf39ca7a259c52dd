// Runs a sequence of detections and conversions in this fresh process and
// prints one result line per step, so that a test can see how the remembered
// decision passes from text to text from the very start of a process.
//
// Each argument is OP:HEX (the text in hexadecimal) or "last":
//   detect:HEX  prints the detected code number
//   sjis:HEX, euc:HEX, jis:HEX  print ConvertToSjis/Euc/Jis output in hex
//   form:HEX    prints DecodeFormText output (Shift_JIS, CR LF, no URL decoding)
//   last        prints the remembered decision

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jtext/CodeDetection.h"
#include "jtext/FormText.h"
#include "jtext/JisEucConversion.h"
#include "jtext/SjisConversion.h"

namespace {

std::string FromHex(const char* hex) {
    std::string bytes;
    for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2) {
        const char pair[3] = {p[0], p[1], 0};
        bytes.push_back(static_cast<char>(std::strtol(pair, nullptr, 16)));
    }
    return bytes;
}

void PrintHex(const char* text) {
    for (const char* p = text; *p != 0; ++p) {
        std::printf("%02X", static_cast<unsigned char>(*p));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "last") {
            std::printf("%d\n", static_cast<int>(LastDecidedCode()));
            continue;
        }
        const size_t colon = step.find(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "bad step %s\n", step.c_str());
            return 2;
        }
        const std::string op = step.substr(0, colon);
        const std::string text = FromHex(step.c_str() + colon + 1);
        std::vector<char> out(3 * text.size() + 5);
        if (op == "detect") {
            std::printf("%d\n", static_cast<int>(DetectCode(text.c_str())));
        } else if (op == "sjis") {
            PrintHex(ConvertToSjis(text.c_str(), out.data()));
        } else if (op == "euc") {
            PrintHex(ConvertToEuc(text.c_str(), out.data()));
        } else if (op == "jis") {
            PrintHex(ConvertToJis(text.c_str(), out.data()));
        } else if (op == "form") {
            const uint32_t size = static_cast<uint32_t>(out.size() - 1);
            DecodeFormText(text.c_str(), out.data(), size, CodeSjis, NewlineCrLf, 0);
            PrintHex(out.data());
        } else {
            std::fprintf(stderr, "bad step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
