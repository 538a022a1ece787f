// Finding text against the way it was done before lines were marked as they are read: the page
// re-wrapped, and every line that shows the term rewritten with its highlight. For a table of
// ordinary and hostile pages, terms, widths and themes, the found lines, the lines as read and
// the screen rows composed from them must be what that gave.
#include "found.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "frame.h"
#include "page.h"
#include "pages.h"

namespace {

// The matching of a line as it was done on the stored line, kept here as the reference.
template <class F>
void ReferenceWholeMatches(std::string_view text, std::string_view term, F&& found) {
  auto boundary = [text](size_t i) {
    return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  };
  for (size_t i = text.find(term); i != std::string_view::npos;) {
    if (boundary(i) && boundary(i + term.size())) {
      found(i);
      i = text.find(term, i + term.size());
    } else {
      i = text.find(term, i + 1);
    }
  }
}

std::vector<std::pair<size_t, size_t>> ReferenceOccurrences(std::string_view line,
                                                            std::string_view term) {
  std::vector<std::pair<size_t, size_t>> at;
  if (term.empty()) return at;
  std::string visible;
  std::vector<size_t> stored;
  for (size_t pos = 0; pos < line.size();) {
    if (const size_t n = base::EscapeSequenceLength(line.substr(pos))) {
      pos += n;
      continue;
    }
    visible.push_back(line[pos]);
    stored.push_back(pos++);
  }
  ReferenceWholeMatches(visible, term, [&](size_t i) {
    at.emplace_back(stored[i], stored[i + term.size() - 1] + 1);
  });
  return at;
}

struct Reference {
  std::vector<std::string> lines;  // with the highlight written in
  std::vector<int> found;
};

// The display lines of content as they were after a find: wrapped without a term, then each line
// that shows the term rewritten with the highlight around every occurrence.
Reference Highlighted(const Page& plain, std::string_view term, std::string_view theme) {
  const std::string form = HighlightForm("|", theme);
  const std::string on = form.substr(0, form.find('|')), off = form.substr(form.find('|') + 1);
  Reference r;
  for (size_t i = 0; i < plain.WrappedContent.size(); ++i) {
    const std::string_view line = plain.WrappedContent[i];
    const auto at = ReferenceOccurrences(line, term);
    if (at.empty()) {
      r.lines.emplace_back(line);
      continue;
    }
    std::string marked;
    size_t from = 0;
    for (const auto& [begin, end] : at) {
      marked.append(line.substr(from, begin - from)).append(on);
      marked.append(line.substr(begin, end - begin)).append(off);
      from = end;
    }
    marked.append(line.substr(from));
    r.lines.push_back(std::move(marked));
    r.found.push_back(static_cast<int>(i));
  }
  return r;
}

enum class Kind { kText, kMenu, kLocal };

Url UrlFor(Kind kind) {
  Url u;
  u.Scheme = kind == Kind::kLocal ? "local" : "gopher";
  u.Mime = kind == Kind::kMenu ? "1" : "0";
  return u;
}

struct Document {
  const char* name;
  Kind kind;
  std::string content;
};

std::vector<Document> Documents() {
  std::string every_line;
  for (int i = 0; i < 200; ++i) every_line += "line " + std::to_string(i) + " of the fox and the dog\n";
  std::string long_line(500, 'x');
  for (size_t i = 7; i < long_line.size(); i += 13) long_line[i] = 'o';
  return {
      {"plain lines", Kind::kText, every_line},
      {"one long line", Kind::kText, long_line + "\nxo ox\n"},
      {"no line feed at the end", Kind::kText, "the end of the fox"},
      {"empty", Kind::kText, ""},
      {"tabs and carriage returns", Kind::kText, "a\tb\tc fox\r\n\tfox\t\r\nbell\a fox\bx\n"},
      {"colour and other sequences", Kind::kText,
       "ab\033[1mc fox\033[0m\n\033[31mred\033[0m 31 \033[2Jcleared fox\033[7m7m\033[27m\n"
       "\033]0;title fox\007after\n\033[38;5;208mfo\033[0mx\n"},
      {"characters of many bytes", Kind::kText,
       "caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E fox\n"
       "e\xCC\x81t\xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD fox\n"},
      {"invalid bytes", Kind::kText, "a\xFF" "b fox \xC3\n\xA9\xA9 x\xC3\xA9x\n\x80\x80\x80 fox\n"},
      {"controls shown inert", Kind::kText, "nul\x01 fox\x1F\xC2\x85 end\n"},
      {"gopher menu", Kind::kMenu,
       "(TXT)  1   A title long enough to wrap under its first line, fox and all\n"
       "           Welcome to the fox hole, a text line of the menu\n"
       "(DIR)  2   fox\n"},
      {"local file with escapes", Kind::kLocal, "a\033[2Jb fox \033[1mbold\033[0m\n\\033 fox\n"},
      {"repeats", Kind::kText, "aaaaaaa\naa aa\naaa\n"},
  };
}

std::vector<std::string> Terms() {
  return {"fox", "o", "x", "aa", " ", "    ", "ab", "abc", "bc", "31", "7m", "\033[7m",
          "[1m", "\xC3\xA9", "\xA9", "\xC3", "\xEF\xBF\xBD", "e", "the fox", "x\nxo", "t",
          "title", "\\033", "           ", "fo", "2Jb", "ox"};
}

struct Look {
  const char* theme;
  bool color;
};

const Look kLooks[] = {{"normal", false}, {"inverse", false}, {"color", true}};
const int kWidths[] = {9, 10, 39, 79};

// The rows a screen of height rows shows of lines from each scroll position.
std::vector<std::vector<std::string>> Screens(const Lines& lines, const Look& look, int width) {
  constexpr int kHeight = 8;
  std::vector<std::vector<std::string>> screens;
  frame::Rows rows;
  for (size_t top = 0; top < lines.size(); top += 3) {
    frame::Parts parts;
    parts.layout = frame::Layout::For(kHeight, width + 1);
    parts.look = frame::Look::Of(look.theme);
    parts.body = lines.From(top);
    frame::ComposeRows(parts, rows);
    screens.push_back(rows.Copy());
  }
  return screens;
}

// A page of doc wrapped as its handler wraps it, then the term found as the "/" key finds it.
Page Found(const Document& doc, const Look& look, int width, std::string_view term) {
  Page pg = MakePage(UrlFor(doc.kind), doc.content, {});
  pg.FileType = "text";
  pg.WrapContent(width, look.color, look.theme);
  pg.SearchTerm = std::string(term);
  pg.FindText(look.theme);
  return pg;
}

TEST(FindText, FindsAndShowsWhatHighlightingEveryLineDid) {
  for (const Document& doc : Documents()) {
    for (const Look& look : kLooks) {
      for (const int width : kWidths) {
        Page plain = MakePage(UrlFor(doc.kind), doc.content, {});
        plain.WrapContent(width, look.color, look.theme);
        for (const std::string& term : Terms()) {
          SCOPED_TRACE(std::string(doc.name) + ", theme " + look.theme + ", width " +
                       std::to_string(width) + ", term \"" + term + "\"");
          const Reference want = Highlighted(plain, term, look.theme);
          const Page pg = Found(doc, look, width, term);
          ASSERT_EQ(want.found, pg.FoundLinkLines);
          ASSERT_EQ(want.lines, std::vector<std::string>(pg.WrappedContent.begin(),
                                                         pg.WrappedContent.end()));
          ASSERT_EQ(Screens(Lines(want.lines), look, width), Screens(pg.WrappedContent, look, width));
        }
      }
    }
  }
}

TEST(FindText, AGrowingPageFindsWhatTheWholePageDoes) {
  const Look look = {"color", true};
  for (const Document& doc : Documents()) {
    for (const std::string term : {"fox", "aa", "\xC3\xA9", "ab"}) {
      for (const size_t cut : {size_t{1}, size_t{7}, size_t{64}}) {
        SCOPED_TRACE(std::string(doc.name) + ", term \"" + term + "\", cut " + std::to_string(cut));
        Page plain = MakePage(UrlFor(doc.kind), doc.content, {});
        plain.WrapContent(39, look.color, look.theme);
        const Reference want = Highlighted(plain, term, look.theme);
        // Found at the start, as content arrives, and found again half way.
        Page pg;
        pg.Location = UrlFor(doc.kind);
        pg.SearchTerm = term;
        pg.Grow();
        pg.WrapContent(39, look.color, look.theme);
        for (size_t at = 0; at < doc.content.size(); at += cut) {
          ASSERT_FALSE(pg.Append(std::string_view(doc.content).substr(at, cut)));
          if (at / cut == 3) pg.FindText(look.theme);
        }
        pg.Finish();
        ASSERT_EQ(want.found, pg.FoundLinkLines);
        ASSERT_EQ(want.lines, std::vector<std::string>(pg.WrappedContent.begin(),
                                                       pg.WrappedContent.end()));
      }
    }
  }
}

TEST(FindText, ThePageShownFromTheHistoryIsHighlightedOnItsRows) {
  // Through Render, as a frame is composed, after moving the page into the history and copying
  // the history: the marked lines follow the page's own content.
  const Document doc = Documents()[0];
  const Look look = {"inverse", false};
  Page plain = MakePage(UrlFor(doc.kind), doc.content, {});
  plain.WrapContent(39, false, look.theme);
  const Reference want = Highlighted(plain, "fox", look.theme);
  Pages pages;
  pages.Add(Found(doc, look, 39, "fox"));
  const Pages copy = pages;
  pages = Pages();
  Pages shown = copy;
  shown.Current()->ScrollPosition = 50;
  const LinesView body = shown.Render(24, 39, false, look.theme);
  ASSERT_EQ(want.lines.size() - 50, body.size());
  for (size_t i = 0; i < 21; ++i) EXPECT_EQ(want.lines[50 + i], body[i]);
}

TEST(FindText, ALongPageSearchedInPartsFindsWhatEveryLineShows) {
  // Searched in parts of a few hundred lines: every document of the table over and over, so that
  // lines of every kind (copied with colour, viewing the content, empty) meet the edges of the
  // parts, and a term found once, in the last part, or in none; from the start and part way, after
  // lines found before.
  const Look look = {"color", true};
  std::string content;
  for (int round = 0; round < 40; ++round) {
    for (const Document& doc : Documents()) {
      if (doc.kind == Kind::kText) content += doc.content + "\n" + std::to_string(round) + "\n";
    }
  }
  content += "once at the end\n";
  Page plain = MakePage(UrlFor(Kind::kText), content, {});
  plain.WrapContent(39, look.color, look.theme);
  const Lines& lines = plain.WrappedContent;
  ASSERT_GT(lines.size(), 4000u);
  for (const std::string term : {"fox", "o", "\033[7m", "\xC3\xA9", "7", "once at", "nowhere"}) {
    for (const size_t first : {size_t{0}, lines.size() / 3}) {
      SCOPED_TRACE(::testing::Message() << term << " from " << first);
      std::vector<int> want = {-1}, got = {-1};
      for (size_t i = first; i < lines.size(); ++i) {
        if (!ReferenceOccurrences(lines[i], term).empty()) want.push_back(static_cast<int>(i));
      }
      for (const size_t per : {size_t{300}, size_t{977}, kFindLinesPerPart}) {
        got = {-1};
        FindLines(lines, plain.RawContent, first, term, got, per);
        ASSERT_EQ(want, got) << "parts of " << per;
      }
    }
  }
}

TEST(FindText, KeepsNoMoreThanTheFoundLines) {
  // A term on every line: the lines stay views of the content, and what the page holds grows by
  // the list of found lines alone, however many lines are shown.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "a line of text with a fox on it, line " + std::to_string(i) + "\n";
  Page pg = MakePage(UrlFor(Kind::kText), text, {});
  pg.WrapContent(79, false);
  const size_t bytes = pg.WrappedContent.bytes(), held = pg.Footprint();
  pg.SearchTerm = "fox";
  pg.FindText("normal");
  ASSERT_EQ(20000u, pg.FoundLinkLines.size());
  for (size_t i = 0; i < 30; ++i) EXPECT_NE(std::string_view::npos, pg.WrappedContent[i].find("\033[7mfox"));
  EXPECT_EQ(bytes, pg.WrappedContent.bytes());
  EXPECT_LE(pg.Footprint(), held + pg.FoundLinkLines.capacity() * sizeof(int) + 16);
}

}  // namespace
