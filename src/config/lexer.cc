/*
 * Picks each token by the first character that is not a blank, then hands over to a helper that
 * reads to the token's end. A helper puts back an "=" or line feed that belongs to the next token,
 * so a key line comes out over three calls as key, value and line end. Errors are returned as
 * tokens too.
 */
#include "config/lexer.h"

#include "base/text.h"

namespace config {
namespace {

// A NUL inside the text equals this too, so it ends the file early.
constexpr char32_t kEnd = 0;

bool isBlank(char32_t c) { return c == ' ' || c == '\t'; }

Token error(std::string message) { return Token{TokError, std::move(message)}; }

}  // namespace

scanner::scanner(std::string_view text) : r_(text) {}

Token scanner::scan() {
  char32_t c = r_.Read();
  while (isBlank(c)) c = r_.Read();
  if (c == '[') return scanSection();
  // Only a key's first character must be printable ASCII: "café=1" scans, "é=x" fails. It is put
  // back so that scanKey collects the whole key.
  if (c >= 33 && c <= 126 && c != '=' && c != ']') {
    r_.Unread();
    return scanKey();
  }
  if (c == '=') return scanValue();
  if (c == '\n') return Token{TokNewline, "New line"};
  if (c == kEnd) return Token{TokEnd, "Reached end of feed"};
  return error("Error on character " + base::QuoteChar(c));
}

Token scanner::scanSection() {
  std::string name;
  // The first character is the name's whatever it is, so "[]" has not ended yet.
  char32_t c = r_.Read();
  if (c == kEnd) return error("Reached end of feed without closing section");
  base::AppendUtf8(name, c);
  for (;;) {
    c = r_.Read();
    switch (c) {
      case ']':
        return Token{TokSection, std::move(name)};
      case '\n':
        r_.Unread();
        return error("No closing brace for section before newline");
      case '=':
        return error("Illegal character");
      case '[':
        skipToEndOfLine();
        return error("Second left brace encountered before closing right brace in section");
      case kEnd:
        return error("Reached end of feed without closing section");
      default:
        base::AppendUtf8(name, c);
    }
  }
}

Token scanner::scanKey() {
  std::string key;
  for (;;) {
    const char32_t c = r_.Read();
    switch (c) {
      case '=':
        r_.Unread();
        return Token{TokKey, std::move(key)};
      case '\n':
        r_.Unread();
        return error("No value assigned to key");
      case '[':
      case ']':
        skipToEndOfLine();
        return error("Illegal brace character in key");
      case kEnd:
        return error("Reached end of feed without assigning value to key");
      default:
        base::AppendUtf8(key, c);
    }
  }
}

Token scanner::scanValue() {
  std::string value;
  for (;;) {
    const char32_t c = r_.Read();
    switch (c) {
      case '\n':
      case kEnd:
        // Without this the line feed would be lost, and the parser demands a TokNewline after a
        // key's value.
        r_.Unread();
        return Token{TokValue, std::move(value)};
      case '[':
      case ']':
        skipToEndOfLine();
        // The pair reader reports this as a missing value, so the key's text serves.
        return error("Illegal brace character in key");
      default:
        base::AppendUtf8(value, c);
    }
  }
}

// Stops before the line feed, so the scan after an error returns TokNewline instead of the bad
// line's rest.
void scanner::skipToEndOfLine() {
  for (char32_t c = r_.Read(); c != kEnd; c = r_.Read()) {
    if (c == '\n') {
      r_.Unread();
      return;
    }
  }
}

}  // namespace config
