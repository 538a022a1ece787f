#pragma once
// The command language typed after ":": one line becomes a Command of one of seven shapes.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmdparse/lexer.h"

namespace cmdparse {

enum Comtype {
  AddressOnly = 0,       // one word
  LinkOnly = 1,          // one number
  ActionOnly = 2,        // an action alone
  ActionLink = 3,        // action, number
  ActionLinkValues = 4,  // action, number, further tokens
  ActionValues = 5,      // action, word, further tokens
  ActionValue = 6,       // action, word
};

struct Command {
  std::string Action;              // upper case; empty without an action
  std::string Target;              // the address or number as typed
  std::vector<std::string> Value;  // further words in order, as typed
  Comtype Type = AddressOnly;
};

// Parses one line; the parser keeps its own copy of the line.
class Parser {
 public:
  explicit Parser(std::string_view line);
  // The whole line as a Command, or the first problem met as a readable error.
  base::Result<Command> Parse();

 private:
  // The next token that is not white space; unscan makes the next scan return it again.
  Token scan();
  void unscan();
  base::Result<Command> parseAction();
  base::Result<Command> parseNonAction();

  scanner s_;
  struct {
    Token token;
    int size = 0;
  } buffer_;
};

// A parser over the typed line, white space at its ends included.
Parser NewParser(std::string_view line);

}  // namespace cmdparse
