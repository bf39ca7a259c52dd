#pragma once

#include <cstdint>

/// The number that names a text code. 4 to 6 are not assigned;
/// CodeUndecided appears only inside the detection.
enum ZCodeKind : int32_t {
    CodeAscii = 0,
    CodeJis = 1,
    CodeEuc = 2,
    CodeSjis = 3,
    CodeUndecided = 7,
};

/// Line end styles written by DecodeFormText; any other value writes CR LF.
enum ZNewlineStyle : int32_t {
    NewlineCr = 0,
    NewlineCrLf = 1,
    NewlineLf = 2,
};
