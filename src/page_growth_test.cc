// A page grown a part at a time, however the reply is cut, ends as the same page as the whole
// reply parsed and wrapped at once.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gemini/gemini_internal.h"
#include "gopher/gopher_internal.h"
#include "page.h"

namespace {

enum class Kind { kText, kMenu, kGemtext, kLocal };

constexpr std::string_view kGemUrl = "gemini://example.org:1965/dir/page.gmi";

Url UrlFor(Kind kind) {
  Url u;
  u.Scheme = kind == Kind::kLocal ? "local" : kind == Kind::kGemtext ? "gemini" : "gopher";
  u.Mime = kind == Kind::kMenu ? "1" : kind == Kind::kText ? "0" : "";
  u.Full = "test";
  return u;
}

struct Look {
  int width;
  bool color;
  std::string theme;
  std::string term;  // searched for before the load begins; empty for none
};

// The page as it is today: the whole reply parsed, then wrapped.
Page Whole(Kind kind, const std::string& reply, const Look& look) {
  Page pg;
  if (kind == Kind::kMenu) {
    gopher::Reply r = gopher::parseMap(reply);
    pg = MakePage(UrlFor(kind), std::move(r.text), {});
    pg.Links = std::move(r.links);
  } else if (kind == Kind::kGemtext) {
    gemini::Document d = gemini::parseGemini(reply, "", kGemUrl);
    pg = MakePage(UrlFor(kind), std::move(d.text), std::move(d.links));
  } else {
    pg = MakePage(UrlFor(kind), reply, {});
  }
  pg.SearchTerm = look.term;
  pg.WrapContent(look.width, look.color, look.theme);
  return pg;
}

// What one cut of the reply feeds the page, parsed off the page as a visit would.
class Feeder {
 public:
  explicit Feeder(Kind kind) : kind_(kind), gem_(kGemUrl) {}

  void Feed(Page& pg, std::string_view bytes, bool last) {
    if (kind_ == Kind::kMenu) {
      gopher::Reply r;
      menu_.Feed(bytes, r, last);
      ASSERT_FALSE(pg.Append(r.text, r.links));
    } else if (kind_ == Kind::kGemtext) {
      gemini::Document d;
      gem_.Feed(bytes, d, last);
      ASSERT_FALSE(pg.Append(d.text, d.links));
    } else {
      ASSERT_FALSE(pg.Append(bytes));
    }
  }

 private:
  Kind kind_;
  gopher::MenuRenderer menu_;
  gemini::GemtextRenderer gem_;
};

void ExpectSamePage(const Page& want, const Page& got) {
  EXPECT_EQ(want.RawContent, got.RawContent);
  ASSERT_EQ(want.WrappedContent.size(), got.WrappedContent.size());
  for (size_t i = 0; i < want.WrappedContent.size(); ++i) {
    ASSERT_EQ(want.WrappedContent[i], got.WrappedContent[i]) << "display line " << i;
  }
  EXPECT_TRUE(want.Links == got.Links);
  EXPECT_EQ(want.FoundLinkLines, got.FoundLinkLines);
  EXPECT_FALSE(got.Growing());
}

// Grows a page from reply cut before each offset in cuts, checking on the way that what is shown
// only ever gains links at the end, and returns it complete. A resize in the middle, when
// asked for, wraps what has arrived afresh for another width and then back.
Page Grown(Kind kind, const std::string& reply, const std::vector<size_t>& cuts, const Look& look,
           bool resize) {
  Page pg;
  pg.Location = UrlFor(kind);
  pg.SearchTerm = look.term;
  pg.Grow();
  pg.WrapContent(look.width, look.color, look.theme);
  Feeder feed(kind);
  size_t from = 0, step = 0;
  std::vector<std::string> shown_links;
  for (const size_t cut : cuts) {
    feed.Feed(pg, std::string_view(reply).substr(from, cut - from), false);
    from = cut;
    for (size_t i = 0; i < shown_links.size(); ++i) EXPECT_EQ(shown_links[i], pg.Links[i]);
    for (size_t i = shown_links.size(); i < pg.Links.size(); ++i) {
      shown_links.emplace_back(pg.Links[i]);
    }
    if (resize && ++step == cuts.size() / 2) {
      pg.WrapContent(look.width / 2 + 3, !look.color, look.theme);
      pg.WrapContent(look.width, look.color, look.theme);
    }
  }
  feed.Feed(pg, std::string_view(reply).substr(from), true);
  pg.Finish();
  return pg;
}

std::vector<size_t> EveryByte(size_t n) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i < n; ++i) cuts.push_back(i);
  return cuts;
}

