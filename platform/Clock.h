#pragma once

#include <cstdint>

/// Milliseconds on a clock that only moves forward, from an unspecified
/// start: for deadlines within one process, which a change of the system's
/// time of day must not move.
int64_t MonotonicMilliseconds();
