/*
 * Shared loops that run a mapping or converter over a table and report mismatches under the row's
 * name, carrying on with the remaining rows.
 */
#include "ConversionCases.h"

#include <gtest/gtest.h>

#include "ByteNotation.h"

void CheckPairs(void (*map)(uint8_t&, uint8_t&), const PairCase* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        // The map overwrites its arguments, so it works on copies of the const row.
        uint8_t first = rows[i].first;
        uint8_t second = rows[i].second;
        map(first, second);
        EXPECT_EQ(first, rows[i].expectedFirst);
        EXPECT_EQ(second, rows[i].expectedSecond);
    }
}

void CheckTable(void (*convert)(const char*, char*), const ConversionCase* rows, size_t count,
                size_t (*room)(const std::string&)) {
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::string input = Bytes(rows[i].input);
        // Room is computed from the decoded bytes, not the notation, and Show makes both sides
        // readable in a failure message.
        EXPECT_EQ(Show(RunConverter(convert, input, room(input))), Show(Bytes(rows[i].expected)));
    }
}
