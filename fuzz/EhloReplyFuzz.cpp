// The answer to EHLO as any bytes: the input is cut into reply lines at LF
// (the connection layer's lines hold no CR, LF or NUL) and each is noted as
// the session notes them. What is noted must follow from the lines: the
// mechanisms kept are space-separated words of AUTH lines, and PLAIN and
// LOGIN are seen exactly when one of those words is that mechanism. The
// base64 of the AUTH messages is checked on the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "mailtext/HeaderEncoding.h"
#include "smtp/ServerCapabilities.h"

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool IsBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::string line;
    for (char c : input) {
        if (c == '\n' || c == '\0') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    lines.push_back(line);

    ServerCapabilities capabilities;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        capabilities.NoteLine(lines[i].c_str(), i == 0);
    }
    const std::string& auth = capabilities.auth;
    FUZZ_CHECK(auth.empty() || (auth.front() != ' ' && auth.back() != ' '));
    FUZZ_CHECK(auth.find("  ") == std::string::npos);
    FUZZ_CHECK(auth.find('\t') == std::string::npos);
    std::string words = " " + Upper(auth) + " ";
    FUZZ_CHECK(capabilities.authPlain == (words.find(" PLAIN ") != std::string::npos));
    FUZZ_CHECK(capabilities.authLogin == (words.find(" LOGIN ") != std::string::npos));
    if (lines.size() < 2) {
        FUZZ_CHECK(!capabilities.startTls && auth.empty());
    }

    std::string encoded = EncodeBase64(input.data(), input.size());
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    std::size_t padding = size % 3 == 0 ? 0 : 3 - size % 3;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        FUZZ_CHECK(i >= encoded.size() - padding ? encoded[i] == '=' : IsBase64(encoded[i]));
    }
    return 0;
}
