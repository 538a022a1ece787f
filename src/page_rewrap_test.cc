// A re-wrap made a screen first shows the lines the whole wrap shows at once, and once its rest is
// swapped in, the page is the one a whole wrap makes: the same lines, top line, found lines and
// current match, however the content reaches the places the wrap begins afresh from.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "page.h"
#include "pages.h"

namespace {

// Pieces chosen for what a wrap carries across a line feed: sequences and control strings that
// swallow line feeds, marks and colour runs on either side of one, and the usual line ends.
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "plain words and a few more of them ",
      "a",
      "\n",
      "\n\n",
      "\r\n",
      "\t",
      std::string(150, 'x'),
      "\xe6\xbc\xa2\xe5\xad\x97",
      "\n\xcc\x81\xcc\x81",  // marks at the start of a line
      "\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\n\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81",
      "\033[1m\033[2m\033[3m\033[4m\033[5m\n\033[1m\033[2m\033[3m\033[4m\033[5m",
      "e\xcc\x81",
      "\033[31m\033[1m\033[4m\033[32m\033[33m",  // a run of colour sequences
      "\033[1;4m\n",
      "\033[\n2J",           // a line feed inside a sequence
      "\033]0;ti\ntle\007",  // and inside a control string
      "\033]8;;http://x/\033\\",
      "\033",
      "\xff",
      "\x07\x08\x0b\x0c",
  };
  return pieces;
}

std::string Hostile(std::mt19937& rng, size_t size) {
  std::string doc;
  while (doc.size() < size) doc += Pieces()[rng() % Pieces().size()];
  return doc;
}

std::string Prose(size_t size) {
  std::string doc;
  for (int n = 0; doc.size() < size; ++n) {
    doc += "Line " + std::to_string(n) + " of prose, with a needle now and then " +
           std::string(static_cast<size_t>(n % 170), n % 7 == 0 ? 'a' : 'b') + "\n";
  }
  return doc;
}

struct Doc {
  const char* name;
  std::string text;
  const char* scheme;
  const char* mime;
};

const std::vector<Doc>& Docs() {
  static const std::vector<Doc> docs = [] {
    std::mt19937 rng(2027);
    return std::vector<Doc>{
        {"hostile text", Hostile(rng, 120 << 10), "gopher", "0"},
        {"hostile menu", Hostile(rng, 80 << 10), "gopher", "1"},
        {"hostile local", Hostile(rng, 80 << 10), "local", ""},
        {"prose", Prose(150 << 10), "gemini", ""},
        {"one long line", std::string(40 << 10, 'q'), "gopher", "0"},
        {"a few lines", "one\ntwo\nthree a\nand a fourth one, the last\n", "gopher", "0"},
        // Marks and colour sequences with no character between them, across every line feed:
        // each line takes on the run of those before it.
        {"runs across lines",
         [] {
           std::string s = "w";
           while (s.size() < (70 << 10)) s += "\xcc\x81\xcc\x81\033[1m\033[2m\033[3m\n";
           return s;
         }(),
         "gopher", "0"},
        // The last place a wrap may begin afresh at comes a line or two before the end.
        {"a short tail",
         [] {
           std::string s;
           while (s.size() < (64 << 10)) s += "a\n";
           return s + "end\n";
         }(),
         "gopher", "0"},
    };
  }();
  return docs;
}

Page Wrapped(const Doc& d, int width, bool color, const std::string& term) {
  Url u;
  u.Scheme = d.scheme;
  u.Mime = d.mime;
  Page pg = MakePage(u, d.text, {});
  pg.SearchTerm = term;
  pg.WrapContent(width, color);
  pg.FindText("normal");
  pg.SearchIndex = static_cast<int>(pg.FoundLinkLines.size() / 2);
  return pg;
}

// The history holding pg, re-wrapping screen first from screen_first bytes on.
struct History {
  explicit History(Page pg, size_t screen_first) {
    pages.ScreenFirstFrom = screen_first;
    pages.Add(std::move(pg));
  }
  Page& page() { return *pages.Current(); }
  Pages pages;
};

