// The line editor fed any bytes, cut into reads at every 0xFF byte, with a history shared by
// the lines: the text never holds a control other than a tab, the cursor stays on a character's
// start within it, and every view of it fits its columns with the cursor inside.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "cui/line_editor.h"
#include "fuzz_check.h"

namespace {

bool CharStart(const std::string& s, size_t pos) {
  return pos == s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

void Check(cui::LineEditor& e) {
  using fuzzcheck::Require;
  const std::string& text = e.Text();
  Require(e.Cursor() <= text.size() && CharStart(text, e.Cursor()), "cursor on a character");
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = base::DecodeUtf8(text, pos);
    Require(c == '\t' || !base::IsControl(c), "no control but a tab in the text");
  }
  for (size_t cols : {1u, 2u, 7u, 80u}) {
    const cui::LineEditor::View v = e.Fit(cols);
    Require(v.begin <= e.Cursor() && e.Cursor() <= v.end && v.end <= text.size(),
            "the view holds the cursor");
    Require(CharStart(text, v.begin) && CharStart(text, v.end), "the view on characters");
    const std::string shown = base::Inert(std::string_view(text).substr(v.begin, v.end - v.begin));
    Require(base::DisplayWidth(shown) <= cols - 1 && v.cursor_column <= cols - 1,
            "the view fits its columns");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  cui::LineHistory history(4);
  cui::LineEditor e(&history);
  size_t start = 0;
  while (start <= in.size()) {
    const size_t cut = in.find('\xff', start);
    const std::string_view read = in.substr(start, cut == std::string_view::npos ? cut : cut - start);
    e.Feed(read);
    if (e.AwaitingEscape() && !read.empty() && read.size() % 2) e.EscapeAlone();
    Check(e);
    if (e.state() != cui::LineEditor::State::kTyping) e = cui::LineEditor(&history);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return 0;
}
