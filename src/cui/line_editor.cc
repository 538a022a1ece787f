/*
 * Turns raw bytes from successive reads into one edited line. Feed joins a character cut by the
 * previous read, decodes characters in order and passes each to Key, which first filters escape
 * sequences and then edits the text or ends the line. Both the cut bytes and the escape position
 * survive between calls, so read boundaries do not change the result.
 */
#include "cui/line_editor.h"

#include "base/text.h"

namespace cui {
namespace {

size_t Utf8Length(unsigned char b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

LineEditor::State LineEditor::Feed(std::string_view bytes) {
  std::string joined;
  if (!pending_.empty()) {
    // The view is pointed at joined, which therefore has to outlive the loop.
    joined = pending_ + std::string(bytes);
    pending_.clear();
    bytes = joined;
  }
  // No step here: DecodeUtf8 moves pos forward. Leaving kTyping stops the loop, which discards
  // bytes after Enter.
  for (size_t pos = 0; pos < bytes.size() && state_ == State::kTyping;) {
    const auto b = static_cast<unsigned char>(bytes[pos]);
    const size_t need = Utf8Length(b);
    // For "caf" and C3, pos is 3 and need is 2, past the size of 4, so C3 waits for the next call.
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

void LineEditor::Key(char32_t c) {
  switch (escape_) {
    case Escape::kStarted:
      // A second ESC right after the first falls through to the switch below and starts a new
      // sequence.
      escape_ = (c == '[' || c == 'O') ? Escape::kSequence : Escape::kNone;
      if (escape_ == Escape::kSequence) return;
      break;  // a lone ESC: the key after it counts as typed
    case Escape::kSequence:
      // Parameters and intermediates run up to a final byte from "@" to "~".
      if (c >= 0x40 && c <= 0x7E) escape_ = Escape::kNone;
      return;
    case Escape::kNone:
      break;
  }
  switch (c) {
    case '\r':
    case '\n':
      state_ = State::kDone;
      return;
    case 0x04:
      // With text on the line, Ctrl-D does nothing.
      if (text_.empty()) state_ = State::kEnd;
      return;
    case 0x7F:
    case 0x08:
      EraseCharacter();
      return;
    case 0x15:
      text_.clear();
      return;
    case 0x17:
      EraseWord();
      return;
    case 0x1B:
      escape_ = Escape::kStarted;
      return;
    case '\t':
      text_.push_back('\t');
      return;
    default:
      break;
  }
  if (base::IsControl(c)) return;
  base::AppendUtf8(text_, c);
}

void LineEditor::EraseCharacter() {
  // Marks that take no column go with the character they sit on.
  while (!text_.empty()) {
    size_t start = text_.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    // Decoding advances pos, while start must stay put for the resize.
    size_t pos = start;
    const char32_t c = base::DecodeUtf8(text_, pos);
    text_.resize(start);
    // Naming the tab makes it stop the loop whatever width CharWidth gives it.
    if (base::CharWidth(c) != 0 || c == '\t') return;
  }
}

// Going byte by byte cannot split a character at a blank, as bytes of multi-byte characters are
// all 0x80 or above.
void LineEditor::EraseWord() {
  while (!text_.empty() && IsBlank(text_.back())) text_.pop_back();
  while (!text_.empty() && !IsBlank(text_.back())) text_.pop_back();
}

}  // namespace cui
