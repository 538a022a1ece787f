#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The resident memory of this process in KiB, from /proc.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // a sanitizer's allocator takes no glibc settings
#else
constexpr bool kOwnAllocator = false;
#endif

TEST(Memory, LargeBlocksGoBackToTheSystemOnceFreed) {
  if (kOwnAllocator) GTEST_SKIP() << "the allocator is the sanitizer's";
  base::KeepLargeBlocksMapped();
  // One large block freed would raise glibc's sliding threshold past the blocks below; a block
  // from the heap after each of them keeps the heap from shrinking past them. Held through a
  // volatile, so that the compiler cannot leave the first one out.
  void* volatile first = std::malloc(24 << 20);
  std::memset(first, 1, 24 << 20);
  std::free(first);
  const long before = ResidentKiB();
  std::vector<void*> blocks, pins;
  for (int i = 0; i < 16; ++i) {
    blocks.push_back(std::malloc(4 << 20));
    std::memset(blocks.back(), 1, 4 << 20);
    pins.push_back(std::malloc(100000));
  }
  ASSERT_GT(ResidentKiB() - before, 60 << 10);
  for (void* b : blocks) std::free(b);
  EXPECT_LT(ResidentKiB() - before, 4 << 10);
  for (void* p : pins) std::free(p);
}

}  // namespace