std::vector<size_t> RandomCuts(size_t n, std::mt19937& rng, size_t most) {
  std::vector<size_t> cuts;
  for (size_t at = 0;;) {
    at += 1 + rng() % most;
    if (at >= n) return cuts;
    cuts.push_back(at);
  }
}

// Pieces that documents are made of: ordinary text, menu and gemtext lines, and what a hostile
// server would send (escape sequences and control strings cut anywhere, invalid and wide
// characters, marks, long lines, line ends of every kind).
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "plain words ",
      "a",
      "\n",
      "\r\n",
      "\r",
      "\t",
      std::string(130, 'x'),
      "\xe6\xbc\xa2\xe5\xad\x97",                  // two wide characters
      "e\xcc\x81\xcc\x81",                         // marks on a letter
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",  // an emoji sequence
      "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87",  // flags, one cut short
      "\xff",
      "\xe2\x82",
      "\033[31m",
      "\033[1;4m",
      "\033[",
      "\033]0;a title\007",
      "\033]8;;http://x/\033\\",
      "\033P sixel",
      "\033_apc",
      "\xc2\x9d osc ",
      "\xc2\x9c",
      "\x07\x08\x0b\x0c",
      "\033",
      "\x7f\xc2\x85",
      "1Menu item\t/sel\texample.org\t70\r\n",
      "0Text\t/t.txt\t[::1]\t 7070 \r\n",
      "hWeb\tURL:http://w.example/\tx\t70\r\n",
      "iinfo line\t\terror.host\t1\r\n",
      "9\t\t\t\n",
      ".\r\n",
      "=> gemini://other/ a link\n",
      "=> /rel/../x.gmi\tlabel\n",
      "=>\n",
      "=> \xe6\xbc\xa2\n",
      "```\n",
      "```",
      "# heading\n",
  };
  return pieces;
}

std::string RandomDocument(std::mt19937& rng, size_t pieces) {
  std::string doc;
  for (size_t i = 0; i < pieces; ++i) doc += Pieces()[rng() % Pieces().size()];
  return doc;
}

const std::vector<Look>& Looks() {
  static const std::vector<Look> looks = {
      {79, false, "normal", ""},
      {40, true, "normal", "a"},
      {12, true, "inverse", "x"},
      {5, false, "inverse", "\xe6\xbc\xa2"},
  };
  return looks;
}

constexpr Kind kKinds[] = {Kind::kText, Kind::kMenu, Kind::kGemtext, Kind::kLocal};

TEST(PageGrowth, EveryCutOfHostileAndOrdinaryDocumentsEndsAsTheWholePage) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    const std::string doc = RandomDocument(rng, 4 + rng() % 40);
    for (const Kind kind : kKinds) {
      for (const Look& look : Looks()) {
        SCOPED_TRACE(::testing::Message() << "round " << round << " kind "
                                          << static_cast<int>(kind) << " width " << look.width);
        const Page want = Whole(kind, doc, look);
        ExpectSamePage(want, Grown(kind, doc, RandomCuts(doc.size(), rng, 1 + rng() % 64), look,
                                   round % 3 == 0));
        if (round % 4 == 0) ExpectSamePage(want, Grown(kind, doc, EveryByte(doc.size()), look, false));
      }
    }
  }
}

TEST(PageGrowth, CutsInsideSequencesAndLineEnds) {
  // Each document is cut at every place, one at a time, so that every sequence is split at each
  // of its bytes.
  const std::vector<std::string> docs = {
      "one\r\ntwo\r\n\r\nthree",
      "\033]0;title\007after \033]8;;x\033\\link\033\\ \033P never ends",
      "colour \033[1;31mred\033[0m done\n",
      "e\xcc\x81 \xe6\xbc\xa2\xe5\xad\x97\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 \xc2\x9d t\xc2\x9c!",
      "1Item\t/s\th\t70\r\niInfo\t\th\t1\r\n0Second\t/t\th\t70\r\n.\r\n",
      "text\n```\npre => not a link\n```\n=> /a first\n=> /b second\n",
      std::string(200, 'y') + "\t" + std::string(90, 'z'),
  };
  for (const std::string& doc : docs) {
    for (const Kind kind : kKinds) {
      for (const Look& look : Looks()) {
        const Page want = Whole(kind, doc, look);
        for (size_t cut = 1; cut < doc.size(); ++cut) {
          SCOPED_TRACE(::testing::Message() << "cut " << cut << " kind " << static_cast<int>(kind)
                                            << " width " << look.width);
          ExpectSamePage(want, Grown(kind, doc, {cut}, look, false));
        }
      }
    }
  }
}

