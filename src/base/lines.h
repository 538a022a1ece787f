#pragma once
// Lines of text held compactly: one text buffer, and per line an offset and a length into it.
// A line may instead lie in a source text the store does not own (the content a page was wrapped
// from, where most display lines are that content unchanged), so such lines take no copy.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/flat_array.h"

namespace base {

class LinesView;

class Lines {
 public:
  // One line: where it starts in the text and how many bytes it takes. 32 bits keep an entry at
  // 8 bytes; the text of one page stays far below 4 GiB. A size with kInSource set counts bytes
  // of the source rather than of the store's own text.
  struct Entry {
    uint32_t offset;
    uint32_t size;
  };
  static constexpr uint32_t kInSource = uint32_t{1} << 31;
  using Entries = FlatArray<Entry>;

  // Walks the lines in order; yields views into the store's text.
  class const_iterator {
   public:
    // Dereferencing yields a value, not a reference, as std::vector<bool>'s iterators do.
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    const_iterator() = default;
    std::string_view operator*() const { return (*lines_)[at_]; }
    std::string_view operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { return *this += 1; }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    const_iterator& operator--() { return *this -= 1; }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --at_;
      return was;
    }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) { return a.at_ - b.at_; }
    friend bool operator==(const_iterator a, const_iterator b) { return a.at_ == b.at_; }
    friend std::strong_ordering operator<=>(const_iterator a, const_iterator b) {
      return a.at_ <=> b.at_;
    }