std::vector<uint32_t> Starts(const Page& pg) {
  const LineStartsView starts = pg.LineStarts();
  std::vector<uint32_t> out;
  for (size_t i = 0; i < starts.size(); ++i) out.push_back(starts[i]);
  return out;
}

void ExpectSamePage(const Page& want, const Page& got) {
  ASSERT_EQ(want.WrappedContent.size(), got.WrappedContent.size());
  for (size_t i = 0; i < want.WrappedContent.size(); ++i) {
    ASSERT_EQ(want.WrappedContent[i], got.WrappedContent[i]) << "line " << i;
  }
  EXPECT_EQ(want.ScrollPosition, got.ScrollPosition);
  EXPECT_EQ(want.FoundLinkLines, got.FoundLinkLines);
  EXPECT_EQ(want.SearchIndex, got.SearchIndex);
  EXPECT_EQ(want.WrapWidth, got.WrapWidth);
  EXPECT_EQ(Starts(want), Starts(got));
}

TEST(Rewrap, TheFirstScreenAndThenTheWholePageAreThoseOfAWholeWrap) {
  struct Change {
    int from, to;
    bool color;
  };
  const Change changes[] = {{79, 119, false}, {119, 79, true}, {40, 11, true}};
  for (const Doc& d : Docs()) {
    for (const auto& [from, to, color] : changes) {
      for (const std::string term : {"", "a"}) {
        const Page start = Wrapped(d, from, color, term);
        const Page fresh = Wrapped(d, to, color, term);
        const int lines = static_cast<int>(start.WrappedContent.size());
        for (const int pos : {0, lines / 2 + 7, lines - 30, lines - 1}) {
          for (const int height : {24, 5}) {
            SCOPED_TRACE(::testing::Message()
                         << d.name << " " << from << "->" << to << " term '" << term << "' at "
                         << pos << " of " << lines << " height " << height);
            Page pg = start;
            pg.ScrollPosition = std::clamp(pos, 0, lines - 1);
            History whole(pg, SIZE_MAX), first(pg, 0);
            const LinesView want = whole.pages.Render(height, to, color);
            const LinesView got = first.pages.Render(height, to, color);
            EXPECT_FALSE(whole.page().Rewrapping());
            ASSERT_TRUE(first.page().Rewrapping());
            const size_t rows = std::min(want.size(), static_cast<size_t>(height - 3));
            ASSERT_GE(got.size(), rows);
            for (size_t i = 0; i < rows; ++i) ASSERT_EQ(want[i], got[i]) << "row " << i;
            // Every line of the window is the whole wrap's line that starts where it does.
            const std::vector<uint32_t> all = Starts(whole.page());
            const std::vector<uint32_t> part = Starts(first.page());
            ASSERT_EQ(part.size(), first.page().WrappedContent.size());
            const size_t k0 = static_cast<size_t>(
                std::lower_bound(all.begin(), all.end(), part[0]) - all.begin());
            ASSERT_LE(k0 + part.size(), all.size());
            for (size_t i = 0; i < part.size(); ++i) {
              ASSERT_EQ(all[k0 + i], part[i]) << "window line " << i;
              ASSERT_EQ(whole.page().WrappedContent[k0 + i], first.page().WrappedContent[i])
                  << "window line " << i;
            }

            Page::RunRewrap(*first.page().RewrapToRun());
            first.page().Settle();
            EXPECT_FALSE(first.page().Rewrapping());
            ExpectSamePage(whole.page(), first.page());
            // The lines are those of the page wrapped afresh at the new width.
            EXPECT_TRUE(fresh.WrappedContent == first.page().WrappedContent);
          }
        }
      }
    }
  }
}

TEST(Rewrap, SmallPagesAreWrappedWholeAtOnce) {
  const Doc& d = Docs()[3];
  History small(Wrapped(d, 79, false, ""), d.text.size() + 1);
  small.pages.Render(24, 119, false);
  EXPECT_FALSE(small.page().Rewrapping());
}