TEST(PageGrowth, AControlStringWithNoEndInSightHoldsBackOnlyWhileItMayEnd) {
  // A title opened and never closed hides nothing once more than the bound has come after it.
  const std::string doc = "before\n\033]0;" + std::string(70 * 1024, 'q') + "\nafter\n";
  const Look look{40, false, "normal", ""};
  std::mt19937 rng(7);
  ExpectSamePage(Whole(Kind::kText, doc, look),
                 Grown(Kind::kText, doc, RandomCuts(doc.size(), rng, 9000), look, false));
  Page pg;
  pg.Location = UrlFor(Kind::kText);
  pg.Grow();
  pg.WrapContent(40, false, "normal");
  ASSERT_FALSE(pg.Append(doc.substr(0, 40 * 1024)));
  EXPECT_EQ(2u, pg.WrappedContent.size());  // "before" and the line that waits
  ASSERT_FALSE(pg.Append(doc.substr(40 * 1024, 40 * 1024)));
  EXPECT_GT(pg.WrappedContent.size(), 100u);
}

TEST(PageGrowth, WhatHasArrivedIsShownFoundAndNumbered) {
  Page pg;
  pg.Location = UrlFor(Kind::kGemtext);
  pg.SearchTerm = "needle";
  pg.Grow();
  pg.WrapContent(40, false, "normal");
  gemini::GemtextRenderer gem(kGemUrl);
  gemini::Document d;
  gem.Feed("=> /one first needle\nplain\n=> /two secx", d);
  ASSERT_FALSE(pg.Append(d.text, d.links));
  ASSERT_EQ(1u, pg.Links.size());
  EXPECT_EQ("gemini://example.org:1965/one", pg.Links[0]);
  EXPECT_EQ(std::vector<int>{0}, pg.FoundLinkLines);
  // The last line of the renderer waits for its end, and the last character for what follows
  // it, which may be a mark that joins it.
  ASSERT_EQ(2u, pg.WrappedContent.size());
  EXPECT_EQ("plai", pg.WrappedContent[1]);
  EXPECT_TRUE(pg.RawContent.empty());
  EXPECT_EQ("[1]   first needle\nplain", pg.Content());

  d = {};
  gem.Feed("\n=> /three third needle\nfour", d);
  ASSERT_FALSE(pg.Append(d.text, d.links));
  EXPECT_EQ("gemini://example.org:1965/two", pg.Links[1]);
  ASSERT_EQ(4u, pg.WrappedContent.size());
  EXPECT_EQ("[2]   secx", pg.WrappedContent[2]);
  EXPECT_EQ(std::vector<int>{0}, pg.FoundLinkLines);

  // A copy holds what has arrived and grows no further; the page goes on.
  const Page copy = pg;
  EXPECT_FALSE(copy.Growing());
  EXPECT_EQ(pg.Content(), copy.RawContent);
  EXPECT_TRUE(pg.WrappedContent == copy.WrappedContent);

  d = {};
  gem.Feed("", d, true);
  ASSERT_FALSE(pg.Append(d.text, d.links));
  pg.Finish();
  EXPECT_EQ("[1]   first needle\nplain\n[2]   secx\n[3]   third needle\nfour", pg.RawContent);
  EXPECT_EQ((std::vector<int>{0, 3}), pg.FoundLinkLines);
  EXPECT_EQ(pg.RawContent.data() + 19, pg.WrappedContent[1].data());  // a view, not a copy
}

TEST(PageGrowth, FinishKeepsTheContentWhereItArrived) {
  Page pg;
  pg.Location = UrlFor(Kind::kText);
  pg.Grow();
  pg.WrapContent(79, false, "normal");
  std::string reply;
  for (int i = 0; reply.size() < (3u << 20); ++i)
    reply += "line " + std::to_string(i) + " of a long text\n";
  ASSERT_FALSE(pg.Append(reply));
  const char* arrived = pg.Content().data();
  pg.Finish();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Taken over, not copied; the room past the end is given back by a realloc that glibc does in
  // place (the sanitizers copy on every realloc).
  EXPECT_EQ(arrived, pg.RawContent.data());
#else
  (void)arrived;
#endif
  EXPECT_EQ(reply, pg.RawContent);
  EXPECT_LT(pg.RawContent.capacity(), reply.size() + reply.size() / 8);
}

}  // namespace
