#include "page.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "base/memory.h"
#include "base/text.h"
#include "found.h"
#include "net/tcp.h"
#include "pictures.h"

namespace {

constexpr std::string_view kMenuIndent = "           ";  // the type-and-number prefix of menu lines

// Marks that take no column pile up on the character before them, and colour sequences take no
// column either, so without a bound one hostile line could make every frame many megabytes. Real
// text needs far fewer than these; what goes past them is dropped.
constexpr int kMaxMarks = 8;          // zero-width code points after one character
constexpr int kMaxSgrRun = 8;         // colour sequences with no character between them
constexpr size_t kMaxSgrLength = 64;  // bytes of one colour sequence
// Bytes of a control string (a title, a hyperlink, a picture) looked through for its end.
constexpr size_t kMaxControlString = 64 * 1024;
// Content between the places a wrap records that it may begin afresh at: a screen-first re-wrap
// walks at most about this much before the lines the screen shows.
constexpr size_t kResumeSpacing = 32 * 1024;

bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A colour or style setting: ESC "[", parameters of digits, ";" and ":", then "m". Anything
// else that ends in a letter (OSC titles, cursor and mode changes) must never reach the terminal.
bool IsSgr(std::string_view seq) {
  if (seq.size() < 3 || seq[0] != '\033' || seq[1] != '[' || seq.back() != 'm') return false;
  return std::all_of(seq.begin() + 2, seq.end() - 1,
                     [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

// The length of the longest prefix of s that ends on no unfinished UTF-8 sequence: the bytes of
// a character split between two arrivals wait for the rest of it.
size_t WholeCharacters(std::string_view s) {
  size_t i = s.size(), trailing = 0;
  while (trailing < 3 && i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++trailing;
  }
  if (i == 0) return s.size();
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  if (lead < 0xC0) return s.size();
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return trailing + 1 < need ? i - 1 : s.size();
}

// Walks the content once, writing the display text and remembering where lines break. A line
// that is the content's own bytes unchanged (most lines of most pages) is kept as a view of the
// content rather than copied; the others go into one text that holds them all, so no line is
// copied out of it and nothing is rescanned.
//
// The content may also be given a part at a time, as it arrives (Grow, then Run(false)): the walk
// stops before anything whose display depends on what has not arrived (a character that a mark
// may yet join, a control string whose end is not in sight), and goes on from there when more
// comes, so that once the content is complete the lines are the same as from one walk.
class Wrapper {
 public:
  // The display lines, and where the lines start in the content, are made only when asked for.
  Wrapper(int width, bool color, bool local, bool menu, std::string_view content, bool text,
          bool starts, bool growing = false)
      : content_(content),
        width_(width),
        color_(color),
        local_(local),
        menu_(menu),
        text_(text),
        starts_on_(starts) {
    starts_.Begin(0);
    if (growing) return;  // the lists grow with the content
    // Reserved room is only touched where lines are copied; what stays unused is given back.
    if (text_) out_.reserve(content.size());
    // A line holds width + 1 columns, so this is about the number of lines there will be (a
    // little more where characters take several bytes): the lists are not grown by doubling,
    // which would leave them up to twice their size for as long as the page lives.
    const size_t per_line = static_cast<size_t>(std::max(width + 1, 1));
    size_t lines = 0;
    for (size_t pos = 0;;) {
      const size_t feed = content.find('\n', pos);
      const size_t end = feed == std::string_view::npos ? content.size() : feed;
      lines += (end - pos) / per_line + 1;
      if (feed == std::string_view::npos) break;
      pos = feed + 1;
    }
    if (text_) lines_.reserve(lines);
    if (starts_on_) starts_.reserve(lines);
  }

  // Walks the content from where the last walk stopped; complete says no more will come, else
  // the walk stops before what could still change.
  void Run(bool complete = true) {
    complete_ = complete;
    if (!complete) content_ = content_.substr(0, WholeCharacters(content_));
    const std::string_view in = content_;
    size_t pos = pos_;
    while (pos < in.size()) {
      if (in_escape_) {
        pos = Escape(in, pos);
        continue;
      }
      size_t end = pos;
      while (end < in.size() && in[end] >= 0x20 && in[end] < 0x7F) ++end;
      // The last character of the run begins a cluster when what follows joins it (a mark), or
      // may yet be joined by what has not arrived.
      if (end > pos && (end < in.size() ? base::ExtendsClusterAt(in, end) : !complete)) --end;
      if (end > pos) {
        at_ = pos;
        Printable(in.substr(pos, end - pos));
        pos = end;
        continue;
      }
      const size_t start = pos;
      const char32_t c = base::DecodeUtf8(in, pos);
      at_ = start;
      after_ = pos;
      pos = base::IsControl(c) ? Control(c, pos) : Cluster(c, start);
      if (pos == kWait) {
        pos = start;
        break;
      }
    }
    pos_ = pos;
  }

  // The content so far, of which what was walked before is the start, wherever it now lies.
  void Grow(std::string_view content) { content_ = content; }

  // The lines ended since the last Publish go onto the end of into, whose last line, when open
  // is true, was the open line then; with open, the line under way goes on after them.
  void Publish(::Lines& into, bool open) {
    if (open) lines_.push_back(OpenEntry());
    into.Extend(out_, lines_);
    lines_.clear();
    // Only the line under way is still needed of the copied text.
    if (copied_) {
      out_.erase(0, line_start_);
      line_start_ = 0;
    } else {
      out_.clear();
    }
  }
  // Ends the last line, once the content is complete and walked.
  void Close() { EndLine(); }

  // The display lines; those kept as views of the content view the content given.
  ::Lines Lines() {
    EndLine();
    return ::Lines(std::move(out_), std::move(lines_), content_);
  }
  // Where in the content each display line starts.
  const LineStartList& starts() const { return starts_; }
  // The lines ended since the last Publish (all of them, when there was none).
  std::span<const ::Lines::Entry> entries() const { return lines_; }
  // Where a wrap of the content may begin afresh, at any width (recorded with the starts).
  const std::vector<WrapResume>& resumes() const { return resumes_; }
  // Hands over both, which the walk keeps no longer.
  void TakeRecords(LineStartList& starts, std::vector<WrapResume>& resumes) {
    starts = std::move(starts_);
    resumes = std::move(resumes_);
  }

  // Begins the walk at r instead of the start: the lines from there on are those of a walk from
  // the start, and the starts are theirs. Before the first Run.
  void ResumeAt(const WrapResume& r) {
    pos_ = r.at;
    marks_ = r.marks;
    sgr_run_ = r.sgr_run;
    starts_ = LineStartList();
    starts_.Begin(r.at);
    resumes_.assign(1, r);
    next_resume_ = r.at + kResumeSpacing;
  }

 private:
  static constexpr size_t kNotContent = std::string_view::npos;
  // Returned for where the walk goes on when the display depends on what has not arrived.
  static constexpr size_t kWait = std::string_view::npos;

  // Consumes the open escape sequence from in[pos] up to and including its closing letter, and
  // returns the position after it. Bytes of multi-byte and invalid UTF-8 are never ASCII letters,
  // so the bytes can be scanned without decoding; they only matter while colour is kept.
  size_t Escape(std::string_view in, size_t pos) {
    size_t end = pos;
    while (end < in.size() && !IsAsciiLetter(static_cast<unsigned char>(in[end]))) ++end;
    if (end == in.size()) {
      if (color_) escape_.append(in.substr(pos));
      return end;
    }
    if (color_) {
      escape_.append(in.substr(pos, end - pos + 1));
      if (IsSgr(escape_) && escape_.size() <= kMaxSgrLength && sgr_run_ < kMaxSgrRun) {
        Put(escape_);
        ++sgr_run_;
      }
    }
    escape_.clear();
    in_escape_ = false;
    return end + 1;
  }

  // The control c, outside any escape sequence, that ends at pos; returns where the walk goes on.
  size_t Control(char32_t c, size_t pos) {
    switch (c) {
      case 7:
      case 8:
      case 11:
      case 12:
      case 13:
        return pos;
      case '\t':
        if (column_ + 4 < width_) {
          Put("    ");
          column_ += 4;
        } else {
          Break(after_);
        }
        return pos;
      case '\n':
        Break(after_);
        Resumable();
        return pos;
      case 27:
        if (local_) {
          if (column_ + 4 >= width_) Break(at_);
          Put("\\033");
          column_ += 4;
          return pos;
        }
        if (!complete_ && pos == content_.size()) return kWait;
        if (pos < content_.size() && IsStringIntroducer(content_[pos])) {
          return ControlString(pos + 1);
        }
        in_escape_ = true;
        if (color_) escape_.push_back('\033');
        return pos;
      // The 8-bit forms of the string introducers; an 8-bit CSI is shown inert below.
      case 0x90:  // DCS
      case 0x98:  // SOS
      case 0x9D:  // OSC
      case 0x9E:  // PM
      case 0x9F:  // APC
        if (!local_) return ControlString(pos);
        break;
      default:
        break;
    }
    std::string form;
    base::AppendInert(form, c);
    Shown(form);
    return pos;
  }

  // After ESC: "]" (OSC), "P" (DCS), "X" (SOS), "^" (PM) and "_" (APC) open a control string,
  // which runs to its terminator rather than to a letter.
  static bool IsStringIntroducer(char c) {
    return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
  }

  // A control string (a title, a hyperlink, a picture) whose text starts at from, just after its
  // introducer: removed whole, up to and including its terminator. BEL, ST (ESC "\\" or U+009C),
  // CAN and SUB end it; any other ESC ends it too, as in a terminal, and is read afresh. One with
  // no end within kMaxControlString bytes loses only its introducer, so that a stray one cannot
  // hide the rest of the page. Returns where the walk goes on.
  size_t ControlString(size_t from) {
    const std::string_view in = content_;
    // The first terminator at or after a position is kept, so that however many introducers
    // precede it, every byte is looked at once; one not found yet is looked for from where the
    // content ended before.
    if (!(from >= scanned_from_ && from <= terminator_)) {
      scanned_from_ = from;
      terminator_ = from;
    }
    {
      while (terminator_ < in.size()) {
        const unsigned char b = static_cast<unsigned char>(in[terminator_]);
        if (b == 0x07 || b == 0x18 || b == 0x1A || b == 0x1B) break;
        if (b == 0xC2 && terminator_ + 1 < in.size() &&
            static_cast<unsigned char>(in[terminator_ + 1]) == 0x9C) {
          break;
        }
        ++terminator_;
      }
    }
    if (!complete_) {
      // An end still to come may lie within the bound, and an ESC may be the start of ST.
      if (terminator_ == in.size() && in.size() - from <= kMaxControlString) return kWait;
      if (terminator_ + 1 == in.size() && in[terminator_] == '\033' &&
          terminator_ - from <= kMaxControlString) {
        return kWait;
      }
    }
    if (terminator_ == in.size() || terminator_ - from > kMaxControlString) return from;
    switch (static_cast<unsigned char>(in[terminator_])) {
      case 0x1B:
        return terminator_ + 1 < in.size() && in[terminator_ + 1] == '\\' ? terminator_ + 2
                                                                         : terminator_;
      case 0xC2:
        return terminator_ + 2;
      default:
        return terminator_ + 1;
    }
  }

  // The cluster that starts at start with first, not a control: it goes on the line whole, to
  // the next line when it would cross the edge. One wider than a whole line (only a hostile page
  // makes one, piling emoji modifiers on a letter, say) breaks where its parts reach the edge, so
  // that no display line grows past the width. Returns its end.
  size_t Cluster(char32_t first, size_t start) {
    const std::string_view in = content_;
    const base::Cluster k = base::NextCluster(in, first, after_);
    if (!complete_ && k.end == in.size()) return kWait;  // what comes next may join it
    const bool whole = k.width <= width_ + 1;
    // A line holds width + 1 columns; a cluster that takes none stays with the one before it.
    if (whole && k.width > 0 && column_ > 0 && column_ + k.width > width_ + 1) NewLine();
    if (k.end == after_) {  // one code point, the most common cluster by far
      if (!whole && column_ > 0) NewLine();
      column_ += k.width;
      const bool invalid = k.end - start == 1 && static_cast<unsigned char>(in[start]) >= 0x80;
      if (invalid) {
        Place("\xEF\xBF\xBD", kNotContent, k.width);
      } else {
        Place(in.substr(start, k.end - start), start, k.width);
      }
      return k.end;
    }
    for (size_t pos = start; pos < k.end;) {
      const size_t from = pos;
      const char32_t c = base::DecodeUtf8(in, pos);
      // An invalid byte is shown as U+FFFD; a valid sequence is copied as it came.
      const bool invalid = c == base::kReplacement && pos - from == 1;
      const int w = pos - from == 1 && !invalid ? 1 : base::CharWidth(c);
      if (!whole) {
        if (w > 0 && column_ > 0 && column_ + w > width_ + 1) NewLine();
        column_ += w;
      }
      if (invalid) {
        Place("\xEF\xBF\xBD", kNotContent, w);
      } else {
        Place(in.substr(from, pos - from), from, w);
      }
    }
    if (whole) column_ += k.width;
    return k.end;
  }

  // A run of printable ASCII outside any escape sequence, taken as many columns at a time as the
  // line has room for; the same as passing each byte to Ordinary, only faster.
  void Printable(std::string_view run) {
    if (!run.empty()) marks_ = sgr_run_ = 0;
    while (!run.empty()) {
      if (column_ > width_) NewLine();
      const size_t room = static_cast<size_t>(std::max(width_ + 1 - column_, 1));
      const size_t take = std::min(run.size(), room);
      Put(run.substr(0, take), at_);
      column_ += static_cast<int>(take);
      run.remove_prefix(take);
      at_ += take;
    }
  }

  // The break made when a character overflows the line: gopher menus continue under their text.
  void NewLine() {
    Break(at_);
    if (menu_) {
      Put(kMenuIndent);
      column_ = static_cast<int>(kMenuIndent.size());
    }
  }

  // A code point of a cluster, of the given bytes and w columns, found in the content at from
  // unless that is kNotContent; the cluster's line and columns are seen to by Cluster.
  void Place(std::string_view bytes, size_t from, int w) {
    if (w == 0) {
      if (marks_ == kMaxMarks) return;
      ++marks_;
    } else {
      marks_ = sgr_run_ = 0;
    }
    Put(bytes, from);
  }

  // The inert form of a control, a column for each of its characters; it may break across lines
  // as plain text does.
  void Shown(std::string_view form) {
    marks_ = sgr_run_ = 0;
    for (const char ch : form) {
      if (column_ > width_) NewLine();
      Put(std::string_view(&ch, 1));
      ++column_;
    }
  }

  // Adds bytes to the line, which are not the content's own.
  void Put(std::string_view bytes) {
    if (!text_) return;
    if (!copied_) CopyLine();
    out_.append(bytes);
  }

  // Adds bytes to the line: the content's own at from, unless that is kNotContent. While every
  // byte of the line so far follows on in the content, the line is only a view of it.
  void Put(std::string_view bytes, size_t from) {
    if (!text_) return;
    if (!copied_ && from != kNotContent && (from == view_end_ || view_begin_ == view_end_)) {
      if (view_begin_ == view_end_) view_begin_ = from;
      view_end_ = from + bytes.size();
      return;
    }
    Put(bytes);
  }

  // The line so far, a view of the content until now, goes into the text of copied lines.
  void CopyLine() {
    copied_ = true;
    line_start_ = out_.size();
    out_.append(content_.substr(view_begin_, view_end_ - view_begin_));
  }

  // The entry of the line under way as it stands. An empty line is placed where it starts, so
  // that its start needs holding no more than a line that views the content does.
  ::Lines::Entry OpenEntry() const {
    if (copied_) {
      return {static_cast<uint32_t>(line_start_), static_cast<uint32_t>(out_.size() - line_start_)};
    }
    const std::optional<uint32_t> start = starts_.Pending();
    const size_t begin = view_begin_ == view_end_ && start ? *start : view_begin_;
    return {static_cast<uint32_t>(begin),
            static_cast<uint32_t>(view_end_ - view_begin_) | ::Lines::kInSource};
  }

  void EndLine() {
    lines_.push_back(OpenEntry());
    if (starts_on_) starts_.Commit(lines_.back());
    copied_ = false;
    view_begin_ = view_end_ = 0;
  }

  void Break(size_t next) {
    if (text_) EndLine();
    if (starts_on_) starts_.Begin(static_cast<uint32_t>(next));
    column_ = 0;
  }

  // After a line feed outside every sequence, nothing of the walk before it counts but the
  // marks and colour sequences it carries over; a place like that now and then is noted.
  void Resumable() {
    if (!starts_on_ || after_ < next_resume_) return;
    resumes_.push_back({static_cast<uint32_t>(after_), marks_, sgr_run_});
    next_resume_ = after_ + kResumeSpacing;
  }

  std::string_view content_;
  const int width_;
  const bool color_;
  const bool local_;
  const bool menu_;
  const bool text_;
  const bool starts_on_;
  std::string out_;                    // the text of the lines that are not views of the content
  ::Lines::Entries lines_;  // the lines ended so far
  bool copied_ = false;                // the current line is in out_, from line_start_ on
  size_t line_start_ = 0;
  size_t view_begin_ = 0, view_end_ = 0;  // otherwise the content it views so far
  LineStartList starts_;  // where each line starts in the content
  std::vector<WrapResume> resumes_ = std::vector<WrapResume>(1);  // the start is one
  size_t next_resume_ = kResumeSpacing;
  size_t at_ = 0;                   // the content offset of the character being placed
  size_t after_ = 0;                // and of the one after it
  int column_ = 0;
  bool in_escape_ = false;
  std::string escape_;
  // The first control string terminator at or after scanned_from_ (the content's size if none).
  size_t scanned_from_ = std::string_view::npos, terminator_ = 0;
  int marks_ = 0;    // zero-width code points since the last character with a width
  int sgr_run_ = 0;  // colour sequences kept since then
  size_t pos_ = 0;   // where the next walk starts
  bool complete_ = true;
};

std::string_view HighlightOn(std::string_view theme) {
  return theme == "inverse" ? "\033[27m" : "\033[7m";
}
std::string_view HighlightOff(std::string_view theme) {
  return theme == "inverse" ? "\033[7m" : "\033[27m";
}

}  // namespace

void LineStartList::Commit(const Lines::Entry& entry) {
  assert(has_pending_);
  const size_t i = lines_;
  if (i % 64 == 0) {
    held_.push_back(0);
    before_.push_back(static_cast<uint32_t>(starts_.size()));
  }
  if ((entry.size & Lines::kInSource) == 0 || entry.offset != pending_) {
    held_[i / 64] |= uint64_t{1} << (i % 64);
    starts_.push_back(pending_);
  }
  ++lines_;
  has_pending_ = false;
}

void LineStartList::Truncate(size_t n) {
  assert(n >= lines_ && n <= size());
  if (n == lines_) has_pending_ = false;
}

std::string ShownAddress(const PageFields& pg) {
  if (!pg.SensitiveQuery) return pg.Location.Full;
  return pg.Location.Full + std::string(kMaskedQuery);
}

Page MakePage(Url url, base::Bytes content, std::vector<std::string> links) {
  Page pg;
  pg.RawContent = std::move(content);
  pg.Links = base::Links(links);
  pg.Location = std::move(url);
  return pg;
}

std::string HighlightForm(std::string_view term, std::string_view theme) {
  std::string out(HighlightOn(theme));
  out.append(term).append(HighlightOff(theme));
  return out;
}

// Capping before doubling keeps any width from overflowing.
int ImageDotWidth(int width) { return std::min(width - 5, 150) * 2; }

namespace {

// The index of the line in starts (ascending line starts) that holds offset.
int LineIn(const LineStartsView& starts, uint32_t offset) {
  // The first line that starts past offset, found by halving.
  size_t low = 0, high = starts.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (starts[mid] <= offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low == 0 ? 0 : static_cast<int>(low) - 1;
}

// The entry of found (ascending found lines) that the current match, on line, becomes: the first
// at or after it, else the last.
int MatchOn(const std::vector<int>& found, int line) {
  const int at =
      static_cast<int>(std::lower_bound(found.begin(), found.end(), line) - found.begin());
  return at < static_cast<int>(found.size()) ? at : std::max(static_cast<int>(found.size()) - 1, 0);
}

// One entry a line may be many; what doubling left spare in found lines is given back. A large
// list is a mapping of its own whose pages are only touched as entries are written, so its spare
// room costs nothing, and copying it out would.
void GiveBackSpare(std::vector<int>& found) {
  if (found.capacity() * sizeof(int) >= base::kLargeBlock) return;
  if (found.capacity() - found.size() > found.size() / 4) found.shrink_to_fit();
}

// Content walked between two looks at whether a rewrap was stopped.
constexpr size_t kRewrapPiece = 1 << 20;

}  // namespace

// Content walked from the backlog at each append, and on each tick while one is left.
constexpr size_t kBacklogPiece = 1 << 20;

struct Page::Growth {
  net::ReplyBuffer content;  // grown in place, as a reply is read
  // The walk that goes on as content arrives; none while the rest of a screen-first re-wrap is
  // made, which reads the content as it stood and becomes this walk once adopted.
  std::unique_ptr<Wrapper> wrapper;
  bool open = false;  // the last display line is the one under way, published as it stood
  // What arrived while such a re-wrap was made: the content must not move under it, so this
  // waits here and goes onto the content a piece at a time once the re-wrap is adopted.
  net::ReplyBuffer backlog;
  size_t backlog_at = 0;  // what of it has gone onto the content
  bool failed = false;    // no memory was left for the backlog: the content lacks it
};

struct Page::Rewrap {
  // Set under the page's lock before the run; the run only reads them.
  std::string_view content;
  int width = 0;
  bool color = false, local = false, menu = false;
  std::string theme, term;
  std::optional<uint32_t> current;  // where the current match's line starts in the content
  // The window begins at the content's start; it ends at its end.
  bool from_start = false, to_end = false;
  // The page is still arriving: the walk goes on from where the run ends, as it grows.
  bool growing = false;
  // What the run makes, read once it is done.
  std::unique_ptr<Wrapper> wrapper;  // a growing page's walk
  Lines lines;
  LineStartList starts;
  std::vector<WrapResume> resumes;
  std::vector<int> found;

  std::atomic<bool> stopped{false};
  std::mutex m;
  std::condition_variable changed;
  bool claimed = false;     // under m: a run has begun, or the job was stopped before any did
  bool done = false;        // under m: the content is read no more
  bool handed_out = false;  // under the page's lock: given to a thread to run
};

std::string_view Page::Content() const {
  return growth_ ? growth_->content.view() : std::string_view(RawContent);
}

// Copying a page whose rest is being wrapped waits for that wrap, so that the copy holds the
// lines whole: settling changes nothing the page means.
const Page& Page::Settled(const Page& pg) {
  if (pg.rewrap_) const_cast<Page&>(pg).Settle();
  return pg;
}

void Page::CopiedFrom(const Page& other) {
  growth_.reset();
  rewrap_.reset();
  if (other.growth_) {
    RawContent = std::string(other.Content());
    starts_ = other.growth_->wrapper->starts();
    resumes_ = other.growth_->wrapper->resumes();
  } else {
    starts_ = other.starts_;
    resumes_ = other.resumes_;
  }
  WrappedContent.Rebase(RawContent);
}

void Page::Grow() {
  Settle();
  RawContent = std::string();
  Links = base::Links();
  DrawnAhead.reset();
  starts_ = {};
  resumes_ = {};
  growth_ = std::make_shared<Growth>();
  WrapContent(WrapWidth, Color, WrapTheme);
}

base::Status Page::Append(std::string_view text, std::span<const std::string> links) {
  if (!growth_) return base::Error{"The page is complete"};
  for (const std::string& link : links) Links.Add(link);
  return AppendText(text);
}

base::Status Page::Append(std::string_view text, const base::Links& links) {
  if (!growth_) return base::Error{"The page is complete"};
  Links.AddAll(links);
  return AppendText(text);
}

base::Status Page::AppendText(std::string_view text) {
  Growth& g = *growth_;
  if (g.failed) return base::Error{"No memory is left for the page"};
  if (!rewrap_ && g.backlog.size() == 0) {
    if (text.empty()) return std::nullopt;
    if (base::Status err = g.content.Append(text)) return err;
    Extend();
    return std::nullopt;
  }
  if (base::Status err = g.backlog.Append(text)) return err;
  if (rewrap_) return std::nullopt;
  return WalkBacklog(kBacklogPiece);
}

base::Status Page::WalkBacklog(size_t most) {
  Growth& g = *growth_;
  const std::string_view rest = g.backlog.view().substr(g.backlog_at);
  const std::string_view piece = rest.substr(0, most);
  if (base::Status err = g.content.Append(piece)) {
    g.failed = true;
    return err;
  }
  g.backlog_at += piece.size();
  if (piece.size() == rest.size()) {
    (void)g.backlog.Release();
    g.backlog_at = 0;
  }
  Extend();
  return std::nullopt;
}

bool Page::Backlogged() const {
  return growth_ && (growth_->backlog.size() > 0 || rewrap_ != nullptr);
}

void Page::Extend() {
  Growth& g = *growth_;
  const std::string_view content = g.content.view();
  WrappedContent.Rebase(content);
  g.wrapper->Grow(content);
  g.wrapper->Run(false);
  const size_t first = WrappedContent.size() - (g.open ? 1 : 0);
  if (g.open) WrappedContent.PopBack();
  g.wrapper->Publish(WrappedContent, true);
  g.open = true;
  HighlightFrom(first, WrapTheme);
}

void Page::Finish(bool stopped) {
  if (!growth_) return;
  Settle();
  Growth& g = *growth_;
  if (stopped) {
    (void)g.backlog.Release();
  } else {
    if (g.backlog.size() > 0 && WalkBacklog(std::string_view::npos)) throw std::bad_alloc();
    if (g.failed) throw std::bad_alloc();
  }
  const std::string_view content = g.content.view();
  WrappedContent.Rebase(content);
  g.wrapper->Grow(content);
  g.wrapper->Run(true);
  g.wrapper->Close();
  const size_t first = WrappedContent.size() - (g.open ? 1 : 0);
  if (g.open) WrappedContent.PopBack();
  g.wrapper->Publish(WrappedContent, false);
  g.wrapper->TakeRecords(starts_, resumes_);
  RawContent = g.content.Release();
  Links.ShrinkToFit();
  growth_.reset();
  WrappedContent.Rebase(RawContent);
  HighlightFrom(first, WrapTheme);
}

void Page::HighlightFrom(size_t first, std::string_view theme) {
  while (!FoundLinkLines.empty() && static_cast<size_t>(FoundLinkLines.back()) >= first) {
    FoundLinkLines.pop_back();
  }
  if (!SearchTerm.empty() && FileType != "image") {
    FindLines(WrappedContent, Content(), first, SearchTerm, FoundLinkLines);
  }
  MarkFound(theme);
}

void Page::MarkFound(std::string_view theme) {
  if (SearchTerm.empty() || FileType == "image") {
    WrappedContent.Mark(nullptr);
    return;
  }
  // The lines stay as they were wrapped; the highlight is put on those that are read, which are
  // the ones a screen shows.
  WrappedContent.Mark(FoundMarker(SearchTerm, HighlightOn(theme), HighlightOff(theme)));
}

size_t Page::Footprint() const {
  size_t n = sizeof(Page) + RawContent.capacity() +
             (growth_ ? growth_->content.capacity() + growth_->backlog.capacity() : 0) +
             WrappedContent.footprint() + Links.footprint() +
             FoundLinkLines.capacity() * sizeof(int) + SearchTerm.capacity() +
             Location.Full.capacity() + Location.Resource.capacity() +
             starts_.footprint() + resumes_.capacity() * sizeof(WrapResume);
  if (DrawnAhead) n += DrawnAhead->lines.footprint();
  return n;
}

LineStartsView Page::LineStarts() const {
  if (FileType == "image" || WrappedContent.empty()) return {};
  const LineStartList& starts = growth_ && growth_->wrapper ? growth_->wrapper->starts() : starts_;
  return {starts, WrappedContent.entries()};
}

void Page::WrapContent(int width, bool color, std::string_view theme, int* follow) {
  Settle();
  if (FileType == "image") {
    RenderImage(width);
    Color = color;
    WrapTheme = std::string(theme);
    return;
  }
  // The current match, and the line to follow, are found again after the re-wrap by where they
  // start in the content, which the last wrap recorded.
  const bool searching =
      SearchIndex >= 0 && static_cast<size_t>(SearchIndex) < FoundLinkLines.size();
  const bool following =
      follow && *follow >= 0 && static_cast<size_t>(*follow) < WrappedContent.size();
  std::optional<uint32_t> current, followed;
  if (searching || following) {
    const LineStartsView old = LineStarts();
    if (searching) {
      const size_t line = static_cast<size_t>(FoundLinkLines[SearchIndex]);
      if (line < old.size()) current = old[line];
    }
    if (following && static_cast<size_t>(*follow) < old.size()) followed = old[*follow];
  }
  WrapWidth = width;
  Color = color;
  WrapTheme = std::string(theme);
  if (growth_) {
    // What has arrived is walked afresh for the new look, and what comes later goes on from it.
    growth_->wrapper = std::make_unique<Wrapper>(width, color, Location.Scheme == "local",
                                                 Location.Mime == "1", Content(), true, true, true);
    growth_->open = false;
    WrappedContent = Lines();
    FoundLinkLines = std::vector<int>();
    Extend();
  } else {
    Wrapper w(width, color, Location.Scheme == "local", Location.Mime == "1", RawContent, true,
              true);
    w.Run();
    WrappedContent = w.Lines();
    w.TakeRecords(starts_, resumes_);
    HighlightFoundText(theme);
  }
  const LineStartsView starts = LineStarts();
  if (current) SearchIndex = MatchOn(FoundLinkLines, LineIn(starts, *current));
  if (followed) *follow = LineIn(starts, *followed);
}

bool Page::WrapScreenFirst(int width, bool color, std::string_view theme, int* follow, int rows,
                           size_t screen_first) {
  // A text short enough to be held in the string itself moves with the page, so the rest's view
  // of it would not. A page still arriving has its walk's records until a re-wrap takes them.
  const bool growing = growth_ != nullptr;
  const LineStartsView old = LineStarts();
  const bool walking = growing && growth_->wrapper;
  if (FileType == "image" || Content().size() < std::max(screen_first, sizeof(std::string)) ||
      (walking ? growth_->wrapper->resumes() : resumes_).empty() || !follow || *follow < 0 ||
      static_cast<size_t>(*follow) >= old.size() || old.size() != WrappedContent.size()) {
    return false;
  }
  if (walking) {
    // The walk ends here; the rest of the re-wrap goes on in its place.
    growth_->wrapper->TakeRecords(starts_, resumes_);
    growth_->wrapper.reset();
    growth_->open = false;
  }
  const LineStartsView held = LineStarts();
  const uint32_t top = held[static_cast<size_t>(*follow)];
  // The current match as the last whole wrap had it: a superseded rewrap knew it.
  std::optional<uint32_t> current;
  if (rewrap_) {
    current = rewrap_->current;
  } else if (SearchIndex >= 0 && static_cast<size_t>(SearchIndex) < FoundLinkLines.size()) {
    const auto line = static_cast<size_t>(FoundLinkLines[static_cast<size_t>(SearchIndex)]);
    if (line < held.size()) current = held[line];
  }
  StopRewrap();
  rows = std::max(rows, 0);
  // While the re-wrap lasts, what arrives waits aside, so the content stays where it is.
  const std::string_view content = Content();
  const bool local = Location.Scheme == "local", menu = Location.Mime == "1";
  // The walk begins at the last place at or before the top where a wrap may begin afresh.
  size_t r = static_cast<size_t>(
      std::upper_bound(resumes_.begin(), resumes_.end(), top,
                       [](uint32_t at, const WrapResume& p) { return at < p.at; }) -
      resumes_.begin());
  r = r == 0 ? 0 : r - 1;
  Lines window;
  LineStartList starts;
  bool end = false;
  for (;;) {
    Wrapper w(width, color, local, menu, content, true, true, true);
    w.ResumeAt(resumes_[r]);
    // Walked on until the top line and a body of lines after it have ended, or to the end.
    for (size_t reach = top, step = 16 << 10;; step *= 2) {
      reach = std::min(content.size(), reach + step);
      end = reach == content.size();
      w.Grow(content.substr(0, reach));
      w.Run(end && !growing);
      if (end) break;
      const LineStartsView s(w.starts(), w.entries());
      if (s.size() - 1 > static_cast<size_t>(LineIn(s, top)) + static_cast<size_t>(rows)) break;
    }
    if (end && !growing) w.Close();
    window = Lines();
    window.Rebase(content);
    // What has arrived of a growing page ends with the line under way, which is shown.
    w.Publish(window, end && growing);
    std::vector<WrapResume> unused;
    w.TakeRecords(starts, unused);
    starts.Truncate(window.size());  // an open line was not published
    // Near the end the body shows lines from before the top: the window holds a whole body of
    // them, or begins at the start, so that the scroll position it gives is the whole wrap's.
    if (!end || r == 0 || window.size() >= static_cast<size_t>(rows)) break;
    --r;
  }
  WrapWidth = width;
  Color = color;
  WrapTheme = std::string(theme);
  WrappedContent = std::move(window);
  WrappedContent.Rebase(content);
  starts_ = std::move(starts);
  HighlightFoundText(theme);
  *follow = LineIn(LineStarts(), top);

  auto job = std::make_shared<Rewrap>();
  job->content = content;
  job->width = width;
  job->color = color;
  job->local = local;
  job->menu = menu;
  job->theme = std::string(theme);
  job->term = SearchTerm;
  job->current = current;
  job->from_start = resumes_[r].at == 0;
  job->to_end = end;
  job->growing = growing;
  rewrap_ = std::move(job);
  return true;
}

std::shared_ptr<Page::Rewrap> Page::RewrapToRun() {
  if (!rewrap_ || rewrap_->handed_out) return nullptr;
  rewrap_->handed_out = true;
  return rewrap_;
}

void Page::RunRewrap(Rewrap& job) {
  {
    std::unique_lock lock(job.m);
    if (job.claimed) {
      job.changed.wait(lock, [&] { return job.done; });
      return;
    }
    job.claimed = true;
  }
  const std::string_view content = job.content;
  auto w = std::make_unique<Wrapper>(job.width, job.color, job.local, job.menu, content, true,
                                     true, job.growing);
  // Walked a piece at a time, as a growing page is, so that a stop is seen within a piece.
  for (size_t reach = 0; reach < content.size() && !job.stopped;) {
    reach = std::min(content.size(), reach + kRewrapPiece);
    w->Grow(content.substr(0, reach));
    w->Run(!job.growing && reach == content.size());
  }
  if (!job.stopped) {
    if (job.growing) {
      // Published as a growing page's walk publishes, the line under way last; the walk goes on
      // as more arrives.
      job.lines.Rebase(content);
      w->Publish(job.lines, true);
      job.wrapper = std::move(w);
    } else {
      job.lines = w->Lines();
      w->TakeRecords(job.starts, job.resumes);
    }
    if (!job.term.empty()) FindLines(job.lines, content, 0, job.term, job.found);
    GiveBackSpare(job.found);
  }
  {
    std::scoped_lock lock(job.m);
    job.done = true;
  }
  job.changed.notify_all();
}

void Page::StopRewrap() {
  if (!rewrap_) return;
  const std::shared_ptr<Rewrap> job = std::move(rewrap_);
  rewrap_.reset();
  job->stopped = true;
  std::unique_lock lock(job->m);
  if (!job->claimed) {
    job->claimed = job->done = true;
    return;
  }
  job->changed.wait(lock, [&] { return job->done; });
}

bool Page::AdoptRewrap(const std::shared_ptr<Rewrap>& job) {
  if (!job || job != rewrap_) return false;
  RunRewrap(*job);  // here, when no thread has begun it; else the one that has is waited for
  const std::shared_ptr<Rewrap> keep = std::move(rewrap_);
  rewrap_.reset();
  // The line at the top of the window is found in the whole wrap by where it starts.
  std::optional<uint32_t> top;
  if (const LineStartsView window = LineStarts();
      ScrollPosition >= 0 && static_cast<size_t>(ScrollPosition) < window.size()) {
    top = window[static_cast<size_t>(ScrollPosition)];
  }
  WrappedContent = std::move(keep->lines);
  WrappedContent.Rebase(Content());
  if (keep->growing) {
    // The walk keeps the records while the page grows.
    growth_->wrapper = std::move(keep->wrapper);
    growth_->open = true;
    starts_ = {};
    resumes_ = {};
  } else {
    starts_ = std::move(keep->starts);
    resumes_ = std::move(keep->resumes);
  }
  FoundLinkLines = std::move(keep->found);
  MarkFound(keep->theme);
  const LineStartsView starts = LineStarts();
  if (keep->current) SearchIndex = MatchOn(FoundLinkLines, LineIn(starts, *keep->current));
  if (top) ScrollPosition = LineIn(starts, *top);
  return true;
}

bool Page::WindowShows(int pos, int rows) const {
  if (!rewrap_) return false;
  return (pos >= 0 || rewrap_->from_start) &&
         (static_cast<size_t>(std::max(pos, 0)) + static_cast<size_t>(std::max(rows, 0)) <=
              WrappedContent.size() ||
          rewrap_->to_end);
}

void Page::Settle() {
  if (const std::shared_ptr<Rewrap> job = rewrap_) AdoptRewrap(job);
}

bool Page::WrappedFor(int width, bool color, std::string_view theme) const {
  if (width != WrapWidth || color != Color) return false;
  // The theme only shows in the highlight, which a picture and a page without a search lack.
  return FileType == "image" || SearchTerm.empty() || HighlightOn(theme) == HighlightOn(WrapTheme);
}

void Page::RenderImage(int width) {
  starts_ = {};
  if (DrawnAhead && DrawnAhead->width == width) {
    WrappedContent = std::move(DrawnAhead->lines);
  } else {
    WrappedContent = Lines(DrawPicture(Content(), ImageDotWidth(width)));
  }
  DrawnAhead.reset();
  WrapWidth = width;
}

void Page::FindText(std::string_view theme) {
  Settle();
  FoundLinkLines = std::vector<int>();
  SearchIndex = 0;
  if (FileType == "image") return;  // braille dots hold no text
  // A page is wrapped before it is shown; one that never was is wrapped as it would be.
  if (WrappedContent.empty()) {
    WrapContent(WrapWidth, Color, theme);
    return;
  }
  // The lines hold no highlight (it is put on as they are read), so the previous term's is gone
  // with its marker and the new one never nests in it; the lines are what a re-wrap would make.
  WrapTheme = std::string(theme);
  HighlightFoundText(theme);
}

void Page::HighlightFoundText(std::string_view theme) {
  // Freed, not cleared: the pages the last list touched are given back.
  FoundLinkLines = std::vector<int>();
  HighlightFrom(0, theme);
  GiveBackSpare(FoundLinkLines);
}
