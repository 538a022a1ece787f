#pragma once
// A text held in one block that is handed on rather than copied: a string taken over, or a block
// of the C allocator's (a reply read with realloc) taken over. A text built by appending grows
// in a block of its own with realloc, which moves a large one by remapping its pages rather than
// by copying it and touching fresh memory at every doubling.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace base {

class Bytes {
 public:
  static constexpr size_t npos = std::string_view::npos;

  Bytes() = default;
  // Takes the string over; nothing is copied.
  Bytes(std::string text) noexcept : str_(std::move(text)) {}  // NOLINT: implicit by design
  Bytes(const char* text) : str_(text) {}                      // NOLINT
  // Takes over block, from malloc or realloc, of capacity bytes whose first size are held.
  static Bytes Adopt(char* block, size_t size, size_t capacity) noexcept;
  Bytes(const Bytes& other) : str_(other.view()) {}
  Bytes(Bytes&& other) noexcept;
  // What was held before is freed: a short text assigned never keeps a long one's block, as a
  // string would.
  Bytes& operator=(Bytes other) noexcept {
    swap(other);
    return *this;
  }
  ~Bytes();
  void swap(Bytes& other) noexcept;

  std::string_view view() const {
    return block_ ? std::string_view(block_, size_) : std::string_view(str_);
  }
  operator std::string_view() const { return view(); }  // NOLINT: implicit by design
  // A copy, for the few that need a string of their own.
  operator std::string() const { return std::string(view()); }  // NOLINT
  const char* data() const { return block_ ? block_ : str_.data(); }
  size_t size() const { return block_ ? size_ : str_.size(); }
  bool empty() const { return size() == 0; }
  // The memory held, reserved room included.
  size_t capacity() const { return block_ ? cap_ : str_.capacity(); }
  std::string_view substr(size_t pos, size_t n = npos) const { return view().substr(pos, n); }

  // Appending. An empty text grows in a block of its own; a string taken over grows as one.
  // Throws std::bad_alloc when no memory is left, as a string would.
  Bytes& operator+=(std::string_view more) { return append(more.data(), more.size()); }
  Bytes& operator+=(char c) { return append(&c, 1); }
  Bytes& append(const char* p, size_t n);
  Bytes& append(const char* first, const char* last) {
    return append(first, static_cast<size_t>(last - first));
  }
  // Makes room for n bytes in all.
  void reserve(size_t n);
  // Cuts the text to its first n bytes (n no more than its size).
  void truncate(size_t n) {
    if (block_) size_ = n;
    else str_.resize(n);
  }
  // Gives back the room past the end when it is more than an eighth of the text.
  void shrink_to_fit();

  // The text as a string: taken over when it is one; else copied a piece at a time, with each
  // piece's pages given back to the system once copied, so that it is never held twice whole.
  // Leaves this empty.
  std::string TakeString() &&;

  // One overload serves for another Bytes, a string and a literal alike: more would be ambiguous.
  friend bool operator==(const Bytes& a, std::string_view b) { return a.view() == b; }

 private:
  // Gives the block cap bytes; throws std::bad_alloc when no memory is left.
  void Resize(size_t cap);
  // Frees the block, if any.
  void Drop() noexcept;
  std::string str_;
  char* block_ = nullptr;  // when set, holds the text instead of str_
  size_t size_ = 0, cap_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Bytes& text);

}  // namespace base