// A page grown at one width from the start, with the first part of d arrived.
Page Growing(const Doc& d, size_t part, int width, const std::string& term) {
  Page pg;
  pg.Location.Scheme = d.scheme;
  pg.Location.Mime = d.mime;
  pg.SearchTerm = term;
  pg.Grow();
  pg.WrapContent(width, false);
  EXPECT_FALSE(pg.Append(std::string_view(d.text).substr(0, part)));
  return pg;
}

// A page still arriving is re-wrapped a screen first too. What arrives while the rest is made
// waits aside, so the content the rest reads stays put; once the rest is in, the page is the one
// a re-wrap of everything that had arrived makes, and it grows and ends as the whole page does.
TEST(Rewrap, AGrowingPageShowsItsScreenFirstAndWhatArrivesMeanwhileWaits) {
  for (const Doc& d : Docs()) {
    for (const size_t part : {d.text.size() / 3, d.text.size() * 2 / 3}) {
      for (const bool settle_first : {true, false}) {
        for (const std::string term : {"", "a"}) {
          SCOPED_TRACE(::testing::Message() << d.name << " part " << part << " term '" << term
                                            << "'" << (settle_first ? " settled" : " finished"));
          const std::string_view more = std::string_view(d.text).substr(part);
          const std::string_view soon = more.substr(0, more.size() / 2);
          const std::string_view rest = more.substr(soon.size());
          // A copy would grow no further: each is grown on its own.
          Page start = Growing(d, part, 79, term), same = Growing(d, part, 79, term);
          const int lines = static_cast<int>(start.WrappedContent.size());
          start.ScrollPosition = same.ScrollPosition = std::max(lines / 2, 0);
          // What re-walking all that has arrived at once, under the lock, gives.
          History whole(std::move(same), SIZE_MAX), first(std::move(start), 0);
          const LinesView want = whole.pages.Render(24, 119, false);
          const LinesView got = first.pages.Render(24, 119, false);
          if (part < 1024) continue;  // wrapped at once, as a string's own room would move
          EXPECT_FALSE(whole.page().Rewrapping());
          ASSERT_TRUE(first.page().Rewrapping());
          const size_t rows = std::min(want.size(), size_t{21});
          ASSERT_GE(got.size(), rows);
          for (size_t i = 0; i < rows; ++i) ASSERT_EQ(want[i], got[i]) << "row " << i;

          // Arriving now, it waits: the lines the screen shows do not change under the rest.
          const size_t shown = first.page().WrappedContent.size();
          ASSERT_FALSE(first.page().Append(soon));
          ASSERT_FALSE(whole.page().Append(soon));
          EXPECT_EQ(shown, first.page().WrappedContent.size());
          EXPECT_TRUE(first.page().Backlogged());
          if (settle_first) {
            Page::RunRewrap(*first.page().RewrapToRun());
            first.page().Settle();
            EXPECT_FALSE(first.page().Rewrapping());
            // An empty append walks what waited.
            ASSERT_FALSE(first.page().Append(""));
            EXPECT_FALSE(first.page().Backlogged());
            ExpectSamePage(whole.page(), first.page());
            ASSERT_FALSE(first.page().Append(rest));
          } else {
            ASSERT_FALSE(first.page().Append(rest));
          }
          ASSERT_FALSE(whole.page().Append(rest));
          first.page().Finish();
          whole.page().Finish();
          EXPECT_FALSE(first.page().Backlogged());
          ExpectSamePage(whole.page(), first.page());
          EXPECT_EQ(whole.page().RawContent, first.page().RawContent);
          EXPECT_EQ(d.text, first.page().RawContent);
        }
      }
    }
  }
}

