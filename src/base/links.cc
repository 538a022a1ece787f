#include "base/links.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

namespace base {

namespace {

constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();
// A scheme is looked for this far into a link, and a beginning longer than this is not shared:
// a hostile server naming a new long server in every link fills the table with little.
constexpr size_t kMaxScheme = 32;
constexpr size_t kMaxBeginning = 255;

// The part of link that other links may share: its scheme, "://", its server and the "/" after
// that, or the whole link when no path follows; empty when it has none of that form.
std::string_view Beginning(std::string_view link) {
  const size_t scheme = link.substr(0, kMaxScheme).find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  const std::string_view head = link.substr(0, kMaxBeginning + 1);
  const size_t slash = head.find('/', scheme + 3);
  const size_t end = slash == std::string_view::npos ? link.size() : slash + 1;
  if (end > kMaxBeginning) return {};
  return link.substr(0, end);
}

}  // namespace

Links::Links(std::span<const std::string> links) {
  size_t bytes = 0;
  for (const std::string& link : links) bytes += link.size() + 1;
  Reserve(links.size(), bytes);
  for (const std::string& link : links) Add(link);
}

void Links::swap(Links& other) noexcept {
  text_.swap(other.text_);
  starts_.swap(other.starts_);
  shared_.swap(other.shared_);
  numbers_.swap(other.numbers_);
  std::swap(last_, other.last_);
}

std::string_view Links::RecordOf(size_t i) const {
  const size_t start = starts_[i];
  const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
  return text_.substr(start, end - start);
}

std::string Links::operator[](size_t i) const {
  const std::string_view record = RecordOf(i);
  const auto shared = static_cast<uint8_t>(record[0]);
  const std::string_view begin = shared ? std::string_view(shared_[shared - 1]) : "";
  std::string link;
  link.reserve(begin.size() + record.size() - 1);
  link.append(begin).append(record.substr(1));
  return link;
}

uint8_t Links::Number(std::string_view begin) {
  if (begin.empty()) return 0;
  if (last_ != 0 && shared_[last_ - 1] == begin) return last_;
  if (const auto it = numbers_.find(begin); it != numbers_.end()) return last_ = it->second;
  if (shared_.size() == kShared) return 0;
  shared_.emplace_back(begin);
  last_ = static_cast<uint8_t>(shared_.size());
  numbers_.emplace(shared_.back(), last_);
  return last_;
}

void Links::Record(uint8_t shared, std::string_view rest) {
  if (text_.size() + 1 + rest.size() > kMaxText) throw std::length_error("links beyond 4 GiB");
  starts_.push_back(static_cast<uint32_t>(text_.size()));
  text_ += static_cast<char>(shared);
  text_ += rest;
}

void Links::Add(std::string_view link) {
  const std::string_view begin = Beginning(link);
  const uint8_t shared = Number(begin);
  Record(shared, shared ? link.substr(begin.size()) : link);
}

void Links::AddJoined(std::initializer_list<std::string_view> parts) {
  // Joined in a buffer kept for the next link, so that a menu's thousands of links make no
  // string each; one left large by a long link is given back.
  thread_local std::string joined;
  joined.clear();
  for (const std::string_view part : parts) joined += part;
  Add(joined);
  if (joined.capacity() > 4096) std::string().swap(joined);
}

void Links::AddAll(const Links& more) {
  if (this == &more) {
    const Links copy = more;
    return AddAll(copy);
  }
  // Grown by doubling: a store added to a part at a time would copy its starts at every part.
  if (starts_.capacity() - starts_.size() < more.size()) {
    starts_.reserve(std::max(starts_.size() + more.size(), starts_.capacity() * 2));
  }
  // Each beginning of more is numbered here once.
  std::array<int, kShared + 1> number;
  number.fill(-1);
  number[0] = 0;
  for (size_t i = 0; i < more.size(); ++i) {
    const std::string_view record = more.RecordOf(i);
    const auto theirs = static_cast<uint8_t>(record[0]);
    if (number[theirs] < 0) number[theirs] = Number(more.shared_[theirs - 1]);
    if (theirs != 0 && number[theirs] == 0) {
      Add(more[i]);  // no room for its beginning here: held whole
    } else {
      Record(static_cast<uint8_t>(number[theirs]), record.substr(1));
    }
  }
}

void Links::Reserve(size_t links, size_t bytes) {
  starts_.reserve(starts_.size() + links);
  text_.reserve(text_.size() + bytes);
}

void Links::ShrinkToFit() {
  text_.shrink_to_fit();
  starts_.shrink_to_fit();
}

size_t Links::footprint() const {
  size_t n = text_.capacity() + starts_.capacity() * sizeof(uint32_t);
  for (const std::string& s : shared_) n += s.capacity() * 2;  // held in the table's key too
  return n;
}

namespace {

template <class Other>
bool SameLinks(const Links& a, const Other& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Links& a, const Links& b) { return SameLinks(a, b); }

bool operator==(const Links& a, const std::vector<std::string>& b) { return SameLinks(a, b); }

}  // namespace base
