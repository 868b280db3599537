// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every block allocates its tables and texts anew, megabytes at a time. By default the C
// library gives such memory back to the system when it is freed, and the next block then
// takes a page fault for every 4 KiB it writes. Called once at start-up, before any thread.

#include <cstddef>

namespace korvane {

// Keeps freed memory in the process for the next block: allocations up to 32 MiB come from
// the heap instead of fresh mappings, the heap is not trimmed after each block, and every
// thread takes from the one heap. No effect where the C library has no such settings.
void keepFreedMemoryForReuse();

// A long block's lines, freed at once after parsing, leave hundreds of megabytes of small
// pieces in the heap of the thread that read them, which no table reuses: when at least
// 64 MiB were freed, the free pages of every heap go back to the system. Any thread.
void releaseFreedPieces(std::size_t freedBytes);

// Asks the system to back [data, data + size) with huge pages where it can: a buffer of
// hundreds of megabytes, written once from start to end, then takes a fault per 2 MiB
// instead of per 4 KiB. Only a hint; nothing happens where it is not supported.
void adviseHugePages(void* data, std::size_t size);

} // namespace korvane
