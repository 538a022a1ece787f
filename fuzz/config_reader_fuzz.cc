// The configuration file's reader on any bytes: it fails only with a sentence, and whatever it
// reads, written out again in the file's format, reads back to the same sections, keys and values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/parser.h"
#include "fuzz_check.h"

using fuzzcheck::Require;

namespace {

bool SameLines(const std::vector<config::KeyValue>& a, const std::vector<config::KeyValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Key != b[i].Key || a[i].Value != b[i].Value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = config::NewParser(text).Parse();
  if (!read) {
    Require(!read.error().message.empty(), "a failure without a sentence");
    return 0;
  }
  const config::Config& c = *read;
  Require(c.Bookmarks.Titles.size() == c.Bookmarks.Links.size(), "a title without its address");
  std::string again = "[SETTINGS]\n";
  for (const auto& kv : c.Settings) again += kv.Key + "=" + kv.Value + "\n";
  again += "[BOOKMARKS]\n";
  for (size_t i = 0; i < c.Bookmarks.Titles.size(); ++i) {
    again += c.Bookmarks.Titles[i] + "=" + c.Bookmarks.Links[i] + "\n";
  }
  again += "[CERTS]\n";
  for (const auto& kv : c.Certs) again += kv.Key + "=" + kv.Value + "\n";
  auto reread = config::NewParser(again).Parse();
  Require(reread.has_value(), "what was read does not read back");
  Require(SameLines(c.Settings, reread->Settings) && SameLines(c.Certs, reread->Certs) &&
              c.Bookmarks.Titles == reread->Bookmarks.Titles &&
              c.Bookmarks.Links == reread->Bookmarks.Links,
          "what was read reads back different");
  return 0;
}
