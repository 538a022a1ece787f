#pragma once
// The browsing history: 20 pages held by value, a current position and a fill count.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "page.h"

inline constexpr int kHistorySize = 20;
// What the pages of the history may hold in memory together. Twenty large documents fit; a
// server that sends pages which swell when shown (a menu of millions of tiny items) pushes the
// oldest ones out of the history instead of taking all the memory there is.
inline constexpr size_t kHistoryBudget = size_t{1} << 30;

struct Pages {
  int Position = -1;  // current slot; -1 exactly when the history is empty
  int Length = 0;     // slots in use
  std::array<Page, kHistorySize> History;
  uint64_t NextSerial = 1;  // what the next added page is numbered
  // Content from which a re-wrap of a text page for another look is made a screen first, the
  // rest left to a Page::Rewrap (Page::WrapScreenFirst); below it the page is wrapped whole.
  size_t ScreenFirstFrom = size_t{1} << 20;

  // Puts pg after the current page (dropping forward pages, or the oldest when full) and makes
  // it current; it is given the next serial number. Then keeps the history within budget.
  void Add(Page pg);
  // Drops the oldest pages, never the current one, while the pages held cost more than budget.
  void KeepWithin(size_t budget = kHistoryBudget);
  // The page in the history with serial, or nullptr when it is no longer there.
  Page* Find(uint64_t serial);
  // Takes the page with serial out of the history, if it is there: the pages after it move
  // back one place, and the page before it becomes current when it was (the one after it when
  // there is none before).
  void Remove(uint64_t serial);
  // Moves the current position by qty; fails at either end and changes nothing then.
  base::Status NavigateHistory(int qty);
  // The current page's lines from its scroll position on, re-wrapped first when its lines were
  // made for another width, colour flag or highlight look (Page::WrappedFor): a big text page
  // only as far as the screen needs, with its rest left to the page's rewrap. Empty while the
  // history is empty. The view stays valid until the history or the page's lines change.
  LinesView Render(int termHeight, int termWidth, bool color, std::string_view theme = "normal");
  // The current page, or nullptr while the history is empty.
  Page* Current();
  const Page* Current() const;
};
