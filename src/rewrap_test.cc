// Resizing with a big page shown, and going back to one left at another width: the new screen is
// drawn before the rest of the page is wrapped, and once it is, the screen and the page are those
// of a whole wrap at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client.h"
#include "support/screen.h"
#include "support/test_client.h"

namespace {

using sktest::Screen;
using sktest::TestClient;

std::string Prose(int lines) {
  std::string doc;
  for (int n = 0; n < lines; ++n) {
    doc += "Line " + std::to_string(n) + " of prose" + (n % 9 == 0 ? ", a needle" : "") + " " +
           std::string(static_cast<size_t>(n % 170), 'b') + "\n";
  }
  return doc;
}

// A client whose pages re-wrap screen first from screen_first bytes on, showing two big pages,
// the second current, scrolled and searched.
struct Shown {
  explicit Shown(size_t screen_first) {
    auto lock = t.Lock();
    t.c.PageState.ScreenFirstFrom = screen_first;
    for (const int lines : {9000, 7000}) {
      Url u;
      u.Scheme = "gopher";
      u.Mime = "0";
      Page p = MakePage(u, Prose(lines), {});
      p.WrapContent(t.c.Width - 1, false);
      p.ScrollPosition = lines / 2;
      t.c.PageState.Add(std::move(p));
    }
    (void)t.c.find("needle");
    (void)t.c.NextSearchItem(3);
    t.c.Draw();
  }
  void Press(std::string key) {
    t.term.QueueInput(std::move(key));
    t.c.TakeControlInput();
  }
  void Resize(int rows, int cols) {
    t.term.SetSize(rows, cols);
    t.c.PollSize();
  }
  Screen Seen() const {
    Screen s(t.c.Height, t.c.Width);
    s.Feed(t.term.Output());
    return s;
  }
  TestClient t;
};

void ExpectSame(Shown& want, Shown& got) {
  want.t.c.WaitForBackground();
  got.t.c.WaitForBackground();
  auto l1 = want.t.Lock();
  auto l2 = got.t.Lock();
  const Page& a = *want.t.c.PageState.Current();
  const Page& b = *got.t.c.PageState.Current();
  EXPECT_FALSE(b.Rewrapping());
  EXPECT_TRUE(a.WrappedContent == b.WrappedContent);
  EXPECT_EQ(a.ScrollPosition, b.ScrollPosition);
  EXPECT_EQ(a.FoundLinkLines, b.FoundLinkLines);
  EXPECT_EQ(a.SearchIndex, b.SearchIndex);
  EXPECT_EQ(want.t.c.FootBar.PercentRead, got.t.c.FootBar.PercentRead);
  EXPECT_EQ(want.t.c.Message, got.t.c.Message);
  EXPECT_EQ("", sktest::FirstDifference(got.Seen(), want.Seen(), want.t.c.Height, want.t.c.Width));
}

TEST(Rewrap, AResizeDrawsTheNewScreenFirstAndTheRestFollows) {
  Shown whole(SIZE_MAX), first(0);
  whole.Resize(30, 121);
  const size_t before = first.t.term.Writes().size();
  first.Resize(30, 121);
  {
    // The first frame, written before the rest was wrapped, shows the body the whole wrap shows;
    // only the footer's figure waits for the rest.
    const std::vector<std::string> writes = first.t.term.Writes();
    ASSERT_GT(writes.size(), before);
    Screen screen(30, 121);
    for (size_t i = 0; i <= before; ++i) screen.Feed(writes[i]);
    EXPECT_EQ("", sktest::FirstDifference(screen, whole.Seen(), 28, 121));
  }
  ExpectSame(whole, first);
  EXPECT_EQ(before + 2, first.t.term.Writes().size());  // and the frame after the rest
}

TEST(Rewrap, KeysAndAnotherResizeMeanwhileActOnTheWholePage) {
  Shown whole(SIZE_MAX), first(0);
  for (Shown* s : {&whole, &first}) {
    s->Resize(30, 121);
    s->Resize(24, 61);  // supersedes the first re-wrap
    // Moves within the lines made so far go ahead on them; the others wait for the rest.
    for (const char* key : {"j", "d", "k", "u", "u", "n"}) s->Press(key);
  }
  ExpectSame(whole, first);
}

TEST(Rewrap, BackToAPageLeftAtAnotherWidthAndForwardToOneLeftAtThisWidth) {
  Shown whole(SIZE_MAX), first(0);
  for (Shown* s : {&whole, &first}) {
    s->Resize(30, 121);
    s->Press("b");  // the first page was left at 80 columns
  }
  ExpectSame(whole, first);
  Lines::const_iterator kept;
  {
    auto lock = first.t.Lock();
    kept = first.t.c.PageState.History[1].WrappedContent.begin();
  }
  for (Shown* s : {&whole, &first}) s->Press("f");  // the second was left at 121
  {
    auto lock = first.t.Lock();
    EXPECT_FALSE(first.t.c.PageState.Current()->Rewrapping());
    EXPECT_TRUE(kept == first.t.c.PageState.Current()->WrappedContent.begin());  // kept as left
  }
  ExpectSame(whole, first);
}

}  // namespace
