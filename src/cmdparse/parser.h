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
  std::vector<std::string> Value;  // further words in order
  Comtype Type = AddressOnly;
};

class Parser {
 public:
  explicit Parser(std::string_view line);
  base::Result<Command> Parse();

 private:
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

Parser NewParser(std::string_view line);

}  // namespace cmdparse
