#pragma once
// A growing array of plain values kept in one block from malloc and grown with realloc. A large
// block is moved by remapping its pages rather than copied, so an array of millions of entries
// grows without ever being held twice (std::vector copies into a new block at every doubling).
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace base {

template <class T>
class FlatArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  FlatArray() = default;
  FlatArray(std::initializer_list<T> values) { Assign(values.begin(), values.size()); }
  FlatArray(const FlatArray& other) { Assign(other.data_, other.size_); }
  FlatArray(FlatArray&& other) noexcept { swap(other); }
  FlatArray& operator=(FlatArray other) noexcept {
    swap(other);
    return *this;
  }
  ~FlatArray() { std::free(data_); }

  void swap(FlatArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  operator std::span<const T>() const { return {data_, size_}; }  // NOLINT: as a vector's

  // Throws std::bad_alloc when no memory is left, as a vector would.
  void push_back(const T& value) {
    if (size_ == cap_) Resize(cap_ == 0 ? 16 : cap_ * 2);
    data_[size_++] = value;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  // Cuts the array to its first n values (n no more than its size).
  void truncate(size_t n) {
    assert(n <= size_);
    size_ = n;
  }
  void reserve(size_t n) {
    if (n > cap_) Resize(n);
  }
  // Gives back the room past the end; a shrinking realloc moves nothing.
  void shrink_to_fit() {
    if (size_ == cap_) return;
    if (size_ == 0) {
      std::free(data_);
      data_ = nullptr;
      cap_ = 0;
      return;
    }
    if (void* p = std::realloc(data_, size_ * sizeof(T))) {
      data_ = static_cast<T*>(p);
      cap_ = size_;
    }
  }

 private:
  void Assign(const T* from, size_t n) {
    if (n == 0) return;
    Resize(n);
    std::memcpy(static_cast<void*>(data_), from, n * sizeof(T));
    size_ = n;
  }
  void Resize(size_t cap) {
    void* p = std::realloc(data_, cap * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    cap_ = cap;
  }

  T* data_ = nullptr;
  size_t size_ = 0, cap_ = 0;
};

}  // namespace base
