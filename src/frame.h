#pragma once
// The screen as rows: where each part goes on a terminal of a given size, the rows of one frame
// composed from its parts, and the bytes that bring a screen from one frame to the next. Pure:
// nothing here knows the client record or writes to the terminal.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lines.h"

namespace cui {
class LineEditor;
}

namespace frame {

// Where the parts of the screen go on a terminal of height rows and width columns, rows counted
// from 0: the header, the body, the message row second from the bottom and the footer last.
struct Layout {
  int height = 0, width = 0;
  int body_top = 1;     // the first body row
  int body_rows = 0;    // height - 3, none on a terminal of three rows or fewer
  int message_row = 1;  // the bars are composed on any terminal, below the body
  int footer_row = 2;
  int page_width = 0;   // what pages are wrapped for: a column less than the screen
  int panel_width = 0;  // the bookmarks panel's columns at the right edge, when open
  int page_beside_panel = 0;  // the page's columns left of the open panel; 0: the panel only

  static Layout For(int height, int width);
  // The rows a frame is composed of: the terminal's, or the three bars on a lower one.
  int rows() const { return footer_row + 1; }
  // The limits count from the height itself, so that on a terminal lower than the three bars
  // they stay what they always were.
  // Whether a page of lines fits in the body, so that it never scrolls.
  bool Fits(int lines) const { return lines < height - 3; }
  // The scroll position that puts the last of lines on the last body row.
  int ScrollLimit(int lines) const { return lines + 3 - height; }
  // The first of entries that still fills the panel's entry rows (below its edges).
  int PanelScrollLimit(int entries) const { return entries + 5 - height; }
  // How far a page moves for d and u: three quarters of a screen.
  int Step() const { return height - height / 4; }
  // How far down a page of lines scrolled to scroll the body reaches, in per cent: 100 when it
  // fits, otherwise cut toward zero after a division in single precision.
  int Percent(int scroll, int lines) const;
};

// The theme, read once per frame. Only "inverse" and "color" have a look of their own.
struct Look {
  bool inverse = false;      // the body in reverse video
  bool color = false;        // the page's own colour sequences kept
  bool message_bar = false;  // the message row a reverse-video bar ("normal" and "color")
  static Look Of(std::string_view theme);
};

// What one frame shows. The bar rows are as rendered, each from its erase on.
struct Parts {
  Layout layout;
  Look look;
  std::string_view header;
  // The page's lines from the top of the body on; only those the body has room for are read.
  LinesView body;
  const std::vector<std::string>* panel = nullptr;  // the bookmarks panel's rows, when open
  bool panel_focused = false;
  std::string_view message;
  std::string_view footer;
};

// The rows of a frame, held in the whole frame's text. Each row is self-contained: led by the
// attributes it starts in, so that written alone after an attribute reset it looks as it does in
// the whole frame.
class Rows {
 public:
  Rows() = default;
  // The rows given, as a frame joins them.
  explicit Rows(const std::vector<std::string>& rows);
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    return std::string_view(text_.data() + starts_[i], ends_[i] - starts_[i]);
  }
  std::vector<std::string> Copy() const;
  // For the rows a screen shows: row i no longer shows what it was composed with (something
  // else was written over it), so it matches no row of another frame.
  void Forget(size_t i) { forgotten_[i] = 1; }
  bool Forgotten(size_t i) const { return forgotten_[i] != 0; }
  // The whole frame: an attribute reset, then the rows with a line feed between them and none
  // after the last, so that the screen never scrolls.
  const std::string& Whole() const { return text_; }
  std::string TakeWhole() && { return std::move(text_); }
  // False when a page's own attributes pile up beyond what a row may sanely be led by, or the
  // frame has more rows than the terminal: then only the whole frame is right.
  bool self_contained = false;

 private:
  friend void ComposeRows(const Parts& parts, Rows& out);
  std::string text_;  // its room is kept from one frame to the next
  std::vector<size_t> starts_, ends_;
  std::vector<char> forgotten_;
};

// Composes the rows of parts into out, reusing its strings.
void ComposeRows(const Parts& parts, Rows& out);
Rows ComposeRows(const Parts& parts);

// The message row for text: the information or the error look of the theme, every control shown
// inert, fitted to width columns.
std::string MessageRow(std::string_view text, bool is_error, const Look& look, int width);

// The message row while the user is asked: the text and the column the cursor rests in.
struct PromptRow {
  std::string text;
  int cursor = 0;
};
// For a one-key question (key), lead in the information look. Otherwise lead (shown inert), then
// prompt, then the part of typed around its cursor (nothing when typed is null: a secret), in the
// reverse-video bar of the look that has one; a long question leaves the typed line a third of
// the row at least.
PromptRow ComposePrompt(std::string_view lead, std::string_view prompt, bool key,
                        cui::LineEditor* typed, const Look& look, int width);

// The whole frame, from the home position; a row at skip (none when negative) is left as the
// terminal shows it: the cursor moves past it.
void AppendWhole(const Rows& rows, int skip, std::string& out);

// What turns a screen showing shown into one showing rows (both self-contained rows of layout):
// the rows that differ, each written alone. When the body moved by one row, the terminal scrolls
// it first within a scrolling region, and only the row that came into view is written. The row
// at skip (none when negative) is neither compared nor written. The footer is always written,
// so that the cursor and the attributes end as a whole frame leaves them.
void AppendUpdate(const Layout& layout, const Rows& shown, const Rows& rows, int skip,
                  std::string& out);

}  // namespace frame
