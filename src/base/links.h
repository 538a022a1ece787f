#pragma once
// Link addresses held compactly. The links of a page mostly begin alike: the scheme and the server
// ("gopher://example.org:70/") are those of many others. Each such beginning is held once, and a
// link holds only a byte that names it and the rest of its address; a menu of a million items is
// not a million copies of its server's name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/flat_array.h"

namespace base {

class Links {
 public:
  Links() = default;
  explicit Links(std::span<const std::string> links);

  Links(const Links&) = default;
  Links(Links&&) noexcept = default;
  // What was held before is freed, as with Lines.
  Links& operator=(const Links& other) {
    if (this != &other) Links(other).swap(*this);
    return *this;
  }
  Links& operator=(Links&& other) noexcept {
    Links(std::move(other)).swap(*this);
    return *this;
  }
  void swap(Links& other) noexcept;

  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  // Link i (counted from 0), whole.
  std::string operator[](size_t i) const;

  // Appends a link after the last. Throws std::bad_alloc when no memory is left, and
  // std::length_error past what the store addresses (4 GiB), far beyond any page.
  void Add(std::string_view link);
  // Appends the link that parts make one after another.
  void AddJoined(std::initializer_list<std::string_view> parts);
  // Appends every link of more after the last.
  void AddAll(const Links& more);
  // Makes room for that many more links and bytes of their addresses.
  void Reserve(size_t links, size_t bytes);
  // Gives back the room grown past the end, once no more links will come.
  void ShrinkToFit();

  // The memory the store holds, reserved room included.
  size_t footprint() const;

  friend bool operator==(const Links& a, const Links& b);
  friend bool operator==(const Links& a, const std::vector<std::string>& b);

 private:
  // How many beginnings are shared; the links that begin otherwise once they are taken are held
  // whole. A byte names one, 0 none.
  static constexpr size_t kShared = 255;

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // The number of the shared beginning begin, taken now if it is new and there is room; 0 when
  // begin is empty or cannot be shared.
  uint8_t Number(std::string_view begin);
  // Appends a link of the beginning numbered shared (0: none) and the rest of its address.
  void Record(uint8_t shared, std::string_view rest);
  // Where link i's record lies in text_: its beginning's number, then the rest of its address.
  std::string_view RecordOf(size_t i) const;

  Bytes text_;                   // the records, one after another; grows with realloc
  FlatArray<uint32_t> starts_;   // where each link's record starts in text_
  std::vector<std::string> shared_;  // the beginning numbered n is shared_[n - 1]
  std::unordered_map<std::string, uint8_t, Hash, std::equal_to<>> numbers_;
  uint8_t last_ = 0;  // the beginning the last link added had, looked at first
};

}  // namespace base
