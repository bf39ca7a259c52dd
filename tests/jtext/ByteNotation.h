#pragma once

#include <gtest/gtest.h>

#include <string>

/// Builds a byte string from a readable notation: tokens separated by
/// spaces, each either two hexadecimal digits (one byte) or ASCII text in
/// single quotes. "'a' 82 A0 ' ' 1B" is the bytes a, 0x82, 0xA0, space, ESC.
std::string Bytes(const char* notation);

/// Writes bytes in hexadecimal, printable ASCII in quotes, for messages:
/// "'ab' 82 A0".
std::string Show(const std::string& bytes);

/// Runs a converter with a destination of exactly capacity bytes on the heap,
/// so that any write past it is caught by AddressSanitizer; returns the text
/// up to its terminator.
std::string RunConverter(void (*converter)(const char*, char*), const std::string& source,
                         size_t capacity);

/// The same for the detect-and-convert functions, which return the destination.
std::string RunConverter(char* (*converter)(const char*, char*), const std::string& source,
                         size_t capacity);

/// Room a conversion to Shift_JIS or EUC-JP needs, and a conversion to JIS.
inline size_t SameLengthRoom(const std::string& source) {
    return source.size() + 1;
}
inline size_t JisRoom(const std::string& source) {
    return 3 * source.size() + 5;
}

/// A row name turned into a test name: letters and digits, each word
/// capitalised ("kana byte then 0xF0" gives "KanaByteThen0xF0").
std::string RowName(const char* name);

/// Names a parameterised case after the name field of its row.
template <typename Row>
std::string RowTestName(const testing::TestParamInfo<Row>& row) {
    return RowName(row.param.name);
}
