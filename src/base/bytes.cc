#include "base/bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <utility>

namespace base {

namespace {

constexpr size_t kHandOver = 1 << 20;  // bytes copied between giving pages back

}  // namespace

Bytes Bytes::Adopt(char* block, size_t size, size_t capacity) noexcept {
  Bytes b;
  if (block == nullptr) return b;
  b.block_ = block;
  b.size_ = size;
  b.cap_ = capacity;
  return b;
}

Bytes::Bytes(Bytes&& other) noexcept
    : str_(std::move(other.str_)), block_(other.block_), size_(other.size_), cap_(other.cap_) {
  other.block_ = nullptr;
  other.size_ = other.cap_ = 0;
}

Bytes::~Bytes() { Drop(); }

void Bytes::Drop() noexcept {
  std::free(block_);
  block_ = nullptr;
  size_ = cap_ = 0;
}

void Bytes::swap(Bytes& other) noexcept {
  str_.swap(other.str_);
  std::swap(block_, other.block_);
  std::swap(size_, other.size_);
  std::swap(cap_, other.cap_);
}

void Bytes::Resize(size_t cap) {
  char* p = static_cast<char*>(std::realloc(block_, cap));
  if (p == nullptr) throw std::bad_alloc();
  block_ = p;
  cap_ = cap;
}

void Bytes::reserve(size_t n) {
  if (!block_ && !str_.empty()) {
    str_.reserve(n);
    return;
  }
  if (n <= cap_) return;
  std::string().swap(str_);
  Resize(n);
}

Bytes& Bytes::append(const char* p, size_t n) {
  if (!block_ && !str_.empty()) {
    str_.append(p, n);
    return *this;
  }
  if (n == 0) return *this;
  if (cap_ - size_ < n) {
    // The bytes appended may lie in this text: where they are is kept across the move.
    const bool inside = block_ && p >= block_ && p < block_ + size_;
    const size_t at = inside ? static_cast<size_t>(p - block_) : 0;
    std::string().swap(str_);
    Resize(std::max({size_ + n, cap_ * 2, size_t{64}}));
    if (inside) p = block_ + at;
  }
  std::memcpy(block_ + size_, p, n);
  size_ += n;
  return *this;
}

void Bytes::shrink_to_fit() {
  if (!block_) {
    if (str_.capacity() - str_.size() > str_.size() / 8) str_.shrink_to_fit();
    return;
  }
  if (cap_ - size_ <= size_ / 8) return;
  if (size_ == 0) {
    Drop();
    return;
  }
  // A shrinking realloc keeps the block where it is, or remaps it: nothing is copied.
  if (char* p = static_cast<char*>(std::realloc(block_, size_))) {
    block_ = p;
    cap_ = size_;
  }
}

std::string Bytes::TakeString() && {
  if (!block_) return std::move(str_);
  std::string out;
  out.reserve(size_);
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(block_);
  // Only whole pages inside the block are given back; what lies around it is the allocator's.
  uintptr_t released = (base + page - 1) / page * page;
  for (size_t at = 0; at < size_;) {
    const size_t n = std::min(kHandOver, size_ - at);
    out.append(block_ + at, n);
    at += n;
    const uintptr_t copied = (base + at) / page * page;
    if (copied > released) {
      // Reads as zeros afterwards; nothing reads it again before the block is freed.
      (void)::madvise(reinterpret_cast<void*>(released), copied - released, MADV_DONTNEED);
      released = copied;
    }
  }
  Drop();
  return out;
}

std::ostream& operator<<(std::ostream& out, const Bytes& text) { return out << text.view(); }

}  // namespace base
