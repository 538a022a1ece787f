#pragma once
// The command line's tokens: words, action words, numbers and white space, read from one typed
// line decoded as UTF-8.
#include <string>
#include <string_view>

#include "base/char_reader.h"

namespace cmdparse {

// Token kinds. The numbers show in an error message, so they are fixed.
enum tok : int {
  TokText = 0,     // a word that is not an action word, its case kept
  TokAction = 1,   // an action word, upper-cased
  TokNumber = 2,   // a run of decimal digits
  TokEnd = 3,      // the end of input; empty text
  TokSpace = 4,    // a run of space, tab and line feed
  TokIllegal = 5,  // one character that can start no other token; the text is that character
};

struct Token {
  tok kind = TokEnd;
  std::string val;
  // The characters as typed: val itself for every kind but an action word, whose val is
  // upper-cased. A word that stands where a value goes keeps this text.
  std::string typed;
};

// Splits a line into tokens; after the end of input every call returns TokEnd again.
class scanner {
 public:
  explicit scanner(std::string_view line);
  Token scan();

 private:
  Token scanWhitespace();
  Token scanNumber();
  Token scanText();

  base::CharReader r_;
};

}  // namespace cmdparse
