/*
 * Narrows a range to its whole 2 MiB pages before calling madvise.
 */
#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// The x86-64 and arm64 large page with 4 KiB base pages.
constexpr uintptr_t kLargePage = 2u * 1024u * 1024u;

}  // namespace

void AdviseLargePages(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto begin = reinterpret_cast<uintptr_t>(start);
    const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    // An area from 1 to 1.5 MiB gives first 2 MiB and last 0, whose unsigned difference would
    // wrap.
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)start;
    (void)bytes;
#endif
}
