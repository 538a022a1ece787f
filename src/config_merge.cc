#include "config_merge.h"

#include <algorithm>

#include "base/text.h"

namespace {

using Bookmark = std::pair<std::string, std::string>;

}  // namespace

ConfigState StateFromConfig(const config::Config& cfg, const OptionMap& known) {
  ConfigState s;
  for (const config::KeyValue& kv : cfg.Settings) {
    const std::string key = base::AsciiLower(kv.Key);
    if (key == "configlocation" || known.count(key) == 0) continue;
    if (validateOpt(key, kv.Value)) s.options[key] = kv.Value;
  }
  const auto& marks = cfg.Bookmarks;
  for (size_t i = 0; i < marks.Titles.size() && i < marks.Links.size(); ++i) {
    s.bookmarks.emplace_back(marks.Titles[i], marks.Links[i]);
  }
  for (const config::KeyValue& kv : cfg.Certs) s.pins[base::AsciiLower(kv.Key)] = kv.Value;
  return s;
}

ConfigState MergeConfig(const ConfigState& base, const ConfigState& mine, const ConfigState& disk) {
  ConfigState out;

  out.options = mine.options;
  for (auto& [key, value] : out.options) {
    if (key == "configlocation") continue;
    const auto was = base.options.find(key);
    if (was != base.options.end() && was->second == value) {
      if (const auto theirs = disk.options.find(key); theirs != disk.options.end()) {
        value = theirs->second;
      }
    }
  }

  // This copy only appends and deletes, so mine is base with some entries gone and others added
  // at the end: walking both in order finds exactly which. A deleted entry is counted by its
  // rank among equal entries of base, so the same occurrence goes from disk where it can.
  std::vector<std::pair<Bookmark, size_t>> deleted;  // entry and its rank among equal ones
  std::map<Bookmark, size_t> seen;
  size_t j = 0;
  for (const Bookmark& b : base.bookmarks) {
    const size_t rank = seen[b]++;
    if (j < mine.bookmarks.size() && mine.bookmarks[j] == b) {
      ++j;
    } else {
      deleted.emplace_back(b, rank);
    }
  }
  out.bookmarks = disk.bookmarks;
  // Highest ranks first, so that the ranks of those still to go stay where they were.
  std::sort(deleted.begin(), deleted.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [b, rank] : deleted) {
    std::vector<size_t> at;
    for (size_t i = 0; i < out.bookmarks.size(); ++i) {
      if (out.bookmarks[i] == b) at.push_back(i);
    }
    if (at.empty()) continue;  // already deleted by another copy
    out.bookmarks.erase(out.bookmarks.begin() +
                        static_cast<std::ptrdiff_t>(at[std::min(rank, at.size() - 1)]));
  }
  out.bookmarks.insert(out.bookmarks.end(), mine.bookmarks.begin() + static_cast<std::ptrdiff_t>(j),
                       mine.bookmarks.end());

  out.pins = disk.pins;
  for (const auto& [host, value] : mine.pins) {
    const auto was = base.pins.find(host);
    if (was == base.pins.end() || was->second != value) out.pins[host] = value;
  }
  for (const auto& [host, value] : base.pins) {
    if (mine.pins.count(host) == 0) out.pins.erase(host);
  }
  return out;
}
