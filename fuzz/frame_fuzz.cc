// Whole frames from hostile text: a page (text, gopher menu, local file or gemini document), its
// address, a message and bookmark titles, drawn at any size down to 1 x 1, with the panel open or
// shut, a search active, scrolled and resized. Every byte written to the terminal is text, a line
// feed, the program's own cursor, erase and scrolling sequences or a colour sequence; outside the
// colour theme only the program's own attributes; no write scrolls the screen; and what the
// screen shows after the updates is the frame composed whole.
// Input: rows, columns, flags, a scroll amount, the rows and columns after a resize, then page,
// search term, address, message and bookmark titles (one a line), separated by 0x1E.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
// program writes itself, or 0: ESC "[", digits and ";", then one of H A B C D J K r m, or the
// index and reverse index ESC D and ESC M. Attributes are only those the program uses, unless any
// colour sequence may pass (the colour theme keeps the page's own).
size_t OwnSequence(std::string_view s, bool any_colour) {
  if (any_colour) {
    if (const size_t n = fuzzcheck::SgrLength(s)) return n;
  }
  if (s.starts_with("\033D") || s.starts_with("\033M")) return 2;
  if (s.size() < 3 || s[0] != '\033' || s[1] != '[') return 0;
  size_t i = 2;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
  if (i == s.size() || std::string_view("HABCDJKrm").find(s[i]) == std::string_view::npos) return 0;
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

bool SameCell(const sktest::Cell& a, const sktest::Cell& b) {
  return a.ch == b.ch && a.bold == b.bold && a.dim == b.dim && a.reverse == b.reverse &&
         a.red_fg == b.red_fg && a.red_bg == b.red_bg;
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
  size_t resized_at = 0;  // the writes made before the resize
  std::string whole;      // the last frame composed whole
  tty.SetSize(rows, cols);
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
      pg = MakePage(u, std::move(r.text), {});
      pg.Links = std::move(r.links);
    } else if (kind == 3) {
      gemini::Document d = gemini::parseGemini(content, "gemini://host.example:1965",
                                               "gemini://host.example:1965/a/b.gmi");
      pg = MakePage(u, std::move(d.text), std::move(d.links));
    } else {
      pg = MakePage(u, content, {});
    }
    pg.FileType = "text";
    c.ShowPage(std::move(pg), VisitTarget::NewPage());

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
    resized_at = tty.Writes().size();
    c.Height = rows2;
    c.Width = cols2;
    c.SetPercentRead();
    c.Draw();
    whole = "\033[0;0H" + c.ComposeFrame();
  }

  const bool any_colour = theme == "color";
  const std::vector<std::string> writes = tty.Writes();
  for (size_t i = 0; i < writes.size(); ++i) {
    const std::string& w = writes[i];
    if (w == "\a") continue;  // the bell at either end of a scroll
    const size_t bad = fuzzcheck::FirstForeign(
        w, "\n", [any_colour](std::string_view s) { return OwnSequence(s, any_colour); });
    if (bad != std::string::npos) {
      std::fprintf(stderr, "foreign bytes at %zu: %s\n", bad,
                   base::Quote(std::string_view(w).substr(bad, 24)).c_str());
    }
    Require(bad == std::string::npos, "a byte or sequence reaches the terminal that is not ours");
    // A frame has a line feed between rows and none after the footer, so it never scrolls.
    const int height = i < resized_at ? rows : rows2;
    if (height >= 3) {
      Require(std::count(w.begin(), w.end(), '\n') <= height - 1, "a write scrolls the screen");
    }
  }
  // What the terminal shows after the updates is the frame composed whole.
  sktest::Screen shown(rows2, cols2), fresh(rows2, cols2);
  const bool same_size = rows == rows2 && cols == cols2;
  for (size_t i = same_size ? 0 : resized_at; i < writes.size(); ++i) shown.Feed(writes[i]);
  fresh.Feed(whole);
  for (int r = 0; r < rows2; ++r) {
    for (int col = 0; col < cols2; ++col) {
      if (!SameCell(shown.At(r, col), fresh.At(r, col))) {
        std::fprintf(stderr, "row %d shows %s\n  not %s\n", r, base::Quote(shown.Row(r)).c_str(),
                     base::Quote(fresh.Row(r)).c_str());
      }
      Require(SameCell(shown.At(r, col), fresh.At(r, col)),
              "the screen after the updates is not the frame composed whole");
    }
  }
  return 0;
}
