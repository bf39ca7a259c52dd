#pragma once

#include <cstdint>

#include "jtext/CodeKind.h"

/// Splits source into lines, URL-decodes each line when urlDecode is exactly 1,
/// converts each line to target (CodeSjis, CodeEuc, anything else JIS), joins
/// the lines with the line end of newlineStyle and writes at most size text
/// bytes and a NUL to destination (which must offer size + 1 bytes).
/// Returns true when the whole source fitted, false when the output was cut.
bool DecodeFormText(const char* source, char* destination, uint32_t size, int32_t target,
                    int32_t newlineStyle, uint8_t urlDecode);
