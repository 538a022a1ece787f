#pragma once
// The configuration file's INI-like format: sections, key lines and empty lines; no comments,
// quoting or escapes. The reader is strict: the first problem makes the whole file unreadable.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/lexer.h"

namespace config {

struct KeyValue {
  std::string Key;
  std::string Value;
};

struct Config {
  struct {
    std::vector<std::string> Titles;
    std::vector<std::string> Links;
  } Bookmarks;
  std::vector<KeyValue> Settings;
  std::vector<KeyValue> Certs;
};

class Parser {
 public:
  explicit Parser(std::string_view text);
  // On failure nothing of what was read is kept; the error names the row.
  base::Result<Config> Parse();

 private:
  // ... the helper defines the private part
};

Parser NewParser(std::string_view text);

// Whether text can be written as a key (a bookmark title) or a value (an address, an option
// value) and read back unchanged.
bool IsWritableKey(std::string_view text);
bool IsWritableValue(std::string_view text);

}  // namespace config
