/*
 * Helpers for tests on byte strings: Bytes turns a readable notation into bytes, Show turns bytes
 * back into it, RunConverter calls a conversion function on exact-size buffers, and RowName makes
 * an alphanumeric name from a description. In the notation, two hex digits stand for one byte and
 * text in single quotes stands for itself.
 */
#include "ByteNotation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

std::string Bytes(const char* notation) {
    std::string bytes;
    const char* p = notation;
    while (*p != 0) {
        if (*p == ' ') {
            ++p;
        } else if (*p == '\'') {
            // There is no escape inside quotes, so an apostrophe has to be written as 27, which is
            // also how Show prints it.
            const char* end = std::strchr(p + 1, '\'');
            if (end == nullptr) {
                throw std::invalid_argument(std::string("unclosed quote in ") + notation);
            }
            bytes.append(p + 1, end);
            p = end + 1;
        } else {
            // With a single digit left, p[1] is the terminator and strtol stops after one
            // character. The check below then throws before p += 2 could step past the end.
            char digits[3] = {p[0], p[0] != 0 ? p[1] : '\0', 0};
            char* stop = nullptr;
            const long value = std::strtol(digits, &stop, 16);
            if (stop != digits + 2) {
                throw std::invalid_argument(std::string("bad byte token in ") + notation);
            }
            bytes.push_back(static_cast<char>(value));
            p += 2;
        }
    }
    return bytes;
}

// Joins neighbouring printable bytes into one quoted run: 83 41 42 becomes 83 'AB'. Bytes can read
// the result back, except for "(empty)".
std::string Show(const std::string& bytes) {
    std::string shown;
    size_t i = 0;
    while (i < bytes.size()) {
        if (!shown.empty()) {
            shown.push_back(' ');
        }
        // Without the cast a byte such as 0x83 could be negative, fail the range test differently
        // and print as FFFFFF83.
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F && b != '\'') {
            shown.push_back('\'');
            while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
                   static_cast<unsigned char>(bytes[i]) < 0x7F && bytes[i] != '\'') {
                shown.push_back(bytes[i++]);
            }
            shown.push_back('\'');
        } else {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b);
            shown += hex;
            ++i;
        }
    }
    return shown.empty() ? "(empty)" : shown;
}

namespace {

template <typename Converter>
std::string Run(Converter converter, const std::string& source, size_t capacity) {
    // Exact-size heap areas: the sanitizer build sees any byte read or
    // written beyond them.
    std::unique_ptr<char[]> input(new char[source.size() + 1]);
    std::memcpy(input.get(), source.c_str(), source.size() + 1);
    std::unique_ptr<char[]> output(new char[capacity]);
    // The filler is not zero, so a converter that writes no terminator is not covered up by a zero
    // that was already there.
    std::memset(output.get(), 0x55, capacity);
    converter(input.get(), output.get());
    return std::string(output.get());
}

}  // namespace

// The two overloads accept converters that return nothing or a pointer; Run ignores the pointer
// and reads the output area. The capacity must include the terminator.
std::string RunConverter(void (*converter)(const char*, char*), const std::string& source,
                         size_t capacity) {
    return Run(converter, source, capacity);
}

std::string RunConverter(char* (*converter)(const char*, char*), const std::string& source,
                         size_t capacity) {
    return Run(converter, source, capacity);
}

// Drops everything but ASCII letters and digits and capitalises the letter that follows a gap:
// "kana, 2nd row" becomes "Kana2ndRow". Names that differ only in punctuation come out equal.
std::string RowName(const char* name) {
    std::string result;
    bool startWord = true;
    for (const char* p = name; *p != 0; ++p) {
        const char ch = *p;
        const bool alnum =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum) {
            startWord = true;
            continue;
        }
        result.push_back(startWord && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
        startWord = false;
    }
    return result;
}
