#pragma once
// One loaded document: its content as fetched, its links, its address and its display lines.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/flat_array.h"
#include "base/links.h"
#include "base/result.h"
#include "lines.h"
#include "url.h"

// Where each display line of a wrap starts in the content. A line that views the content from
// where it starts (most lines of most pages) has its start in its own entry already, so only the
// others' starts are held: a bit a line says which, and theirs in order. The line under way, not
// ended yet, has its start apart. Grown with realloc, as the lines are.
class LineStartList {
 public:
  // The line under way starts at at.
  void Begin(uint32_t at) {
    pending_ = at;
    has_pending_ = true;
  }
  // The line under way ends with entry, which is then the entry of line size() - 1.
  void Commit(const Lines::Entry& entry);
  // Lines from the n-th on are not kept (n is the lines ended, or one more).
  void Truncate(size_t n);
  // The lines ended, and the one under way.
  size_t size() const { return lines_ + (has_pending_ ? 1 : 0); }
  // Where the line under way starts, when there is one.
  std::optional<uint32_t> Pending() const {
    return has_pending_ ? std::optional<uint32_t>(pending_) : std::nullopt;
  }
  // Line i's start, where entries are the lines' entries (those ended, at least).
  uint32_t At(size_t i, std::span<const Lines::Entry> entries) const {
    if (i == lines_) return pending_;
    const uint64_t word = held_[i / 64];
    const uint64_t bit = uint64_t{1} << (i % 64);
    if ((word & bit) == 0) return entries[i].offset;
    return starts_[before_[i / 64] + static_cast<size_t>(__builtin_popcountll(word & (bit - 1)))];
  }
  void reserve(size_t lines) {
    held_.reserve(lines / 64 + 1);
    before_.reserve(lines / 64 + 1);
  }
  size_t footprint() const {
    return held_.capacity() * sizeof(uint64_t) +
           (before_.capacity() + starts_.capacity()) * sizeof(uint32_t);
  }

 private:
  base::FlatArray<uint64_t> held_;    // bit i % 64 of word i / 64: line i's start is held
  base::FlatArray<uint32_t> before_;  // how many starts are held before word w's lines
  base::FlatArray<uint32_t> starts_;  // the starts held, in line order
  size_t lines_ = 0;
  uint32_t pending_ = 0;
  bool has_pending_ = false;
};

// The starts of a wrap's lines, with the entries of those lines.
class LineStartsView {
 public:
  LineStartsView() = default;
  LineStartsView(const LineStartList& list, std::span<const Lines::Entry> entries)
      : list_(&list), entries_(entries) {}
  size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  uint32_t operator[](size_t i) const { return list_->At(i, entries_); }

 private:
  const LineStartList* list_ = nullptr;
  std::span<const Lines::Entry> entries_;
};

// What a page holds; Page below adds the methods and keeps its display lines with its content.
struct PageFields {
  Lines WrappedContent;    // display lines, with kept colours, highlighted as they are read
                           // (a marker); most view RawContent
  base::Bytes RawContent;  // as fetched, in the block it arrived in; never changed
  base::Links Links;       // link number n is element n - 1, held compactly
  Url Location;
  int ScrollPosition = 0;           // first wrapped line shown
  std::vector<int> FoundLinkLines;  // wrapped lines holding SearchTerm, ascending
  std::string SearchTerm;           // empty: no search
  int SearchIndex = 0;              // current entry of FoundLinkLines
  std::string FileType;             // "image" renders as braille; anything else wraps as text
  int WrapWidth = 40;               // what WrappedContent was built for
  uint64_t Serial = 0;              // set when the page enters the history; unique there
  bool Color = false;
  std::string WrapTheme = "normal";  // the theme whose look the highlight was put in
  // Reached through an answer typed at a sensitive prompt (a password): Location is the address
  // without that answer, which the page never holds, and is shown with kMaskedQuery after it.
  bool SensitiveQuery = false;
  // A picture's lines drawn ahead for a width, with the record released; the next RenderImage
  // at that width takes them instead of decoding again.
  struct Drawn {
    int width = -1;
    Lines lines;
  };
  std::optional<Drawn> DrawnAhead;
};

