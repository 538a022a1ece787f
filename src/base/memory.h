#pragma once
// How the process asks the C allocator for memory.
#include <cstddef>

namespace base {

// Blocks from this size up are mapped from the system on their own and unmapped when freed. A
// list that grows by doubling leaves its earlier, smaller blocks free in the heap, touched, until
// it outgrows this: kept low (glibc's own starting threshold), that waste stays small beside it.
inline constexpr size_t kLargeBlock = size_t{128} << 10;

// Fixes the allocator's mmap threshold at kLargeBlock, for the whole process; called once at
// start. By default glibc raises the threshold to the size of every mapped block freed (up to
// 32 MiB), so after the first large page has gone, later pages' buffers come from the heap:
// a heap does not shrink past a block still in use above the freed ones, so the memory of
// pages that left the history would stay with the process for good. Fixed, a large buffer is
// also grown by remapping its pages rather than by copying them.
void KeepLargeBlocksMapped();

// Gives the free pages of every allocator arena back to the system. Blocks under kLargeBlock
// freed by one thread into another thread's arena (a page's line records, made on the thread
// that loaded it, freed when the page leaves the history) otherwise stay with the process.
void GiveBackFreeMemory();

}  // namespace base
