#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// One row of a two-byte mapping table: a pair in, the pair it maps to.
struct PairCase {
    const char* name;
    uint8_t first;
    uint8_t second;
    uint8_t expectedFirst;
    uint8_t expectedSecond;
};

/// Runs map over each row's pair in place and expects the row's result.
void CheckPairs(void (*map)(uint8_t&, uint8_t&), const PairCase* rows, size_t count);

/// One row of a conversion table, input and expected output in the notation
/// of Bytes().
struct ConversionCase {
    const char* name;
    const char* input;
    const char* expected;
};

/// Runs convert over each row with a destination of exactly room(input)
/// bytes (the room the converter's header promises is enough) and expects
/// the row's output.
void CheckTable(void (*convert)(const char*, char*), const ConversionCase* rows, size_t count,
                size_t (*room)(const std::string&));
