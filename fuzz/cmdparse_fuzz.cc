// The command line: any line either fails with one of the three known sentences or gives a record
// of the shape its first two tokens name, whose words hold no white space and no more than the
// line did; written out again with single spaces, the record parses to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "cmdparse/parser.h"
#include "fuzz_check.h"

using fuzzcheck::Require;

namespace {

// The comparison is exact, so only upper case counts: "ADD" is an action word here and "add" is
// not.
bool IsActionWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "ADD",    "BOOKMARKS", "CHECK", "DELETE", "HELP", "HOME", "PURGE", "QUIT",
      "RELOAD", "SEARCH",    "SET",   "WRITE",  "A",    "B",    "C",     "D",
      "?",      "H",         "P",     "Q",      "R",    "S",    "W"};
  for (std::string_view k : kWords) {
    if (w == k) return true;
  }
  return false;
}

// An empty string is not a number, so an empty target cannot pass for a link.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsWord(std::string_view s) {
  // The set of separators is a C string and ends at its first NUL, so NUL needs the second search.
  return !s.empty() && s.find_first_of(" \t\n", 0) == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

bool Same(const cmdparse::Command& a, const cmdparse::Command& b) {
  return a.Action == b.Action && a.Target == b.Target && a.Value == b.Value && a.Type == b.Type;
}

// The line as the reader sees it: up to the first NUL, invalid bytes as U+FFFD, no white space,
// in upper case.
std::string Squeezed(std::string_view line) {
  std::string out;
  for (size_t pos = 0; pos < line.size();) {
    // DecodeUtf8 moves pos forward itself, which is why the loop has no increment.
    const char32_t c = base::DecodeUtf8(line, pos);
    if (c == 0) break;
    if (c == ' ' || c == '\t' || c == '\n') continue;
    base::AppendUtf8(out, c);
  }
  // Upper case on both sides of the later comparison makes it blind to changes of case.
  return base::AsciiUpper(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cmdparse;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = NewParser(line).Parse();
  if (!parsed) {
    const std::string& m = parsed.error().message;
    Require(m.starts_with("Found \"") &&
                (m.ends_with("\", expected action, url, or link number") ||
                 m.ends_with("\", expected EOF") || m.ends_with(" (1), expected value") ||
                 m.ends_with(" (5), expected value")),
            "unknown error text");
    return 0;
  }
  const Command& c = *parsed;
  switch (c.Type) {
    case AddressOnly:
    case LinkOnly:
      Require(c.Action.empty() && c.Value.empty() && IsWord(c.Target), "a lone word malformed");
      Require((c.Type == LinkOnly) == IsDigits(c.Target), "a lone number taken for a word");
      break;
    case ActionOnly:
      Require(c.Target.empty() && c.Value.empty(), "an action alone with more");
      break;
    case ActionLink:
    case ActionLinkValues:
      Require(IsDigits(c.Target), "the link of an action is not a number");
      Require((c.Type == ActionLink) == c.Value.empty(), "values disagree with the shape");
      break;
    case ActionValue:
    case ActionValues:
      Require(c.Target.empty() && !c.Value.empty(), "an action's word missing");
      Require((c.Type == ActionValue) == (c.Value.size() == 1), "values disagree with the shape");
      // A command word after the action is a value like any other ("search home").
      Require(!IsDigits(c.Value[0]), "the first value is a link number");
      break;
    default:
      Require(false, "unknown shape");
  }
  Require(c.Action.empty() || IsActionWord(c.Action), "an action that is no action word");
  for (const std::string& v : c.Value) Require(IsWord(v), "a value holds white space");

  std::string rebuilt = c.Action;
  auto add = [&rebuilt](const std::string& w) {
    if (!rebuilt.empty()) rebuilt += ' ';
    rebuilt += w;
  };
  if (!c.Target.empty()) add(c.Target);
  for (const std::string& v : c.Value) add(v);
  std::string joined = c.Action + c.Target;
  for (const std::string& v : c.Value) joined += v;
  Require(base::AsciiUpper(joined) == Squeezed(line), "the words are not what the line held");

  auto again = NewParser(rebuilt).Parse();
  Require(again.has_value() && Same(c, *again), "the record written out parses differently");
  return 0;
}
