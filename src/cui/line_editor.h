#pragma once
// The editing of one typed line in character mode, kept by the program rather than the terminal
// driver so that the text typed so far is known: a redraw, a resize or a resume after a stop can
// write it again.
#include <string>
#include <string_view>

namespace cui {

class LineEditor {
 public:
  enum class State {
    kTyping,  // the line is not finished
    kDone,    // Enter ended it
    kEnd,     // Ctrl-D on an empty line: end of input
  };

  // Takes the bytes of one read. Printable characters (any language) are appended; Backspace
  // (DEL or BS) takes off the last character with its combining marks, Ctrl-U the whole line,
  // Ctrl-W the last word and the blanks after it; Enter (CR or LF) ends the line and the bytes
  // after it are discarded; a tab is kept. Cursor and function keys (ESC "[" or ESC "O" and
  // the rest of their sequence) and other controls are dropped. A UTF-8 character cut by the
  // read boundary is completed by the next call. Once finished, further bytes are ignored.
  State Feed(std::string_view bytes);
  State state() const { return state_; }
  const std::string& Text() const { return text_; }

 private:
  void Key(char32_t c);
  void EraseCharacter();
  void EraseWord();

  std::string text_;
  std::string pending_;  // the first bytes of a character cut by a read
  enum class Escape { kNone, kStarted, kSequence } escape_ = Escape::kNone;
  State state_ = State::kTyping;
};

}  // namespace cui