// A place in a page's content where a wrap at any width may begin afresh: just after a line feed
// met outside every sequence, with what the walk carries across it (zero-width marks and colour
// sequences since the last character that took a column). None of it depends on the width.
struct WrapResume {
  uint32_t at = 0;
  int marks = 0;
  int sgr_run = 0;
};

struct Page : PageFields {
  // The display lines that view the content view this page's own copy of it, wherever the page
  // is moved or copied to. A copy of a growing page holds what has arrived and grows no further;
  // a copy of a page whose rest is being wrapped waits for that wrap first.
  Page() = default;
  Page(const Page& other) : PageFields(Settled(other)) { CopiedFrom(other); }
  Page(Page&& other) noexcept
      : PageFields(std::move(other)),
        growth_(std::move(other.growth_)),
        starts_(std::move(other.starts_)),
        resumes_(std::move(other.resumes_)),
        rewrap_(std::move(other.rewrap_)) {
    WrappedContent.Rebase(Content());
  }
  Page& operator=(const Page& other) {
    if (this == &other) return *this;
    StopRewrap();
    PageFields::operator=(Settled(other));
    CopiedFrom(other);
    return *this;
  }
  Page& operator=(Page&& other) noexcept {
    if (this == &other) return *this;
    StopRewrap();
    PageFields::operator=(std::move(other));
    growth_ = std::move(other.growth_);
    starts_ = std::move(other.starts_);
    resumes_ = std::move(other.resumes_);
    rewrap_ = std::move(other.rewrap_);
    WrappedContent.Rebase(Content());
    return *this;
  }
  ~Page() { StopRewrap(); }

  // A page may be shown while its content is still arriving. Grow empties it and makes it take
  // content a part at a time: each Append adds text (rendered already: a menu's or a gemtext
  // page's display text, a text's bytes) and the links that came with it, numbered after those
  // held, and wraps only what it adds, for the width, colour and theme of the last wrap. Finish
  // says that all has come: RawContent then holds it, and the lines, links and found lines are
  // those that the whole content wrapped at once gives. Until then RawContent stays empty and
  // Content() is what has arrived; every method here sees that. Called under the lock that
  // guards the page, like every other change to it; each Append walks only its own text.
  void Grow();
  bool Growing() const { return growth_ != nullptr; }
  // Append fails when no memory is left for the content, or the page is not growing.
  base::Status Append(std::string_view text, std::span<const std::string> links = {});
  base::Status Append(std::string_view text, const base::Links& links);
  // Finish throws std::bad_alloc when no memory is left for what waited aside (below); stopped
  // says the visit was stopped, which keeps what was shown: what waits aside is dropped.
  void Finish(bool stopped = false);
  // Whether content that arrived waits aside, to be walked by the next appends (an empty one
  // will do): it came while the rest of a re-wrap was made, when the content must stay put.
  bool Backlogged() const;
  // The content: RawContent, or while the page grows what has arrived of it.
  std::string_view Content() const;

  // Rebuilds WrappedContent for width (the terminal width minus one) and the colour flag,
  // then highlights SearchTerm again in the look of theme; FoundLinkLines follows the new lines
  // and SearchIndex stays on the match it was on. follow, when given, is a line of the last wrap;
  // it becomes the line that starts at the same place in the content, or holds it.
  void WrapContent(int width, bool color, std::string_view theme = "normal", int* follow = nullptr);
  // Whether WrappedContent is what WrapContent(width, color, theme) would make: the one test of
  // a page's lines against the screen they are for.
  bool WrappedFor(int width, bool color, std::string_view theme) const;
  // Rebuilds WrappedContent as a braille picture of RawContent.
  void RenderImage(int width);
  // Recomputes FoundLinkLines for SearchTerm from the first match on, and highlights every
  // occurrence in the visible text (never inside a colour sequence or an earlier highlight) on
  // the lines as they are read; the lines themselves are left as they were wrapped.
  void FindText(std::string_view theme);
  // Highlights SearchTerm in freshly wrapped lines as they are read and records the lines that
  // hold it.
  void HighlightFoundText(std::string_view theme);
  // Where in the content each display line of the last wrap starts (text pages; none for a
  // picture or before the first wrap), as the wrap recorded it.
  LineStartsView LineStarts() const;

