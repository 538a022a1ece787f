#pragma once
// The configuration file's tokens: section names, keys, values and line ends, read from the file's
// text decoded as UTF-8.
#include <string>
#include <string_view>

#include "base/char_reader.h"

namespace config {

// Token kinds. The numbers show in an error message, so they are fixed.
enum TokenType : int {
  TokSection = 0,  // the name between "[" and "]"
  TokKey = 1,      // the key, up to but not including "="
  TokValue = 2,    // the value, after "=" up to the end of the line
  TokEnd = 3,      // "Reached end of feed"
  TokNewline = 4,  // "New line"
  TokError = 5,    // the scanner's message
};

struct Token {
  TokenType kind = TokEnd;
  std::string val;
};

// Splits the file into tokens; after the end of the file every call returns TokEnd again.
class scanner {
 public:
  explicit scanner(std::string_view text);
  Token scan();

 private:
  Token scanSection();
  Token scanKey();
  Token scanValue();
  void skipToEndOfLine();

  base::CharReader r_;
};

}  // namespace config
