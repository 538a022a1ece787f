/*
 * Plays terminal output onto a grid of cells so that tests can compare what would be shown. Feed
 * splits the bytes into control characters, escape sequences and UTF-8 text; Csi carries out the
 * bracketed sequences and leaves attributes to Sgr, which changes pen_, and Put stamps that pen on
 * the cells it writes. Nothing is carried over from a sequence cut off at the end of a Feed, so
 * each sequence must arrive whole in one call.
 */
#include "support/screen.h"

#include <algorithm>
#include <cstdlib>

#include "base/text.h"

namespace sktest {

Screen::Screen(int rows, int cols)
    : rows_(rows), cols_(cols), grid_(rows, std::vector<Cell>(cols)), bottom_(rows - 1) {}

std::string Screen::Row(int r) const {
  std::string out;
  for (const Cell& c : grid_[r]) out += c.ch;
  return out;
}

void Screen::Put(std::string ch) {
  if (row_ >= rows_) return;
  Cell c = pen_;
  c.ch = std::move(ch);
  grid_[row_][std::min(col_, cols_ - 1)] = c;  // margins off: the last column is overwritten
  // col_ may rest one past the last column. With 80 columns, a character written at 79 moves col_
  // to 80, and the next one lands on 79 again.
  if (col_ < cols_) ++col_;
}

void Screen::Scroll(int n) {
  // The row that comes into view is blank in the pen's colours, as terminals that erase with the
  // background colour do.
  Cell blank = pen_;
  blank.ch = " ";
  if (n > 0) {
    // Runs downwards from the top so that each row is read before it is overwritten; the other
    // direction needs the opposite order.
    for (int r = top_; r < bottom_; ++r) grid_[r] = grid_[r + 1];
    grid_[bottom_].assign(cols_, blank);
  } else {
    for (int r = bottom_; r > top_; --r) grid_[r] = grid_[r - 1];
    grid_[top_].assign(cols_, blank);
  }
}

void Screen::Sgr(std::string_view params) {
  if (params.empty()) params = "0";
  for (const std::string& p : base::Split(params, ";")) {
    const int n = p.empty() ? 0 : std::atoi(p.c_str());
    switch (n) {
      case 0: pen_ = Cell(); break;
      case 1: pen_.bold = true; break;
      case 2: pen_.dim = true; break;
      case 7: pen_.reverse = true; break;
      // One code ends both bold and dim, so neither can be switched off alone.
      case 22: pen_.bold = pen_.dim = false; break;
      case 27: pen_.reverse = false; break;
      case 31: pen_.red_fg = true; break;
      case 39: pen_.red_fg = false; break;
      case 41: pen_.red_bg = true; break;
      default: unknown_.push_back("SGR " + p);
    }
  }
}

void Screen::Csi(std::string_view params, char final) {
  // A missing parameter and an empty one both give def: for "5;", num(0, 1) is 5 and num(1, 1) is
  // 1. An explicit 0 is returned as 0.
  auto num = [&](size_t i, int def) {
    auto parts = base::Split(params, ";");
    if (i >= parts.size() || parts[i].empty()) return def;
    return std::atoi(parts[i].c_str());
  };
  if (!params.empty() && params[0] == '?') {
    const std::string p(params.substr(1));
    // Cursor visibility, automatic margins and the alternate screen are accepted without any
    // effect on the grid.
    if ((p == "25" || p == "7" || p == "1049") && (final == 'h' || final == 'l')) return;
    unknown_.push_back("CSI ?" + p + final);
    return;
  }
  switch (final) {
    case 'H':
      // Parameters count from 1 and the grid from 0: on 24 rows "30;5" goes to row 23, column 4.
      row_ = std::clamp(num(0, 1), 1, rows_) - 1;
      col_ = std::clamp(num(1, 1), 1, cols_) - 1;
      return;
    case 'A': row_ = std::max(row_ - num(0, 1), 0); return;
    case 'B': row_ = std::min(row_ + num(0, 1), rows_ - 1); return;
    case 'C': col_ = std::min(col_ + num(0, 1), cols_ - 1); return;
    case 'D': col_ = std::max(col_ - num(0, 1), 0); return;
    case 'K': {
      const int mode = num(0, 0);
      // With the cursor at column 10 of 80, mode 0 clears 10 to 79, mode 1 clears 0 to 10, and
      // other modes the whole row. The extra c < cols_ test matters when col_ equals cols_, where
      // mode 1 would run one cell too far.
      const int from = mode == 0 ? col_ : 0, to = mode == 1 ? col_ + 1 : cols_;
      for (int c = from; c < to && c < cols_; ++c) grid_[row_][c] = Cell();
      return;
    }
    case 'J':
      if (num(0, 0) == 2)
        for (auto& r : grid_) std::fill(r.begin(), r.end(), Cell());
      else
        unknown_.push_back("CSI J " + std::string(params));
      return;
    case 'm': Sgr(params); return;
    case 'r': {
      // Scrolling region; without parameters the whole screen. The cursor goes home.
      const int top = num(0, 1), bottom = num(1, rows_);
      // On 24 rows "2;23" sets rows 1 to 22. Empty parameters normally pass here too, as 1 and
      // rows_; only a one-row screen fails top < bottom and needs the next branch.
      if (top < bottom && bottom <= rows_) {
        top_ = top - 1;
        bottom_ = bottom - 1;
      } else if (params.empty()) {
        top_ = 0;
        bottom_ = rows_ - 1;
      } else {
        unknown_.push_back("CSI " + std::string(params) + "r");
      }
      row_ = col_ = 0;
      return;
    }
    case 't': return;  // title stack push and pop
    default: unknown_.push_back("CSI " + std::string(params) + final);
  }
}

void Screen::Feed(std::string_view b) {
  for (size_t i = 0; i < b.size();) {
    const char c = b[i];
    if (c == '\033') {
      if (i + 1 < b.size() && b[i + 1] == '[') {
        // Parameter bytes lie below 0x40, so the first byte from 0x40 to 0x7E ends the sequence:
        // "1;31m" gives the parameters "1;31" and the final byte 'm'.
        size_t j = i + 2;
        while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7E)) ++j;
        if (j >= b.size()) {
          unknown_.push_back("unterminated CSI");
          return;
        }
        Csi(b.substr(i + 2, j - i - 2), b[j]);
        i = j + 1;
        continue;
      }
      if (i + 1 < b.size() && b[i + 1] == ']') {
        const size_t bel = b.find('\a', i);
        if (bel == std::string_view::npos) {
          unknown_.push_back("unterminated OSC");
          return;
        }
        const std::string_view body = b.substr(i + 2, bel - i - 2);
        if (body.substr(0, 2) == "0;") title_ = std::string(body.substr(2));
        else unknown_.push_back("OSC " + std::string(body));
        i = bel + 1;
        continue;
      }
      if (i + 1 < b.size() && b[i + 1] == '7') {
        saved_row_ = row_, saved_col_ = col_, saved_pen_ = pen_;
        i += 2;
        continue;
      }
      if (i + 1 < b.size() && b[i + 1] == '8') {
        row_ = saved_row_, col_ = saved_col_, pen_ = saved_pen_;
        i += 2;
        continue;
      }
      if (i + 1 < b.size() && (b[i + 1] == 'D' || b[i + 1] == 'M')) {
        // Index and reverse index: at the region's edge the region scrolls by one row.
        if (b[i + 1] == 'D') {
          // Only the region's own edge scrolls. A cursor below the region moves down without
          // scrolling and stops at the last row of the screen.
          if (row_ == bottom_) {
            Scroll(1);
          } else if (row_ < rows_ - 1) {
            ++row_;
          }
        } else if (row_ == top_) {
          Scroll(-1);
        } else if (row_ > 0) {
          --row_;
        }
        i += 2;
        continue;
      }
      if (i + 1 < b.size() && b[i + 1] == 'c') {
        for (auto& r : grid_) std::fill(r.begin(), r.end(), Cell());
        row_ = col_ = 0;
        pen_ = Cell();
        i += 2;
        continue;
      }
      unknown_.push_back("ESC");
      // Only the escape byte is skipped, so whatever follows it is handled as ordinary input.
      ++i;
      continue;
    }
    if (c == '\n') {
      col_ = 0;
      // On the last row the cursor stays where it is and nothing scrolls.
      if (row_ < rows_ - 1) ++row_;
      ++i;
      continue;
    }
    if (c == '\r') {
      col_ = 0;
      ++i;
      continue;
    }
    if (c == '\a') {
      ++bells_;
      ++i;
      continue;
    }
    // The cast keeps UTF-8 bytes from 0x80 up out of this branch; where char is signed they would
    // be negative and so count as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      unknown_.push_back("control " + std::to_string(static_cast<int>(c)));
      ++i;
      continue;
    }
    size_t pos = i;
    const int w = base::CharWidth(base::DecodeUtf8(b, pos));
    // A zero-width character joins the cell before the cursor. After a wide character that is its
    // empty second cell, so Row still joins everything in the right order. At column 0 there is no
    // such cell and it takes one of its own.
    if (w == 0 && col_ > 0 && row_ < rows_) {
      grid_[row_][std::min(col_, cols_) - 1].ch += std::string(b.substr(i, pos - i));
    } else {
      Put(std::string(b.substr(i, pos - i)));
      // A wide character in the last column has already moved col_ to cols_; a second Put would
      // then overwrite it with "".
      if (w == 2 && col_ < cols_) Put("");
    }
    i = pos;
  }
}

// Neither the limits nor At are checked against the grids, so rows and cols must fit both screens.
std::string FirstDifference(const Screen& got, const Screen& want, int rows, int cols) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Cell &a = got.At(r, c), &b = want.At(r, c);
      if (a.ch != b.ch || a.bold != b.bold || a.dim != b.dim || a.reverse != b.reverse ||
          a.red_fg != b.red_fg || a.red_bg != b.red_bg) {
        return "row " + std::to_string(r) + " column " + std::to_string(c) + ": got [" +
               got.Row(r) + "], want [" + want.Row(r) + "]";
      }
    }
  }
  return "";
}

}  // namespace sktest
