#include "frame.h"

#include <algorithm>

#include "base/text.h"
#include "bookmarks.h"
#include "cui/cui.h"
#include "cui/line_editor.h"

namespace frame {

Layout Layout::For(int height, int width) {
  Layout l;
  l.height = height;
  l.width = width;
  l.body_rows = std::max(height - 3, 0);
  l.message_row = l.body_top + l.body_rows;
  l.footer_row = l.message_row + 1;
  l.page_width = width - 1;
  l.panel_width = std::clamp(width, 0, kPanelWidth);
  l.page_beside_panel = width > l.panel_width ? width - l.panel_width : 0;
  return l;
}

int Layout::Percent(int scroll, int lines) const {
  // No lines on a screen too low for a body: nothing is left to read.
  if (Fits(lines) || lines <= 0) return 100;
  const float part = static_cast<float>(height + scroll - 3) / static_cast<float>(lines);
  const float pct = part * 100.0f;
  // The largest floats an int holds: an absurd scroll is cut at the ends, never undefined.
  constexpr float kMost = 2147483520.0f;
  return static_cast<int>(std::clamp(pct, -kMost, kMost));
}

Look Look::Of(std::string_view theme) {
  Look k;
  k.inverse = theme == "inverse";
  k.color = theme == "color";
  k.message_bar = theme == "normal" || k.color;
  return k;
}

namespace {

// The attributes a row leaves on may lead the next one up to this length; past it a hostile page
// would make every row carry its whole history of colour changes.
constexpr size_t kMaxPen = 256;

// The attribute sequences since the last reset, followed through the rows as the terminal
// follows them, so that each row can be led by what it starts in.
class Pen {
 public:
  const std::string& lead() const { return seqs_; }
  bool ok() const { return ok_; }
  void Reset() { seqs_.clear(); }
  // Follows the sequences in text.
  void Follow(std::string_view text) {
    for (size_t i = text.find('\033'); i != std::string_view::npos; i = text.find('\033', i)) {
      const std::string_view rest = text.substr(i);
      size_t j = 2;
      if (rest.size() < 2 || rest[1] != '[') {
        ok_ = false;
        return;
      }
      while (j < rest.size() && rest[j] >= 0x20 && rest[j] <= 0x3F) ++j;
      if (j >= rest.size() || rest[j] < 0x40 || rest[j] > 0x7E) {
        ok_ = false;
        return;
      }
      if (rest[j] == 'm') {
        const std::string_view seq = rest.substr(0, j + 1);
        if (seq == "\033[0m" || seq == "\033[m") {
          seqs_.clear();
        } else {
          seqs_ += seq;
          if (seqs_.size() > kMaxPen) ok_ = false;
        }
      }
      i += j + 1;
    }
  }

