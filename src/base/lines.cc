#include "base/lines.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <utility>

namespace base {

namespace {

constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();
constexpr size_t kMaxLine = Lines::kInSource - 1;

// Refuses text an entry cannot address, as a standard container refuses to grow past its
// max_size(). A page never comes near: replies are capped far below, and wrapping and
// highlighting grow them by a bounded factor.
void CheckFits(size_t bytes) {
  if (bytes > kMaxText) throw std::length_error("display lines beyond 4 GiB");
}

void CheckLineFits(size_t bytes) {
  if (bytes > kMaxLine) throw std::length_error("a display line beyond 2 GiB");
}

}  // namespace

Lines::Lines(std::string text, std::span<const size_t> breaks) : text_(std::move(text)) {
  Cut(breaks);
}

Lines::Lines(std::string text, std::span<const uint32_t> breaks) : text_(std::move(text)) {
  Cut(breaks);
}

Lines::Lines(std::string text, Entries entries)
    : Lines(std::move(text), std::move(entries), std::string_view()) {}

Lines::Lines(std::string text, Entries entries, std::string_view source)
    : text_(std::move(text)), entries_(std::move(entries)), source_(source.data()) {
  CheckFits(text_.size());
  if (text_.capacity() - text_.size() > text_.size() / 8) text_.shrink_to_fit();
  if (entries_.capacity() - entries_.size() > entries_.size() / 8) entries_.shrink_to_fit();
  for ([[maybe_unused]] const Entry& e : entries_) {
    [[maybe_unused]] const size_t within = (e.size & kInSource) ? source.size() : text_.size();
    assert(e.offset <= within && (e.size & ~kInSource) <= within - e.offset);
  }
}

void Lines::Rebase(std::string_view source) { source_ = source.data(); }

template <class Offset>
void Lines::Cut(std::span<const Offset> breaks) {
  CheckFits(text_.size());
  // A buffer reserved for more than it got, or grown by doubling, may hold up to twice its text;
  // one copy gives that back.
  if (text_.capacity() - text_.size() > text_.size() / 8) text_.shrink_to_fit();
  entries_.reserve(breaks.size() + 1);
  size_t start = 0;
  for (const size_t at : breaks) {
    assert(start <= at && at <= text_.size());
    entries_.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(at - start)});
    start = at;
  }
  entries_.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(text_.size() - start)});
}

Lines::Lines(const std::vector<std::string>& lines) {
  size_t total = 0;
  for (const std::string& line : lines) total += line.size();
  CheckFits(total);
  text_.reserve(total);
  entries_.reserve(lines.size());
  for (const std::string& line : lines) entries_.push_back(Append(line));
}

Lines::Entry Lines::Append(std::string_view line) {
  CheckLineFits(line.size());
  CheckFits(text_.size() + line.size());
  const Entry e{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(line.size())};
  text_ += line;
  return e;
}

void Lines::Set(size_t i, std::string_view line) {
  marked_.clear();
  assert(i < entries_.size());
  std::string kept;
  if (text_.size() + line.size() > kMaxText) {
    // Compacting moves the text, so a line that views it is copied aside first.
    kept.assign(line);
    line = kept;
    Compact();
  }
  const uint32_t old = entries_[i].size;
  // Appending before repointing keeps a line that views this text valid while it is copied.
  entries_[i] = Append(line);
  if (!(old & kInSource)) dead_ += old;
  // Reclaiming once the dead bytes outweigh the live ones bounds the text at twice the lines,
  // for a cost of one copy per byte replaced.
  if (dead_ > text_.size() - dead_) Compact();
}

void Lines::Replace(std::span<const size_t> at, std::span<const std::string> with) {
  marked_.clear();
  assert(at.size() == with.size());
  size_t total = 0;
  for (size_t k = 0, i = 0; i < entries_.size(); ++i) {
    if (k < at.size() && at[k] == i) {
      CheckLineFits(with[k].size());
      total += with[k++].size();
    } else if (!(entries_[i].size & kInSource)) {
      total += entries_[i].size;
    }
  }
  CheckFits(total);
  std::string text;
  text.reserve(total);
  for (size_t k = 0, i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    const uint32_t start = static_cast<uint32_t>(text.size());
    if (k < at.size() && at[k] == i) {
      text.append(with[k++]);
      e = {start, static_cast<uint32_t>(text.size() - start)};
    } else if (!(e.size & kInSource)) {
      text.append(text_.view().substr(e.offset, e.size));
      e.offset = start;
    }
  }
  text_ = std::move(text);
  dead_ = 0;
}

void Lines::Extend(std::string_view text, std::span<const Entry> entries) {
  marked_.clear();
  CheckFits(text_.size() + text.size());
  const auto shift = static_cast<uint32_t>(text_.size());
  text_ += text;
  // Grown by doubling, not to the exact size: a store extended many times would copy its
  // entries at every extension.
  if (entries_.capacity() - entries_.size() < entries.size()) {
    entries_.reserve(std::max(entries_.size() + entries.size(), entries_.capacity() * 2));
  }
  for (Entry e : entries) {
    if (!(e.size & kInSource)) e.offset += shift;
    entries_.push_back(e);
  }
}

void Lines::PopBack() {
  marked_.clear();
  assert(!entries_.empty());
  const Entry e = entries_.back();
  entries_.pop_back();
  if (e.size & kInSource) return;
  if (e.offset + e.size == text_.size()) {
    text_.truncate(e.offset);
  } else {
    dead_ += e.size;
  }
}

void Lines::Compact() { Replace({}, {}); }

std::string_view Lines::Marked(size_t i, std::string_view line) const {
  if (const auto it = marked_.find(i); it != marked_.end()) {
    return it->second ? std::string_view(*it->second) : line;
  }
  if (marked_.size() >= kMarkedKept) marked_.clear();
  std::string out;
  if (!marker_->Mark(line, out)) {
    marked_.emplace(i, std::nullopt);
    return line;
  }
  return *marked_.emplace(i, std::move(out)).first->second;
}

bool operator==(const Lines& a, const Lines& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const Lines& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace base
