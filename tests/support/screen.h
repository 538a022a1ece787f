#pragma once
// A small terminal model for assertions: applies exactly the sequences this program emits to a
// grid of cells. Anything it does not know is recorded in Unknown(), which tests expect empty,
// so stray output fails a test.
#include <string>
#include <string_view>
#include <vector>

namespace sktest {

struct Cell {
  std::string ch = " ";
  bool bold = false, dim = false, reverse = false, red_fg = false, red_bg = false;
};

class Screen {
 public:
  Screen(int rows, int cols);
  // Feeds bytes as the terminal receives them; line feeds return the carriage too (output
  // processing on), automatic margins off. ESC 7 and ESC 8 save and restore the cursor and pen;
  // ESC c resets the screen; CSI r sets the scrolling region, which ESC D (index) at its bottom
  // and ESC M (reverse index) at its top scroll by one row. A wide character takes two cells, the second holding "".
  void Feed(std::string_view bytes);

  std::string Row(int r) const;  // 0-based, every cell's character joined
  const Cell& At(int r, int c) const { return grid_[r][c]; }
  std::string Title() const { return title_; }
  const std::vector<std::string>& Unknown() const { return unknown_; }
  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }
  int Bells() const { return bells_; }

 private:
  void Put(std::string ch);
  void Csi(std::string_view params, char final);
  void Sgr(std::string_view params);
  void Scroll(int n);  // the scrolling region by n = 1 (up) or -1 (down) rows

  int rows_, cols_;
  std::vector<std::vector<Cell>> grid_;
  int row_ = 0, col_ = 0;
  Cell pen_;
  int top_ = 0, bottom_ = 0;  // the scrolling region, rows inclusive
  int saved_row_ = 0, saved_col_ = 0;  // ESC 7 and ESC 8
  Cell saved_pen_;
  std::string title_;
  std::vector<std::string> unknown_;
  int bells_ = 0;
};

// Where got first shows another character or other attributes than want, within the first rows
// and cols, as one sentence naming the row, the column and both rows; empty when nowhere.
std::string FirstDifference(const Screen& got, const Screen& want, int rows, int cols);

}  // namespace sktest