   private:
    friend class Lines;
    const_iterator(const Lines* lines, size_t at) : lines_(lines), at_(at) {}
    const Lines* lines_ = nullptr;
    size_t at_ = 0;
  };

  // What is put on lines as they are read, where the store holds them unmarked: a found term's
  // highlight, say, drawn on the lines a screen shows rather than written into every line.
  class Marker {
   public:
    virtual ~Marker() = default;
    // Writes line's marked form to out (empty on entry) and says whether it has one; a line
    // without leaves out unused and is read as it stands.
    virtual bool Mark(std::string_view line, std::string& out) const = 0;
  };

  using value_type = std::string_view;
  using reference = std::string_view;
  using const_reference = std::string_view;
  using iterator = const_iterator;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;

  // No lines at all.
  Lines() = default;
  // The text cut before each offset in breaks, which ascend within text: breaks.size() + 1
  // lines. The text is taken over, not copied.
  Lines(std::string text, std::span<const size_t> breaks);
  Lines(std::string text, std::span<const uint32_t> breaks);
  // The text cut into the lines of entries, each of which lies within it. Both are taken over.
  Lines(std::string text, Entries entries);
  // The same, where the entries marked kInSource lie within source instead, which is viewed,
  // not copied: it must outlive the store and stay unchanged, or be given again with Rebase.
  Lines(std::string text, Entries entries, std::string_view source);
  // The same lines as lines.
  explicit Lines(const std::vector<std::string>& lines);

  Lines(const Lines&) = default;
  Lines(Lines&&) noexcept = default;
  // What was held before is freed: a string or vector assigned a shorter one, or moved onto by
  // one held in place, keeps the buffer it had, and a page's lines are replaced by short ones
  // often (an empty store while a page is wrapped afresh, a short page after a long one).
  Lines& operator=(const Lines& other) {
    if (this != &other) Lines(other).swap(*this);
    return *this;
  }
  Lines& operator=(Lines&& other) noexcept {
    Lines(std::move(other)).swap(*this);
    return *this;
  }
  void swap(Lines& other) noexcept {
    text_.swap(other.text_);
    entries_.swap(other.entries_);
    std::swap(source_, other.source_);
    marker_.swap(other.marker_);
    marked_.swap(other.marked_);
    std::swap(dead_, other.dead_);
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Line i as it is read, marked when a marker is set. Valid until the store next changes; a
  // marked line, also until kMarkedKept other lines have been read.
  std::string_view operator[](size_t i) const {
    const std::string_view line = View(text_.data(), source_, entries_[i]);
    return marker_ ? Marked(i, line) : line;
  }
  // Line i as it is held, never marked.
  std::string_view Unmarked(size_t i) const { return View(text_.data(), source_, entries_[i]); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }
  // Lines first to the end; first may be size(). Valid until the next Set.
  LinesView From(size_t first) const;

  // Appends a line after the last. Invalidates every view and iterator.
  void Add(std::string_view line) { entries_.push_back(Append(line)); }

  // Appends the lines of entries after the last: those marked kInSource lie in the source, the
  // others within text, which is copied. For a store that grows as its source does.
  void Extend(std::string_view text, std::span<const Entry> entries);
  // Removes the last line; its text is given back when it lies at the end. Invalidates every view
  // and iterator.
  void PopBack();

  // Replaces line i by line, which may be a view of this store's own text. Invalidates every
  // view and iterator.
  void Set(size_t i, std::string_view line);
  // Replaces line at[k] by with[k] for every k (at ascending), building the store's own text
  // afresh: one copy of what it holds rather than one append per line. Lines in the source stay
  // there. Invalidates every view and iterator.
  void Replace(std::span<const size_t> at, std::span<const std::string> with);

  // Marks the lines as they are read from now on with marker, or no longer when it is null.
  void Mark(std::shared_ptr<const Marker> marker) {
    marker_ = std::move(marker);
    marked_.clear();
  }
  const Marker* marker() const { return marker_.get(); }
  // How many marked lines are kept for reading again: far more than a screen shows.
  static constexpr size_t kMarkedKept = 4096;

  // The lines as held, for walking many at once: each one's entry, and the store's own text.
  std::span<const Entry> entries() const { return entries_; }
  std::string_view text() const { return text_; }
  // Where the kInSource lines lie.
  const char* source() const { return source_; }

  // Views the source lines in source from now on: a copy of the text they were cut from, at
  // another place (the store's owner was moved or copied).
  void Rebase(std::string_view source);

  // The text bytes held, counting those of replaced lines not yet reclaimed; a source is not.
  size_t bytes() const { return text_.size(); }
  // The memory the store holds, reserved room included; a source is not counted.
  size_t footprint() const { return text_.capacity() + entries_.capacity() * sizeof(Entry); }

  friend bool operator==(const Lines& a, const Lines& b);
  friend bool operator==(const Lines& a, const std::vector<std::string>& b);

 private:
  static std::string_view View(const char* text, const char* source, const Entry& e) {
    return (e.size & kInSource) ? std::string_view(source + e.offset, e.size & ~kInSource)
                                : std::string_view(text + e.offset, e.size);
  }
  template <class Offset>
  void Cut(std::span<const Offset> breaks);
  // Appends line to the text and returns its entry; refuses a text beyond what 32 bits address.
  Entry Append(std::string_view line);
  // Rebuilds the text from the live lines only: Replace with nothing to replace.
  void Compact();
  // Line i, which holds line, as the marker marks it.
  std::string_view Marked(size_t i, std::string_view line) const;

  // Both grow with realloc: a store of millions of lines is never held twice while it grows.
  Bytes text_;
  Entries entries_;
  const char* source_ = nullptr;  // where the kInSource lines lie
  std::shared_ptr<const Marker> marker_;
  // The lines read since the marker was set or the store changed: each one's marked form, or
  // none when the marker leaves it as it is. Readers are serialized as writers are.
  mutable std::unordered_map<size_t, std::optional<std::string>> marked_;
  size_t dead_ = 0;               // bytes of text_ no entry refers to any longer
};

// Consecutive lines of a Lines, valid as long as its views are.
class LinesView {
 public:
  using value_type = std::string_view;
  using reference = std::string_view;
  using const_reference = std::string_view;
  using const_iterator = Lines::const_iterator;
  using iterator = const_iterator;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;

  // No lines.
  LinesView() = default;
  // The lines from first up to, not including, last.
  LinesView(const_iterator first, const_iterator last) : first_(first), last_(last) {}

  size_t size() const { return static_cast<size_t>(last_ - first_); }
  bool empty() const { return first_ == last_; }
  std::string_view operator[](size_t i) const { return first_[static_cast<difference_type>(i)]; }
  const_iterator begin() const { return first_; }
  const_iterator end() const { return last_; }

 private:
  const_iterator first_, last_;
};

inline LinesView Lines::From(size_t first) const {
  return LinesView(begin() + static_cast<difference_type>(first), end());
}

}  // namespace base
