// Wrapping: with the colour flag off no ESC byte survives (but for a search's own highlight),
// with it on only well-formed colour sequences do; no other control byte, C1 control or invalid
// UTF-8 reaches a display line; no line is wider than the width asked for (a line holds width + 1
// columns, the terminal width); and no text is lost or doubled at a break.
// Input: width, flags (colour, page kind, theme), the length of a search term, the term, then the
// page's content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz_check.h"
#include "page.h"

using fuzzcheck::Require;

namespace {

// Where a control string whose text starts at from goes on: past its terminator (BEL, CAN, SUB,
// ESC "\\" or U+009C; another ESC ends it and is read afresh), or, with no end within 64 KiB, just
// after its introducer.
size_t AfterControlString(std::string_view content, size_t from) {
  for (size_t i = from; i < content.size() && i - from <= 64 * 1024; ++i) {
    const unsigned char b = static_cast<unsigned char>(content[i]);
    if (b == 0x07 || b == 0x18 || b == 0x1A) return i + 1;
    if (b == 0x1B) return i + 1 < content.size() && content[i + 1] == '\\' ? i + 2 : i;
    if (b == 0xC2 && i + 1 < content.size() && static_cast<unsigned char>(content[i + 1]) == 0x9C) {
      return i + 2;
    }
  }
  return from;
}

// The '#' characters of content that the wrapper shows: outside escape sequences, which run
// from ESC to the next ASCII letter, and outside control strings (ESC and one of "]PX^_", or
// their 8-bit forms U+0090, U+0098, U+009D to U+009F, to their terminator). A local file shows
// its escapes instead.
size_t ShownHashes(std::string_view content, bool local) {
  size_t n = 0;
  bool escape = false;
  for (size_t i = 0; i < content.size();) {
    const char c = content[i];
    if (escape) {
      escape = !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    } else if (c == '\033' && !local) {
      if (i + 1 < content.size() && std::string_view("]PX^_").find(content[i + 1]) !=
                                        std::string_view::npos) {
        i = AfterControlString(content, i + 2);
        continue;
      }
      escape = true;
    } else if (c == '\xC2' && !local && i + 1 < content.size() &&
               std::string_view("\x90\x98\x9D\x9E\x9F").find(content[i + 1]) !=
                   std::string_view::npos) {
      i = AfterControlString(content, i + 2);
      continue;
    } else {
      n += c == '#';
    }
    ++i;
  }
  return n;
}

// Whether s, but for an indent of spaces, is one unit the wrapper never splits: one cluster that
// takes columns (a character with its marks, a joined emoji sequence, a flag) with any that take
// none, or the four characters that show an escape in a local file.
bool OneUnit(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.starts_with("\\033")) s.remove_prefix(3);  // its "3" takes the marks that follow
  int wide = 0;
  for (size_t pos = 0; pos < s.size();) {
    const base::Cluster k = base::NextCluster(s, pos);
    wide += k.width > 0;
    pos = k.end;
  }
  return wide <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int width = data[0] % 160;
  const bool color = data[1] & 1;
  const int kind = (data[1] >> 1) % 3;  // text, menu, local file
  static constexpr std::string_view kThemes[] = {"normal", "inverse", "color", "normal"};
  const std::string_view theme = kThemes[(data[1] >> 3) & 3];
  const size_t term_size = std::min<size_t>(data[2] % 16, size - 3);
  const std::string term(reinterpret_cast<const char*>(data) + 3, term_size);
  const std::string content(reinterpret_cast<const char*>(data) + 3 + term_size,
                            size - 3 - term_size);

  Url u;
  u.Scheme = kind == 2 ? "local" : "gopher";
  u.Mime = kind == 1 ? "1" : kind == 0 ? "0" : "";
  Page pg = MakePage(u, content, {});
  pg.FileType = "text";
  pg.SearchTerm = term;
  pg.WrapContent(width, color, theme);

  const std::string on = HighlightForm("", theme);  // the highlight's two sequences
  const std::string_view hl_on = std::string_view(on).substr(0, on.find('\033', 1));
  const std::string_view hl_off = std::string_view(on).substr(hl_on.size());
  auto own = [&](std::string_view s) -> size_t {
    if (!term.empty()) {
      if (s.starts_with(hl_on)) return hl_on.size();
      if (s.starts_with(hl_off)) return hl_off.size();
    }
    return color ? fuzzcheck::SgrLength(s) : 0;
  };

  size_t hashes = 0;
  for (std::string_view line : pg.WrappedContent) {
    Require(line.find('\n') == std::string_view::npos, "a line feed inside a display line");
    Require(fuzzcheck::FirstForeign(line, "", own) == std::string_view::npos,
            color ? "a control byte or a sequence other than a colour survives"
                  : "a control byte or an escape survives with colour off");
    const std::string visible = base::StripEscapes(line);
    if (base::DisplayWidth(visible) > static_cast<size_t>(width) + 1) {
      if (!OneUnit(visible)) std::fprintf(stderr, "line %s\n", base::Quote(line).c_str());
      Require(OneUnit(visible), "a display line wider than asked");
    }
    for (char c : visible) hashes += c == '#';
  }
  if (term.find('#') == std::string::npos) {
    Require(hashes == ShownHashes(content, kind == 2), "text lost or doubled by wrapping");
  }
  return 0;
}
