#pragma once
// The editing of one typed line in character mode, kept by the program rather than the terminal
// driver so that the text typed so far is known: a redraw, a resize or a resume after a stop can
// write it again.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace cui {

// The lines entered at one kind of prompt, oldest first, for recalling them with Up and Down.
class LineHistory {
 public:
  explicit LineHistory(size_t capacity = 500) : capacity_(capacity) {}
  // Keeps line unless it is blank or the same as the newest; the oldest goes when full.
  void Add(std::string line);
  size_t size() const { return lines_.size(); }
  const std::string& at(size_t i) const { return lines_[i]; }

 private:
  std::deque<std::string> lines_;
  size_t capacity_;
};

class LineEditor {
 public:
  enum class State {
    kTyping,     // the line is not finished
    kDone,       // Enter ended it
    kEnd,        // Ctrl-D on an empty line: end of input
    kAbandoned,  // Esc: the line is given up
  };

  // Lines entered are added to history, and Up and Down recall them; without one they do nothing.
  explicit LineEditor(LineHistory* history = nullptr) : history_(history) {}

  // Takes the bytes of one read. Printable characters (any language) are inserted at the cursor
  // and a tab is kept. Backspace (DEL or BS) erases the character before the cursor, Delete (and
  // Ctrl-D on a line that is not empty) the one under it, each whole with its combining marks
  // and joined parts; Ctrl-U erases up to the cursor, Ctrl-K from it, Ctrl-W (or Alt-Backspace)
  // the word before it and the blanks after that word. Left and Right (Ctrl-B, Ctrl-F) move by a
  // character, Ctrl-Left and Ctrl-Right (Alt-B, Alt-F) by a word, Home and End (Ctrl-A, Ctrl-E)
  // to the ends. Up and Down (Ctrl-P, Ctrl-N) step through the history, the line being typed
  // kept below the newest entry. Enter (CR or LF) ends the line, which goes into the history;
  // the bytes after it are discarded. Esc abandons the line: an ESC that ends a read stands for
  // the key when EscapeAlone follows (see AwaitingEscape). Other cursor and function keys and
  // other controls are dropped. A UTF-8 character cut by the read boundary is completed by the
  // next call. Once finished, further bytes are ignored.
  State Feed(std::string_view bytes);
  // An ESC ended the last read: it is the Esc key unless more of a key's sequence follows at once.
  bool AwaitingEscape() const { return state_ == State::kTyping && escape_ == Escape::kStarted; }
  // Nothing followed that ESC: the line is abandoned.
  State EscapeAlone();

  State state() const { return state_; }
  const std::string& Text() const { return text_; }
  size_t Cursor() const { return cursor_; }  // a byte offset into Text

  // The part of the text to show in cols columns, the cursor's column among them: the text
  // shown never takes the last column, which is kept for the cursor at the end of the line.
  // Columns are those of base::Inert's form of the text. What is shown follows the cursor, and
  // stays put while the cursor moves within it.
  struct View {
    size_t begin = 0, end = 0;  // byte offsets into Text
    size_t cursor_column = 0;
  };
  View Fit(size_t cols);

 private:
  void Key(char32_t c);
  void Sequence(char32_t final);
  void Insert(char32_t c);
  void Erase(size_t from, size_t to);
  void Snap();  // a cursor inside a character goes to the end of it
  void MoveTo(size_t pos);
  void Recall(int step);
  std::vector<size_t> Boundaries() const;  // the starts of the characters, and the text's end
  size_t PreviousBoundary(size_t pos) const;
  size_t NextBoundary(size_t pos) const;
  size_t WordStartBefore(size_t pos) const;
  size_t WordEndAfter(size_t pos) const;

  std::string text_;
  size_t cursor_ = 0;
  size_t view_begin_ = 0;
  std::string pending_;  // the first bytes of a character cut by a read
  enum class Escape { kNone, kStarted, kSequence, kSingleShift } escape_ = Escape::kNone;
  std::string params_;  // the parameters of a cursor or function key's sequence
  State state_ = State::kTyping;
  LineHistory* history_;
  static constexpr size_t kDraft = static_cast<size_t>(-1);
  size_t recalled_ = kDraft;  // the history entry shown, or kDraft for the line being typed
  std::string draft_;         // the line being typed, while an entry is shown
};

}  // namespace cui
