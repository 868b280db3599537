// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/memory_reuse.h"

#include <cstdint>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace korvane {

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // 32 MiB is the largest threshold glibc takes; setting it also ends its own adjustment
    // of the threshold, which trims the heap again whenever a large block is freed.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    // One heap for every thread: a block's columns are made on one thread and its files'
    // texts on others, and with a heap each, the room one freed stayed that thread's. An
    // hour's block peaked some 40 MB higher so; the large buffers come seldom enough that
    // threads do not queue for the one heap.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreedPieces(std::size_t freedBytes) {
#if defined(__GLIBC__)
    constexpr std::size_t kWorthIt = 64 * 1024 * 1024;
    if (freedBytes >= kWorthIt)
        malloc_trim(0);
#else
    (void)freedBytes;
#endif
}

void adviseHugePages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
    // Below this a buffer comes from the heap, whose pages are reused anyway.
    constexpr std::size_t kWorthIt = 32 * 1024 * 1024;
    constexpr std::uintptr_t kPage = 4096;
    if (size < kWorthIt)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace korvane
