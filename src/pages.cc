#include "pages.h"

#include <algorithm>
#include <utility>

#include "base/memory.h"
#include "frame.h"

namespace {

// Empties a slot and frees what it held. Assigning an empty page would not do: a string moved
// onto keeps the buffer it had.
void Release(Page& pg) {
  const bool large = pg.Footprint() >= base::kLargeBlock;
  {
    Page gone = std::move(pg);
    pg = Page{};
  }
  if (large) base::GiveBackFreeMemory();
}

}  // namespace

void Pages::Add(Page pg) {
  pg.Serial = NextSerial++;
  if (Position == Length - 1 && Length < kHistorySize) {
    History[Length] = std::move(pg);
    ++Length;
    ++Position;
  } else if (Position == Length - 1) {
    Release(History[0]);
    std::move(History.begin() + 1, History.end(), History.begin());
    History[kHistorySize - 1] = std::move(pg);
  } else {
    ++Position;
    Release(History[static_cast<size_t>(Position)]);
    History[Position] = std::move(pg);
    // The forward pages are gone: their memory goes with them.
    for (int i = Position + 1; i < Length; ++i) Release(History[static_cast<size_t>(i)]);
    Length = Position + 1;
  }
  KeepWithin();
}

void Pages::KeepWithin(size_t budget) {
  size_t total = 0;
  for (int i = 0; i < Length; ++i) total += History[static_cast<size_t>(i)].Footprint();
  int drop = 0;
  while (total > budget && drop < Position) total -= History[static_cast<size_t>(drop++)].Footprint();
  if (drop == 0) return;
  std::move(History.begin() + drop, History.begin() + Length, History.begin());
  for (int i = Length - drop; i < Length; ++i) Release(History[static_cast<size_t>(i)]);
  Length -= drop;
  Position -= drop;
}

void Pages::Remove(uint64_t serial) {
  int at = 0;
  while (at < Length && History[static_cast<size_t>(at)].Serial != serial) ++at;
  if (at == Length) return;
  std::move(History.begin() + at + 1, History.begin() + Length, History.begin() + at);
  Release(History[static_cast<size_t>(Length - 1)]);
  --Length;
  if (Position > at || (Position == at && at > 0)) --Position;
  if (Length == 0) Position = -1;
}

base::Status Pages::NavigateHistory(int qty) {
  // Widened so that no qty can overflow past either end.
  const long long next = static_cast<long long>(Position) + qty;
  if (next < 0) return base::Error{"You are already at the beginning of history"};
  if (next > Length - 1)
    return base::Error{"Your way is blocked by void, there is nothing forward"};
  Position = static_cast<int>(next);
  return std::nullopt;
}

LinesView Pages::Render(int termHeight, int termWidth, bool color, std::string_view theme) {
  Page* pg = Current();
  if (pg == nullptr) return {};
  const frame::Layout layout = frame::Layout::For(termHeight, termWidth + 1);
  int pos = pg->ScrollPosition;
  if (!pg->WrappedFor(termWidth, color, theme)) {
    // The text at the top stays at the top: its place in the content is found in the new lines.
    const bool text = pg->FileType != "image" && pos >= 0 &&
                      static_cast<size_t>(pos) < pg->WrappedContent.size();
    int top = pos;
    const int before = static_cast<int>(pg->WrappedContent.size());
    if (!text ||
        !pg->WrapScreenFirst(termWidth, color, theme, &top, termHeight - 3, ScreenFirstFrom)) {
      pg->WrapContent(termWidth, color, theme, text ? &top : nullptr);
    }
    const int after = static_cast<int>(pg->WrappedContent.size());
    if (text) {
      pos = std::min(top, std::max(layout.ScrollLimit(after), 0));
    } else if (before > after) {
      pos -= before - after;
    } else if (before < after) {
      pos = std::min(pos + (after - before), after - termHeight);
    }
  }
  const int after = static_cast<int>(pg->WrappedContent.size());
  if (pos < 0 || layout.Fits(after)) pos = 0;
  // Scroll limits allow more than the page holds on terminals under three rows high.
  pos = std::min(pos, after);
  pg->ScrollPosition = pos;
  return pg->WrappedContent.From(static_cast<size_t>(pos));
}

Page* Pages::Find(uint64_t serial) {
  for (int i = 0; i < Length; ++i)
    if (History[i].Serial == serial) return &History[i];
  return nullptr;
}

Page* Pages::Current() {
  if (Position < 0 || Position >= Length) return nullptr;
  return &History[Position];
}

const Page* Pages::Current() const {
  if (Position < 0 || Position >= Length) return nullptr;
  return &History[Position];
}
