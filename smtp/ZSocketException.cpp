/*
 * Fills the exception's fixed-size text fields with truncating copies and picks the log text; the
 * longer constructor delegates to the shorter one and then sets detail, whose emptiness decides
 * what Words returns.
 */
#include "smtp/ZSocketException.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

// The array reference keeps the field's size, so sizeof gives 20 here; a 25-character text keeps
// its first 19 bytes and a terminator.
void CopyText(char (&field)[ZSocketException::kTextSize], const char* text) {
    std::size_t length = std::strlen(text);
    if (length >= sizeof field) {
        length = sizeof field - 1;
    }
    std::memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace

ZSocketException::ZSocketException(std::int32_t code, const char* operationText,
                                   const char* descriptionText)
    : errorCode(code), operation{}, description{} {
    CopyText(operation, operationText);
    CopyText(description, descriptionText);
}

ZSocketException::ZSocketException(std::int32_t code, const char* operationText,
                                   const char* descriptionText, std::string words)
    : ZSocketException(code, operationText, descriptionText) {
    detail = std::move(words);
}

std::string ZSocketException::Words() const {
    return !detail.empty() ? detail
                           : std::string(description) + ", error " + std::to_string(errorCode);
}
