#include "config/parser.h"

#include <string>
#include <utility>

#include "base/text.h"

namespace config {
namespace {

using namespace std::string_view_literals;

std::string rowText(int row) { return " on row " + std::to_string(row); }

// Whether s holds only whole UTF-8 sequences; the reader would turn any other byte into U+FFFD.
bool isValidUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    if (base::DecodeUtf8(s, pos) == base::kReplacement && pos - start == 1) return false;
  }
  return true;
}

// Whether s, free of the forbidden bytes, reads back as itself: valid UTF-8, nothing to trim.
bool isStorable(std::string_view s, std::string_view forbidden) {
  return s.find_first_of(forbidden) == std::string_view::npos && isValidUtf8(s) &&
         base::TrimSpace(s).size() == s.size();
}

// A carriage return inside a key or a value would read back unchanged; it is refused all the same,
// so that no written line holds what another tool takes for a line end.
constexpr std::string_view kNotInValue = "[]\n\r\0"sv;
constexpr std::string_view kNotInKey = "=[]\n\r\0"sv;

}  // namespace

Parser::Parser(std::string_view text) : s_(text) {}

Parser NewParser(std::string_view text) { return Parser(text); }

Token Parser::scan() {
  if (buffer_.size != 0) {
    buffer_.size = 0;
    return buffer_.token;
  }
  buffer_.token = s_.scan();
  return buffer_.token;
}

void Parser::unscan() { buffer_.size = 1; }

base::Result<Config> Parser::Parse() {
  row_ = 1;
  std::string section;  // empty until the first section line; a name is never empty
  Config cfg;
  for (;;) {
    Token t = scan();
    switch (t.kind) {
      case TokNewline:
        ++row_;
        break;
      case TokSection:
        section = base::AsciiUpper(t.val);
        break;
      case TokKey: {
        unscan();
        auto kv = parseKeyValue();
        if (!kv) return kv.error();
        if (section == "SETTINGS") {
          cfg.Settings.push_back(std::move(kv.value()));
        } else if (section == "CERTS") {
          cfg.Certs.push_back(std::move(kv.value()));
        } else if (section == "BOOKMARKS") {
          cfg.Bookmarks.Titles.push_back(std::move(kv->Key));
          cfg.Bookmarks.Links.push_back(std::move(kv->Value));
        }
        break;
      }
      case TokValue:
        break;
      case TokError:
        return base::Error{"Error on row " + std::to_string(row_) + ": " + t.val};
      case TokEnd:
        return cfg;
    }
  }
}

base::Result<KeyValue> Parser::parseKeyValue() {
  const Token key = scan();
  const Token value = scan();
  if (value.kind != TokValue) return base::Error{"Got non-value expected VALUE" + rowText(row_)};
  const Token end = scan();
  if (end.kind != TokNewline) {
    return base::Error{"Expected NEWLINE, got " + base::QuoteChar(static_cast<char32_t>(end.kind)) +
                       rowText(row_)};
  }
  ++row_;
  return KeyValue{std::string(base::TrimSpace(key.val)), std::string(base::TrimSpace(value.val))};
}

bool IsWritableKey(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 33 || first > 126) return false;
  return isStorable(text, kNotInKey);
}

bool IsWritableValue(std::string_view text) { return isStorable(text, kNotInValue); }

}  // namespace config
