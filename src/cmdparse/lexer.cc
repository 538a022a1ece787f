/*
 * Cuts a line into tokens: one character picks the kind, then the longest run of that kind is
 * taken. The picking character is put back first so that the run loop reads it again, and each
 * loop returns the one character it read too far. A single step of pushback is thus all that is
 * used.
 */
#include "cmdparse/lexer.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace cmdparse {
namespace {

// Belongs to none of the character classes below, so it ends every run; a NUL inside the line
// therefore counts as the end of input.
constexpr char32_t kEnd = 0;

struct ActionWord {
  std::string_view word, short_form;
};

// The action words, each with its one-letter short form; SEARCH has none.
constexpr ActionWord kActions[] = {
    {"ADD", "A"},    {"BOOKMARKS", "B"}, {"CHECK", "C"}, {"DELETE", "D"},
    {"HELP", "?"},   {"HOME", "H"},      {"PURGE", "P"}, {"QUIT", "Q"},
    {"RELOAD", "R"}, {"SEARCH", ""},     {"SET", "S"},   {"WRITE", "W"},
};

bool isWhitespace(char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
// Every letter of every language is part of a word, so code points from 128 up count too.
bool isWordChar(char32_t c) { return (c >= 33 && c <= 126) || c >= 128; }

bool isAction(std::string_view upper) {
  // SEARCH's short form is empty, so an empty word would match it.
  if (upper.empty()) return false;
  return std::any_of(std::begin(kActions), std::end(kActions), [upper](const ActionWord& a) {
    return a.word == upper || a.short_form == upper;
  });
}

}  // namespace

scanner::scanner(std::string_view line) : r_(line) {}

Token scanner::scan() {
  const char32_t c = r_.Read();
  if (isWhitespace(c)) {
    r_.Unread();
    return scanWhitespace();
  }
  // Must come before the word test, as digits are word characters too: "3x" gives 3 and x, but
  // "x3" is one word.
  if (isDigit(c)) {
    r_.Unread();
    return scanNumber();
  }
  if (isWordChar(c)) {
    r_.Unread();
    return scanText();
  }
  if (c == kEnd) return Token{TokEnd, "", ""};
  // Control characters such as carriage return and escape land here, already consumed, so the next
  // call moves on.
  Token t{TokIllegal, "", ""};
  base::AppendUtf8(t.val, c);
  t.typed = t.val;
  return t;
}

Token scanner::scanWhitespace() {
  Token t{TokSpace, "", ""};
  for (char32_t c = r_.Read(); isWhitespace(c); c = r_.Read())
    t.val.push_back(static_cast<char>(c));
  r_.Unread();
  t.typed = t.val;
  return t;
}

Token scanner::scanNumber() {
  Token t{TokNumber, "", ""};
  for (char32_t c = r_.Read(); isDigit(c); c = r_.Read()) t.val.push_back(static_cast<char>(c));
  r_.Unread();
  t.typed = t.val;
  return t;
}

Token scanner::scanText() {
  std::string text;
  for (char32_t c = r_.Read(); isWordChar(c); c = r_.Read()) base::AppendUtf8(text, c);
  r_.Unread();
  std::string upper = base::AsciiUpper(text);
  if (isAction(upper)) return Token{TokAction, std::move(upper), std::move(text)};
  return Token{TokText, text, text};
}

}  // namespace cmdparse
