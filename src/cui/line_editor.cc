/*
 * Turns raw terminal input into edits of a single UTF-8 line whose cursor is a byte offset. Feed
 * cuts the bytes into characters for Key, which edits directly or follows an escape sequence to
 * its end and lets Sequence act on it. Boundaries defines where the cursor may rest, and the edits
 * and moves keep to it, so marks, joined emoji and flags are handled whole. Half-received
 * characters and sequences are kept in members between calls, so input may be split anywhere. Once
 * the state leaves kTyping, Feed ignores further bytes.
 */
#include "cui/line_editor.h"

#include <algorithm>

#include "base/text.h"

namespace cui {
namespace {

// An invalid lead byte counts as 1, so Feed decodes it at once instead of holding it back for
// bytes that may never come.
size_t Utf8Length(unsigned char b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr char32_t kZeroWidthJoiner = 0x200D;

bool IsRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Marks and other characters that take no column stay with the character before them.
bool Joins(char32_t c) { return c != '\t' && base::CharWidth(c) == 0; }

}  // namespace

// Only the newest entry is compared, so an older duplicate stays. Past capacity the oldest go
// first: with room for 2, adding a, b, c leaves b, c.
void LineHistory::Add(std::string line) {
  if (base::Trim(line, " \t\n\r\v\f").empty()) return;
  if (!lines_.empty() && lines_.back() == line) return;
  lines_.push_back(std::move(line));
  while (lines_.size() > capacity_) lines_.pop_front();
}

LineEditor::State LineEditor::Feed(std::string_view bytes) {
  std::string joined;
  if (!pending_.empty()) {
    // bytes is about to view joined, so joined has to live outside this block, until the loop is
    // done.
    joined = pending_ + std::string(bytes);
    pending_.clear();
    bytes = joined;
  }
  for (size_t pos = 0; pos < bytes.size() && state_ == State::kTyping;) {
    const auto b = static_cast<unsigned char>(bytes[pos]);
    const size_t need = Utf8Length(b);
    // A character cut by the end of the read waits for the next one: after "caf\xc3", pos is 3 and
    // need is 2, but only 4 bytes are there. If a later byte is no continuation, waiting could not
    // complete it, so it is decoded as it stands.
    if (need > 1 && pos + need > bytes.size()) {
      bool continuation = true;
      for (size_t i = pos + 1; i < bytes.size(); ++i)
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) continuation = false;
      if (continuation) {
        pending_.assign(bytes.substr(pos));
        break;
      }
    }
    Key(base::DecodeUtf8(bytes, pos));
  }
  return state_;
}

// An ESC that ends a read may be the Esc key or the start of a sequence. Only the caller can tell,
// by noticing that nothing followed, and it reports that here.
LineEditor::State LineEditor::EscapeAlone() {
  if (AwaitingEscape()) {
    escape_ = Escape::kNone;
    state_ = State::kAbandoned;
  }
  return state_;
}

void LineEditor::Key(char32_t c) {
  switch (escape_) {
    case Escape::kStarted:
      escape_ = Escape::kNone;
      if (c == '[') {
        escape_ = Escape::kSequence;
        params_.clear();
        return;
      }
      if (c == 'O') {
        escape_ = Escape::kSingleShift;
        return;
      }
      // Alt with a key.
      if (c == 'b' || c == 'B') MoveTo(WordStartBefore(cursor_));
      else if (c == 'f' || c == 'F') MoveTo(WordEndAfter(cursor_));
      else if (c == 0x7F || c == 0x08) Erase(WordStartBefore(cursor_), cursor_);
      else if (c == 0x1B) state_ = State::kAbandoned;  // Esc twice
      return;
    case Escape::kSequence:
      // Parameters and intermediates run up to a final byte from "@" to "~".
      if (c >= 0x40 && c <= 0x7E) {
        escape_ = Escape::kNone;
        Sequence(c);
      } else if (c >= 0x20 && c <= 0x3F) {
        // Parameters past 16 are dropped but still consumed, so an overlong sequence neither grows
        // the string nor spills into the text.
        if (params_.size() < 16) params_.push_back(static_cast<char>(c));
      } else {
        escape_ = Escape::kNone;  // not a key's sequence after all
      }
      return;
    case Escape::kSingleShift:
      escape_ = Escape::kNone;
      // Parameters left from an earlier sequence, such as "1;5", would otherwise turn this plain
      // move into a move by word.
      params_.clear();
      Sequence(c);
      return;
    case Escape::kNone:
      break;
  }
  switch (c) {
    case '\r':
    case '\n':
      state_ = State::kDone;
      if (history_) history_->Add(text_);
      return;
    case 0x04:  // Ctrl-D
      if (text_.empty()) state_ = State::kEnd;
      else Erase(cursor_, NextBoundary(cursor_));
      return;
    case 0x7F:
    case 0x08:
      Erase(PreviousBoundary(cursor_), cursor_);
      return;
    case 0x15:  // Ctrl-U
      Erase(0, cursor_);
      return;
    case 0x0B:  // Ctrl-K
      Erase(cursor_, text_.size());
      return;
    case 0x17:  // Ctrl-W
      Erase(WordStartBefore(cursor_), cursor_);
      return;
    case 0x01:  // Ctrl-A
      cursor_ = 0;
      return;
    case 0x05:  // Ctrl-E
      cursor_ = text_.size();
      return;
    case 0x02:  // Ctrl-B
      cursor_ = PreviousBoundary(cursor_);
      return;
    case 0x06:  // Ctrl-F
      cursor_ = NextBoundary(cursor_);
      return;
    case 0x10:  // Ctrl-P
      Recall(-1);
      return;
    case 0x0E:  // Ctrl-N
      Recall(1);
      return;
    case 0x1B:
      escape_ = Escape::kStarted;
      return;
    default:
      break;
  }
  if (c != '\t' && base::IsControl(c)) return;
  Insert(c);
}

void LineEditor::Sequence(char32_t final) {
  // "1;5" and the like: a modifier after the key's number; 5 is Ctrl, 3 Alt.
  const size_t semi = params_.find(';');
  // Without a semicolon, semi is npos and key takes all of params_: "3" gives key "3" and no
  // modifier, "1;5" gives "1" and "5".
  const std::string key = params_.substr(0, semi);
  const std::string modifier = semi == std::string::npos ? "" : params_.substr(semi + 1);
  const bool by_word = modifier == "5" || modifier == "3";
  switch (final) {
    case 'A':
      Recall(-1);
      return;
    case 'B':
      Recall(1);
      return;
    case 'C':
      MoveTo(by_word ? WordEndAfter(cursor_) : NextBoundary(cursor_));
      return;
    case 'D':
      MoveTo(by_word ? WordStartBefore(cursor_) : PreviousBoundary(cursor_));
      return;
    case 'H':
      cursor_ = 0;
      return;
    case 'F':
      cursor_ = text_.size();
      return;
    case '~':
      if (key == "1" || key == "7") cursor_ = 0;
      else if (key == "4" || key == "8") cursor_ = text_.size();
      else if (key == "3") Erase(cursor_, NextBoundary(cursor_));
      return;
    default:
      return;  // function keys and the rest do nothing here
  }
}

void LineEditor::Insert(char32_t c) {
  std::string bytes;
  base::AppendUtf8(bytes, c);
  text_.insert(cursor_, bytes);
  cursor_ += bytes.size();
  // The end of the text is always a boundary, so plain typing there skips the scan in Snap.
  if (cursor_ == text_.size()) return;
  // What follows may now belong to the character typed (a mark after it, a joined emoji, the
  // other half of a flag): the cursor goes past it.
  size_t pos = cursor_;
  const char32_t next = base::DecodeUtf8(text_, pos);
  if (Joins(next) || c == kZeroWidthJoiner || IsRegionalIndicator(c) || IsRegionalIndicator(next)) {
    Snap();
  }
}

void LineEditor::Erase(size_t from, size_t to) {
  if (from >= to) return;
  text_.erase(from, to - from);
  cursor_ = from;
  // Removing text can join its neighbours: with a letter erased from between two regional
  // indicators, the cursor at 4 would split a flag, and Snap moves it to 8.
  Snap();
}

void LineEditor::Snap() {
  const std::vector<size_t> b = Boundaries();
  // Rounds forward, never back. The dereference is valid because the last boundary is
  // text_.size(), which the cursor must not exceed.
  cursor_ = *std::lower_bound(b.begin(), b.end(), cursor_);
}

void LineEditor::MoveTo(size_t pos) {
  cursor_ = pos;
  Snap();
}

void LineEditor::Recall(int step) {
  if (!history_ || history_->size() == 0) return;
  const size_t n = history_->size();
  size_t next = recalled_;
  if (step < 0) {
    if (recalled_ == 0) return;
    next = recalled_ == kDraft ? n - 1 : recalled_ - 1;
  } else {
    if (recalled_ == kDraft) return;
    next = recalled_ + 1 < n ? recalled_ + 1 : kDraft;
  }
  // Saved only on leaving the draft. Edits to a recalled line are lost on the next step, since
  // text_ is loaded afresh.
  if (recalled_ == kDraft) draft_ = text_;
  recalled_ = next;
  text_ = next == kDraft ? draft_ : history_->at(next);
  cursor_ = text_.size();
}

// Ascending byte offsets of character starts, then text_.size(). "e", U+0301, "z" gives 0, 3, 4;
// an empty line gives just 0.
std::vector<size_t> LineEditor::Boundaries() const {
  std::vector<size_t> out;
  bool after_joiner = false;
  bool open_flag = false;  // a regional indicator waiting for its pair
  for (size_t pos = 0; pos < text_.size();) {
    const size_t start = pos;
    const char32_t c = base::DecodeUtf8(text_, pos);
    // The first character opens a cluster even if it is a mark, so offset 0 is always a boundary.
    const bool joins = !out.empty() && (Joins(c) || after_joiner ||
                                        (open_flag && IsRegionalIndicator(c)));
    if (!joins) out.push_back(start);
    // A second indicator closes the pair, so four in a row give 0, 8, 16: two flags.
    open_flag = IsRegionalIndicator(c) && !(joins && open_flag);
    after_joiner = c == kZeroWidthJoiner;
  }
  out.push_back(text_.size());
  return out;
}

size_t LineEditor::PreviousBoundary(size_t pos) const {
  const std::vector<size_t> b = Boundaries();
  auto it = std::lower_bound(b.begin(), b.end(), pos);
  return it == b.begin() ? 0 : *(it - 1);
}

size_t LineEditor::NextBoundary(size_t pos) const {
  const std::vector<size_t> b = Boundaries();
  auto it = std::upper_bound(b.begin(), b.end(), pos);
  return it == b.end() ? text_.size() : *it;
}

// Scanning bytes is enough, as no byte of a multi-byte character equals a blank. From the end of
// "one two  " it goes 9, 7, 4.
size_t LineEditor::WordStartBefore(size_t pos) const {
  while (pos > 0 && IsBlank(text_[pos - 1])) --pos;
  while (pos > 0 && !IsBlank(text_[pos - 1])) --pos;
  return pos;
}

size_t LineEditor::WordEndAfter(size_t pos) const {
  while (pos < text_.size() && IsBlank(text_[pos])) ++pos;
  while (pos < text_.size() && !IsBlank(text_[pos])) ++pos;
  return pos;
}

LineEditor::View LineEditor::Fit(size_t cols) {
  const std::vector<size_t> b = Boundaries();
  // before[i]: the columns of the characters ahead of boundary i.
  std::vector<size_t> before(b.size(), 0);
  for (size_t i = 1; i < b.size(); ++i) {
    before[i] = before[i - 1] +
                base::DisplayWidth(base::Inert(std::string_view(text_).substr(b[i - 1], b[i] - b[i - 1])));
  }
  const auto index = [&](size_t pos) {
    return static_cast<size_t>(std::lower_bound(b.begin(), b.end(), pos) - b.begin());
  };
  // One column is reserved for the cursor when it stands after the last character.
  const size_t room = cols > 0 ? cols - 1 : 0;
  const size_t cursor = index(cursor_);
  // Starting from the previous view keeps the text still while the cursor moves inside it. With 20
  // digits and 10 columns, first stops at 11, and three steps left change only the cursor column,
  // 9 to 6. The min also covers a view_begin_ beyond text that has since shrunk.
  size_t first = std::min(index(view_begin_), cursor);
  while (first < cursor && before[cursor] - before[first] > room) ++first;
  // Room to spare (after an erase, or on a wider screen) shows more of the start again.
  while (first > 0 && before.back() - before[first - 1] <= room) --first;
  size_t last = first;
  while (last + 1 < b.size() && before[last + 1] - before[first] <= room) ++last;
  view_begin_ = b[first];
  return View{b[first], b[last], before[cursor] - before[first]};
}

}  // namespace cui
