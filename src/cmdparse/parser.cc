/*
 * Turns tokens into a Command: Parse looks at the first token, puts it back and hands over to the
 * action or the non-action branch. For an action, the second token goes to Target or Value by its
 * kind, and a third changes the shape to the one with further values. The scanner is never
 * rewound, so a parser serves for one call of Parse.
 */
#include "cmdparse/parser.h"

#include <utility>

#include "base/text.h"

namespace cmdparse {

Parser::Parser(std::string_view line) : s_(line) {}

Parser NewParser(std::string_view line) { return Parser(line); }

Token Parser::scan() {
  // The token stays in the buffer after it is returned, so unscan only has to set the size; there
  // is one step back, no more.
  if (buffer_.size != 0) {
    buffer_.size = 0;
    return buffer_.token;
  }
  Token t = s_.scan();
  while (t.kind == TokSpace) t = s_.scan();
  buffer_.token = t;
  return t;
}

void Parser::unscan() { buffer_.size = 1; }

base::Result<Command> Parser::Parse() {
  const Token first = scan();
  unscan();
  if (first.kind == TokAction) return parseAction();
  return parseNonAction();
}

base::Result<Command> Parser::parseNonAction() {
  Command cmd;
  Token t = scan();
  if (t.kind == TokNumber) {
    cmd.Type = LinkOnly;
  } else if (t.kind == TokText) {
    cmd.Type = AddressOnly;
  } else {
    return base::Error{"Found " + base::Quote(t.val) + ", expected action, url, or link number"};
  }
  cmd.Target = std::move(t.val);
  t = scan();
  // The message shows val, not typed, so "x q" reports "Q".
  if (t.kind != TokEnd) return base::Error{"Found " + base::Quote(t.val) + ", expected EOF"};
  return cmd;
}

base::Result<Command> Parser::parseAction() {
  Command cmd;
  cmd.Action = scan().val;
  Token t = scan();
  switch (t.kind) {
    case TokEnd:
      cmd.Type = ActionOnly;
      return cmd;
    case TokText:
    case TokAction:  // "search home" looks for "home": only the first word is an action
      cmd.Value.push_back(std::move(t.typed));
      cmd.Type = ActionValue;
      break;
    case TokNumber:
      cmd.Target = std::move(t.val);
      cmd.Type = ActionLink;
      break;
    // Only TokIllegal gets here, since scan drops white space.
    default:
      return base::Error{"Found " + base::Quote(t.val) + " (" +
                         std::to_string(static_cast<int>(t.kind)) + "), expected value"};
  }
  t = scan();
  if (t.kind == TokEnd) return cmd;
  // "add 3 my page" arrives as ActionLink with Target 3 and leaves as ActionLinkValues with "my"
  // and "page" in Value.
  cmd.Type = cmd.Type == ActionLink ? ActionLinkValues : ActionValues;
  // Past the second place every token is a value, whatever its kind, with its text as typed.
  for (; t.kind != TokEnd; t = scan()) cmd.Value.push_back(std::move(t.typed));
  return cmd;
}

}  // namespace cmdparse