 private:
  std::string seqs_;
  bool ok_ = true;
};

// A run of spaces, or nothing for a width below one.
void AppendBlank(std::string& out, int width) { out.append(width > 0 ? static_cast<size_t>(width) : 0, ' '); }

}  // namespace

void ComposeRows(const Parts& parts, Rows& out) {
  const Layout& l = parts.layout;
  const Look& look = parts.look;
  std::string& text = out.text_;
  text.clear();
  text.reserve(static_cast<size_t>(l.rows() + 1) * static_cast<size_t>(std::max(l.width, 1)) * 2 +
               64);
  out.starts_.clear();
  out.ends_.clear();
  out.starts_.reserve(static_cast<size_t>(l.rows()));
  out.ends_.reserve(static_cast<size_t>(l.rows()));
  text += "\033[0m";
  auto begin_row = [&] {
    if (!out.starts_.empty()) text += '\n';
    out.starts_.push_back(text.size());
  };
  auto end_row = [&] { out.ends_.push_back(text.size()); };
  begin_row();
  text += parts.header;
  end_row();
  Pen pen;  // the header ends with a reset
  const LinesView& lines = parts.body;
  // The cursor's way from the page's columns to where the panel starts.
  std::string to_panel;
  if (parts.panel && l.page_beside_panel > 0) {
    to_panel = "\033[500C\033[" + std::to_string(l.panel_width - 1) + "D";
  }
  for (int i = 0; i < l.body_rows; ++i) {
    begin_row();
    text += pen.lead();
    if (i == 0 && look.inverse) {
      text += "\033[7m";
      pen.Follow("\033[7m");
    }
    text += cui::kEraseRow;
    const bool has_line = static_cast<size_t>(i) < lines.size();
    const std::string_view line = has_line ? lines[static_cast<size_t>(i)] : std::string_view();
    // The line's own sequences are all kept, however it is cut, so the pen follows the line.
    const int page_columns = parts.panel ? l.page_beside_panel : l.width;
    if (!parts.panel || page_columns > 0) {
      if (has_line) {
        if (base::AppendFitColumns(text, line, page_columns)) pen.Follow(line);
      } else {
        AppendBlank(text, page_columns);
      }
    }
    if (parts.panel) {
      text += to_panel;
      const size_t panel_at = text.size();
      if (!parts.panel_focused) text += look.inverse ? "\033[2;7m" : "\033[2m";
      if (look.color) text += "\033[0m";  // the page's colours never reach the panel
      if (static_cast<size_t>(i) < parts.panel->size()) text += (*parts.panel)[static_cast<size_t>(i)];
      if (!parts.panel_focused) text += look.inverse ? "\033[7;22m" : "\033[0m";
      pen.Follow(std::string_view(text).substr(panel_at));
    }
    end_row();
  }
  begin_row();
  text += "\033[0m";
  text += parts.message;
  end_row();
  begin_row();
  text += parts.footer;
  end_row();
  out.forgotten_.assign(out.size(), 0);
  out.self_contained = pen.ok() && l.rows() == l.height;
}

Rows::Rows(const std::vector<std::string>& rows) {
  text_ = "\033[0m";
  for (const std::string& row : rows) {
    if (!starts_.empty()) text_ += '\n';
    starts_.push_back(text_.size());
    text_ += row;
    ends_.push_back(text_.size());
  }
  forgotten_.assign(rows.size(), 0);
}

std::vector<std::string> Rows::Copy() const {
  std::vector<std::string> rows;
  rows.reserve(size());
  for (size_t i = 0; i < size(); ++i) rows.emplace_back((*this)[i]);
  return rows;
}

Rows ComposeRows(const Parts& parts) {
  Rows out;
  ComposeRows(parts, out);
  return out;
}

std::string MessageRow(std::string_view text, bool is_error, const Look& look, int width) {
  std::string_view in, out;
  if (look.message_bar) {
    in = is_error ? "\033[41;1;7m" : "\033[7m";
    out = "\033[0m";
  } else if (is_error) {
    in = "\033[31;1m";
    out = "\033[0m";
  }
  // Messages carry server-supplied text, so control characters are shown inert.
  std::string row(cui::kEraseRow);
  row += in;
  row += base::PadRight(base::Inert(base::InertPrefix(text, width > 0 ? width : 0)), width, width);
  row += out;
  return row;
}

PromptRow ComposePrompt(std::string_view lead, std::string_view prompt, bool key,
                        cui::LineEditor* typed, const Look& look, int width) {
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;  // the cursor needs a column
  PromptRow out;
  if (key) {
    out.text = MessageRow(lead, false, look, width);
    out.cursor = static_cast<int>(std::min(base::DisplayWidth(base::Inert(lead)), room));
    return out;
  }
  std::string head = base::Inert(lead);
  head += prompt;
  const size_t typing = typed ? std::max<size_t>(room / 3, 1) : 0;
  if (base::DisplayWidth(head) + typing > room) {
    head.resize(base::PrefixBytesForWidth(head, room > typing ? room - typing : 0));
  }
  const size_t head_width = base::DisplayWidth(head);
  size_t col = head_width;
  std::string shown = std::move(head);
  if (typed) {
    // The part of a long line around the cursor, where the user types.
    const cui::LineEditor::View v = typed->Fit(room - head_width + 1);
    shown += base::Inert(std::string_view(typed->Text()).substr(v.begin, v.end - v.begin));
    col += v.cursor_column;
  }
  out.text.assign(cui::kEraseRow);
  out.text += look.message_bar ? "\033[7m" : "\033[0m";
  base::AppendFitColumns(out.text, shown, width);
  out.text += "\033[0m";
  out.cursor = static_cast<int>(std::min(col, room));
  return out;
}

void AppendWhole(const Rows& rows, int skip, std::string& out) {
  if (skip < 0) {
    out += rows.Whole();
    return;
  }
  out.reserve(out.size() + rows.Whole().size() + 32);
  out += "\033[0m";
  const int n = static_cast<int>(rows.size());
  for (int i = 0; i < n; ++i) {
    if (i == skip) {
      out += "\033[0m";
      if (i + 1 < n) cui::AppendMoveCursorTo(out, i + 2, 0);
      continue;
    }
    out += rows[static_cast<size_t>(i)];
    if (i + 1 < n && i + 1 != skip) out += '\n';
  }
}

void AppendUpdate(const Layout& layout, const Rows& shown, const Rows& rows, int skip,
                  std::string& out) {
  const int H = static_cast<int>(rows.size());
  const int top = layout.body_top, bottom = layout.body_top + layout.body_rows - 1;
  // Whether the screen shows rows[i] already once the body moved by shift.
  auto shows = [&](int i, int shift) {
    const bool body = i >= top && i <= bottom;
    const int j = body ? i + shift : i;
    if (body && (j < top || j > bottom)) return false;  // a body row that came into view
    const size_t at = static_cast<size_t>(j);
    return !shown.Forgotten(at) && shown[at] == rows[static_cast<size_t>(i)];
  };
  // The rows to write after a shift, counted up to limit (no more is of interest).
  auto cost = [&](int shift, int limit) {
    int n = 0;
    for (int i = top; i <= bottom && n < limit; ++i) {
      if (!shows(i, shift)) ++n;
    }
    return n;
  };
  int shift = 0;
  if (bottom > top) {
    // A shift is taken when it saves more than the scrolling costs, the better one when both do.
    int best = cost(0, bottom - top + 1);
    for (int s : {1, -1}) {
      if (best <= 1) break;  // no shift can do better
      if (const int c = cost(s, best - 1); c + 1 < best) {
        best = c;
        shift = s;
      }
    }
  }
  if (shift != 0) {
    cui::AppendScrollRegion(out, top + 1, bottom + 1);
    // Index at the bottom margin moves the region up; reverse index at the top moves it down.
    cui::AppendMoveCursorTo(out, shift > 0 ? bottom + 1 : top + 1, 0);
    out += shift > 0 ? "\033D" : "\033M";
    out += "\033[r";
  }
  for (int i = 0; i < H; ++i) {
    if (i == skip) continue;
    if (i < H - 1 && shows(i, shift)) continue;
    cui::AppendMoveCursorTo(out, i + 1, 0);
    out += "\033[0m";
    out += rows[static_cast<size_t>(i)];
  }
}

}  // namespace frame
