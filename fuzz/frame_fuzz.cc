// Whole frames from hostile text: a page (text, gopher menu, local file or gemini document), its
// address, a message and bookmark titles, drawn at any size down to 1 x 1, with the panel open or
// shut, a search active, scrolled and resized. Every byte written to the terminal is text, a line
// feed, the program's own cursor, erase and scrolling-region sequences or a colour sequence;
// outside the colour theme only the program's own attributes; a full frame never scrolls the
// screen; and what the terminal shows after the updates is what a whole frame shows.
// Input: rows, columns, flags, a scroll amount, the rows and columns after a resize, then page,
// search term, address, message and bookmark titles (one a line), separated by 0x1E.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "client.h"
#include "defaults.h"
#include "fuzz_check.h"
#include "gemini/gemini_internal.h"
#include "gopher/gopher_internal.h"
#include "support/fake_terminal.h"
#include "support/screen.h"

using fuzzcheck::Require;

namespace {

const Environment& Env() {
  static const Environment env = [] {
    std::string templ = "/tmp/sk-frame-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) __builtin_trap();
    return Environment{templ, templ + "/config"};
  }();
  return env;
}

// The length of the cursor, erase, scrolling or attribute sequence at the start of s that this
// program writes itself, or 0: ESC D or ESC M (index, reverse index), or ESC "[", digits and
// ";", then one of H A B C D J K r m. Attributes are only those the program uses, unless any
// colour sequence may pass (the colour theme keeps the page's own).
size_t OwnSequence(std::string_view s, bool any_colour) {
  if (any_colour) {
    if (const size_t n = fuzzcheck::SgrLength(s)) return n;
  }
  if (s.size() >= 2 && s[0] == '\033' && (s[1] == 'D' || s[1] == 'M')) return 2;
  if (s.size() < 3 || s[0] != '\033' || s[1] != '[') return 0;
  size_t i = 2;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
  if (i == s.size() || std::string_view("HABCDJKrm").find(s[i]) == std::string_view::npos) {
    return 0;
  }
  if (s[i] == 'm') {
    for (const std::string& p : base::Split(s.substr(2, i - 2), ";")) {
      static constexpr std::string_view kOwn[] = {"",   "0",  "1",  "2",  "7",
                                                  "22", "27", "31", "39", "41"};
      bool known = false;
      for (std::string_view k : kOwn) known = known || p == k;
      if (!known) return 0;
    }
  }
  return i + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int rows = 1 + data[0] % 40, cols = 1 + data[1] % 120;
  const uint8_t flags = data[2];
  const int scroll = static_cast<int8_t>(data[3]);
  const int rows2 = 1 + data[4] % 40, cols2 = 1 + data[5] % 120;
  std::vector<std::string> parts =
      base::Split(std::string_view(reinterpret_cast<const char*>(data) + 6, size - 6), "\x1e");
  parts.resize(std::max<size_t>(parts.size(), 5));
  const std::string& content = parts[0];
  const std::string& term = parts[1];
  const std::string& address = parts[2];
  const std::string& message = parts[3];

  static constexpr const char* kThemes[] = {"normal", "inverse", "color", "normal"};
  const std::string theme = kThemes[(flags >> 2) & 3];
  const int kind = (flags >> 4) & 3;

  sktest::FakeTerminal tty;
  tty.SetSize(rows, cols);
  size_t last_draw = 0;  // the writes before the last frame
  std::string whole;     // the last frame written whole
  client c(tty, MakeDefaultOptions(Env()));
  {
    std::scoped_lock lock(c.mu);
    c.Height = rows;
    c.Width = cols;
    c.Options["theme"] = theme;
    for (const std::string& title : base::Split(parts[4], "\n")) {
      c.BookMarks.Titles.push_back(title);
      c.BookMarks.Links.push_back("gopher://host.example/1/");
    }
    c.BookMarks.Length = static_cast<int>(c.BookMarks.Titles.size());

    Url u;
    u.Scheme = kind == 2 ? "local" : kind == 3 ? "gemini" : "gopher";
    u.Host = "host.example";
    u.Mime = kind == 0 ? "0" : kind == 1 ? "1" : "";
    u.Full = address;
    Page pg;
    if (kind == 1) {
      gopher::Reply r = gopher::parseMap(content);
      pg = MakePage(u, std::move(r.text), std::move(r.links));
    } else if (kind == 3) {
      gemini::Document d = gemini::parseGemini(content, "gemini://host.example:1965",
                                               "gemini://host.example:1965/a/b.gmi");
      pg = MakePage(u, std::move(d.text), std::move(d.links));
    } else {
      pg = MakePage(u, content, {});
    }
    pg.FileType = "text";
    c.ShowPage(std::move(pg), VisitMode::kAdd);

    c.SetMessage(message, flags & 0x40);
    c.DrawMessage();
    if (flags & 1) {
      c.BookMarks.IsOpen = true;
      c.BookMarks.IsFocused = flags & 2;
    }
    if (flags & 0x80) {
      (void)c.find(term);
      (void)c.NextSearchItem(1);
    }
    c.Scroll(scroll);
    c.Draw();
    c.Height = rows2;
    c.Width = cols2;
    c.SetPercentRead();
    last_draw = tty.Writes().size();
    c.Draw();
    whole = "\033[0;0H" + c.ComposeFrame();
  }

  const bool any_colour = theme == "color";
  const std::string home = "\033[0;0H";
  for (const std::string& w : tty.Writes()) {
    if (w == "\a") continue;  // the bell at either end of a scroll
    const size_t bad = fuzzcheck::FirstForeign(
        w, "\n", [any_colour](std::string_view s) { return OwnSequence(s, any_colour); });
    if (bad != std::string::npos) {
      std::fprintf(stderr, "foreign bytes at %zu: %s\n", bad,
                   base::Quote(std::string_view(w).substr(bad, 24)).c_str());
    }
    Require(bad == std::string::npos, "a byte or sequence reaches the terminal that is not ours");
  }
  // The last frame, at the new size: one line feed between rows of a whole frame, none after the
  // footer.
  const std::vector<std::string> writes = tty.Writes();
  Require(writes.size() > last_draw && writes.back().starts_with(home),
          "the last write is not a frame");
  if (rows2 >= 3) {
    const auto feeds = std::count(whole.begin(), whole.end(), '\n');
    Require(feeds == rows2 - 1, "a frame scrolls the screen");
  }
  // An update is drawn over the frame before it; at a new size the frame is written whole. Either
  // way the terminal ends up showing what the whole frame shows.
  const bool resized = rows2 != rows || cols2 != cols;
  sktest::Screen updated(rows2, cols2), expected(rows2, cols2);
  for (size_t i = resized ? last_draw : 0; i < writes.size(); ++i) updated.Feed(writes[i]);
  expected.Feed(whole);
  for (int r = 0; r < rows2; ++r) {
    Require(updated.Row(r) == expected.Row(r), "an update leaves the screen unlike the frame");
  }
  return 0;
}
