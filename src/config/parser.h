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

// Reads one file's text; the parser keeps its own copy of it.
class Parser {
 public:
  explicit Parser(std::string_view text);
  // On failure nothing of what was read is kept; the error names the row.
  base::Result<Config> Parse();

 private:
  // The next token; unscan makes the next scan return it again.
  Token scan();
  void unscan();
  // One key line, from its key to its line feed, keys and values trimmed of white space.
  base::Result<KeyValue> parseKeyValue();

  scanner s_;
  int row_ = 1;  // the line being read, from 1
  struct {
    Token token;
    int size = 0;
  } buffer_;
};

// A parser over the whole text of a configuration file.
Parser NewParser(std::string_view text);

// Whether text can be written as a key (a bookmark title) or a value (an address, an option
// value) and read back unchanged.
bool IsWritableKey(std::string_view text);
bool IsWritableValue(std::string_view text);

}  // namespace config
