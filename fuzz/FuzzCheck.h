#pragma once

#include <cstdio>
#include <cstdlib>

// A broken contract found by a fuzz target: says which and stops the process,
// so libFuzzer keeps the input that did it as a finding.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: contract broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

// A state a fuzz target must never reach: says which and stops the process.
#define FUZZ_FAIL(message)                                                \
    do {                                                                  \
        std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, message); \
        std::abort();                                                     \
    } while (false)