// Much that waited is walked a piece at an append, so no one append holds the page for long.
TEST(Rewrap, WhatWaitedIsWalkedAPieceAtATime) {
  const Doc d{"long prose", Prose(4 << 20), "gopher", "0"};
  const size_t part = 1 << 20;
  History h(Growing(d, part, 79, "needle"), 0);
  h.page().ScrollPosition = 100;
  h.pages.Render(24, 119, false);
  ASSERT_TRUE(h.page().Rewrapping());
  ASSERT_FALSE(h.page().Append(std::string_view(d.text).substr(part)));
  Page::RunRewrap(*h.page().RewrapToRun());
  h.page().Settle();
  int appends = 0;
  for (; h.page().Backlogged() && appends < 10; ++appends) {
    const size_t before = h.page().Content().size();
    ASSERT_FALSE(h.page().Append(""));
    EXPECT_LE(h.page().Content().size() - before, size_t{1} << 20);
  }
  const size_t waited = d.text.size() - part;
  EXPECT_EQ(static_cast<int>((waited + (1 << 20) - 1) >> 20), appends);
  EXPECT_EQ(d.text, h.page().Content());
  h.page().Finish();
  Page whole = Wrapped(d, 119, false, "needle");
  EXPECT_TRUE(whole.WrappedContent == h.page().WrappedContent);
  EXPECT_EQ(whole.FoundLinkLines, h.page().FoundLinkLines);
}

// A stop keeps what was shown: what waited aside, never shown, is dropped.
TEST(Rewrap, AStopDuringTheRestKeepsWhatWasShown) {
  const Doc& d = Docs()[3];
  const size_t part = d.text.size() / 2;
  History h(Growing(d, part, 79, ""), 0);
  h.page().ScrollPosition = 40;
  h.pages.Render(24, 119, false);
  ASSERT_TRUE(h.page().Rewrapping());
  ASSERT_FALSE(h.page().Append(std::string_view(d.text).substr(part)));
  h.page().Finish(/*stopped=*/true);
  EXPECT_FALSE(h.page().Growing());
  EXPECT_FALSE(h.page().Backlogged());
  EXPECT_EQ(d.text.substr(0, part), h.page().RawContent);
  Page alone = Wrapped(Doc{d.name, d.text.substr(0, part), d.scheme, d.mime}, 119, false, "");
  EXPECT_TRUE(alone.WrappedContent == h.page().WrappedContent);
}

// The rest runs on a thread of its own while the page is resized again, copied, searched and
// dropped under the lock, as the client does; the last look wins.
TEST(Rewrap, ResizesCopiesAndDropsWhileTheRestIsWrapped) {
  const Doc& d = Docs()[0];
  std::mutex mu;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Page pg = Wrapped(d, 79, true, "a");
    pg.ScrollPosition = 1500;
    auto h = std::make_unique<History>(std::move(pg), 0);
    std::vector<std::thread> runs;
    {
      std::scoped_lock lock(mu);
      for (const int width : {119, 60, 33}) {
        h->pages.Render(24, width, true);
        runs.emplace_back([job = h->page().RewrapToRun()] { Page::RunRewrap(*job); });
      }
      if (round == 1) {
        const Page copy = h->page();  // waits for the rest
        EXPECT_FALSE(copy.Rewrapping());
        EXPECT_EQ(33, copy.WrapWidth);
      }
      if (round == 2) {
        h->page().SearchTerm = "x";
        h->page().FindText("normal");
        EXPECT_FALSE(h->page().Rewrapping());
      }
      if (round == 3) h.reset();  // the page goes while its rest is wrapped
    }
    for (std::thread& t : runs) t.join();
    if (!h) continue;
    std::scoped_lock lock(mu);
    h->page().Settle();
    Page want = Wrapped(d, 79, true, "a");
    want.ScrollPosition = 1500;
    History w(std::move(want), SIZE_MAX);
    for (const int width : {119, 60, 33}) w.pages.Render(24, width, true);
    if (round == 2) {
      w.page().SearchTerm = "x";
      w.page().FindText("normal");
    }
    ExpectSamePage(w.page(), h->page());
  }
}

}  // namespace