  // A re-wrap of a big page made a screen first. WrapScreenFirst wraps, for width, colour and
  // theme, only the lines around *follow (a line of the last wrap, which becomes the line of
  // the new lines that starts at the same place in the content, or holds it) that a body of rows
  // needs, and leaves the rest to a Rewrap: WrappedContent, ScrollPosition and FoundLinkLines
  // then count the lines of that window, and the page is Rewrapping. The Rewrap is run by
  // RunRewrap on any thread, with no lock held: it reads the content alone, which stays as it is
  // while the run lasts (whatever ends the page or changes its content stops the run and waits
  // for it first). AdoptRewrap, under the page's lock, swaps in what it made: the lines,
  // scroll position, found lines and current match are then the same as WrapContent's. Another
  // re-wrap meanwhile supersedes it. A page still arriving is re-wrapped so too: what arrives
  // meanwhile waits aside (Backlogged) and is walked once the rest is adopted, so its lines are
  // those that growing at the new width from the start gives. False, with nothing changed, for a
  // picture and content below screen_first bytes, which WrapContent wraps whole at once.
  struct Rewrap;
  bool WrapScreenFirst(int width, bool color, std::string_view theme, int* follow, int rows,
                       size_t screen_first);
  bool Rewrapping() const { return rewrap_ != nullptr; }
  // While Rewrapping: whether a body of rows from pos (a line of the window) is what the whole
  // wrap shows from the same line, the window's edges there being the page's own.
  bool WindowShows(int pos, int rows) const;
  // The rewrap in flight, the first time it is asked for (to be run on a thread); null after.
  std::shared_ptr<Rewrap> RewrapToRun();
  // The rewrap in flight, whether handed out or not; null when there is none.
  std::shared_ptr<Rewrap> RewrapInFlight() const { return rewrap_; }
  // Wraps the rest, unless another thread has begun to (then waits for it) or it was stopped.
  static void RunRewrap(Rewrap& job);
  // Swaps in what job made, once it is done; false when job is not this page's rewrap.
  bool AdoptRewrap(const std::shared_ptr<Rewrap>& job);
  // Waits for the rewrap in flight and adopts it, so that the page's lines are whole.
  void Settle();
  // The memory the page holds: its content, display lines, links and what goes with them.
  size_t Footprint() const;

 private:
  struct Growth;
  static const Page& Settled(const Page& pg);
  void CopiedFrom(const Page& other);
  // Wraps what has arrived since the last call and highlights SearchTerm in the new lines.
  void Extend();
  // Adds text that arrived to the content, or to the backlog while a re-wrap reads the content
  // or a backlog waits, and then walks at most a piece of the backlog.
  base::Status AppendText(std::string_view text);
  // Moves up to most bytes of the backlog onto the content and wraps them.
  base::Status WalkBacklog(size_t most);
  // Records the display lines from first on that hold SearchTerm, which replace any found before,
  // and highlights it in every line as it is read.
  void HighlightFrom(size_t first, std::string_view theme);
  // Has the lines put the highlight of SearchTerm on as they are read, in the look of theme.
  void MarkFound(std::string_view theme);
  // Stops the rewrap in flight, waiting until it reads the content no more; nothing adopted.
  void StopRewrap();
  std::shared_ptr<Growth> growth_;  // while the content arrives; never shared
  LineStartList starts_;  // where each display line starts, when not growing
  std::vector<WrapResume> resumes_;  // where a wrap may begin, ascending; kept across widths
  std::shared_ptr<Rewrap> rewrap_;   // while the rest of a screen-first re-wrap is made
};

// What stands for a sensitive answer wherever the address it was sent with is shown or named.
inline constexpr std::string_view kMaskedQuery = "?****";

// The page's address as the user is shown it: Location.Full, masked when SensitiveQuery.
std::string ShownAddress(const PageFields& pg);

// A fresh page at url, not yet wrapped: WrapWidth 40, no search, no file type.
// The content is taken over, not copied.
Page MakePage(Url url, base::Bytes content, std::vector<std::string> links);

// The braille picture width in dots for a page wrapped at width: (width - 5) * 2, at most 300.
int ImageDotWidth(int width);

// The highlight put around a found term: reverse video on, or off in the inverse theme.
std::string HighlightForm(std::string_view term, std::string_view theme);
