/*
 * Adjusts glibc's malloc process-wide; without glibc both functions do nothing.
 */
#include "base/memory.h"

#include <malloc.h>

namespace base {

void KeepLargeBlocksMapped() {
#if defined(__GLIBC__)
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
#endif
}

// The 0 keeps the least spare room atop the heap.
void GiveBackFreeMemory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace base
