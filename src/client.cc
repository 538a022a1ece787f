#include "client.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "base/text.h"
#include "cui/cui.h"
#include "cui/line_editor.h"
#include "pictures.h"

client* skerrivane = nullptr;

namespace {

// The rows of a composed frame (rows separated by line feeds), each led by the attributes it
// starts with, so that any row can be written alone and look as it does in the whole frame.
// Nothing when that cannot be promised: an escape sequence other than a complete CSI sequence,
// attributes piled up beyond a sane length, or not the number of rows expected.
// The rows go into out, whose strings are reused.
bool SelfContainedRows(std::string_view frame, int rows, std::vector<std::string>& out) {
  size_t n = 0;        // rows made
  std::string pen;     // the attribute sequences since the last reset
  std::string lead;    // the pen at the start of the current row
  size_t start = 0;
  // Where the next line feed and the next escape are, from the search position on.
  auto next = [&](char c, size_t from) {
    const size_t at = frame.find(c, from);
    return at == std::string_view::npos ? frame.size() : at;
  };
  size_t feed = next('\n', 0), esc = next('\033', 0);
  for (size_t i = 0;; ++i) {
    // Straight to the next line feed or escape: most of a row is plain text.
    if (feed < i) feed = next('\n', i);
    if (esc < i) esc = next('\033', i);
    i = std::min(feed, esc);
    if (i == frame.size() || frame[i] == '\n') {
      if (out.size() <= n) out.emplace_back();
      std::string& row = out[n++];
      row.assign(lead);
      row.append(frame.substr(start, i - start));
      if (i == frame.size()) break;
      start = i + 1;
      lead = pen;
      continue;
    }
    if (i + 1 >= frame.size() || frame[i + 1] != '[') return false;
    size_t j = i + 2;
    while (j < frame.size() && frame[j] >= 0x20 && frame[j] <= 0x3F) ++j;
    if (j >= frame.size() || frame[j] < 0x40 || frame[j] > 0x7E) return false;
    if (frame[j] == 'm') {
      const std::string_view seq = frame.substr(i, j + 1 - i);
      if (seq == "\033[0m" || seq == "\033[m") {
        pen.clear();
      } else {
        pen += seq;
        if (pen.size() > 256) return false;
      }
    }
    i = j;
  }
  out.resize(n);
  return n == static_cast<size_t>(rows);
}

// What turns a screen showing shown into one showing rows (both from SelfContainedRows, of
// equal size): the rows that differ, written alone. When the body moved by one row, the
// terminal scrolls it first within a scrolling region, and only the row that came into view is
// written. The footer, the last row, is always written, so that the cursor and the attributes
// end as a whole frame leaves them. The update is appended to out.
void FrameUpdate(const std::vector<std::string>& shown, const std::vector<std::string>& rows,
                 std::string& out) {
  const int H = static_cast<int>(rows.size());
  const int top = 1, bottom = H - 3;  // the body rows
  // The row that shows what rows[i] needs after the body moved by shift, or nullptr.
  auto before = [&](int i, int shift) -> const std::string* {
    if (i < top || i > bottom) return &shown[static_cast<size_t>(i)];
    const int j = i + shift;
    return j < top || j > bottom ? nullptr : &shown[static_cast<size_t>(j)];
  };
  // The rows to write after a shift, counted up to limit (no more is of interest).
  auto cost = [&](int shift, int limit) {
    int n = 0;
    for (int i = top; i <= bottom && n < limit; ++i) {
      const std::string* was = before(i, shift);
      if (!was || *was != rows[static_cast<size_t>(i)]) ++n;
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
    const std::string* was = before(i, shift);
    if (i < H - 1 && was && *was == rows[static_cast<size_t>(i)]) continue;
    cui::AppendMoveCursorTo(out, i + 1, 0);
    out += "\033[0m";
    out += rows[static_cast<size_t>(i)];
  }
}

int Percent(int height, int scroll, int lines) {
  if (lines < height - 3) return 100;
  const float part = static_cast<float>(height + scroll - 3) / static_cast<float>(lines);
  const float pct = part * 100.0f;
  return static_cast<int>(pct);
}

}  // namespace

client::client(cui::Terminal& term, OptionMap options, base::Environment env,
               base::Runner* runner)
    : Options(std::move(options)),
      term_(term),
      env_(std::move(env)),
      runner_(runner ? *runner : base::SystemRunner()),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      main_thread_(std::this_thread::get_id()) {}

client::~client() {
  {
    // Work waiting for an answer from the main loop gets none, so it can finish.
    std::scoped_lock lock(mu);
    closing_ = true;
    posted_.clear();
    answered_.notify_all();
  }
  WaitForBackground();
}

// ---- Screen ----

std::string client::ComposeFrame() { return ComposeRows(true); }

std::string client::ComposeRows(bool message_row) {
  const int H = Height, W = Width;
  const std::string& theme = Options["theme"];
  const bool color = theme == "color";
  std::string buf;
  buf.reserve(static_cast<size_t>(H + 1) * static_cast<size_t>(W > 0 ? W : 1) * 2 + 64);
  buf += "\033[0m";
  buf += RenderHeader(W, theme);
  buf += '\n';
  const LinesView lines = PageState.Render(H, W - 1, color, theme);
  if (theme == "inverse") buf += "\033[7m";
  const int rows = H - 3;
  if (!BookMarks.IsOpen) {
    for (int i = 0; i < rows; ++i) {
      buf += cui::kEraseRow;
      if (static_cast<size_t>(i) < lines.size()) {
        base::AppendFitColumns(buf, lines[i], W);
      } else {
        buf.append(W > 0 ? W : 0, ' ');
      }
      buf += '\n';
    }
  } else {
    const std::vector<std::string> panel = BookMarks.Render(W, H);
    const int bw = panel.empty() ? W : static_cast<int>(base::DisplayWidth(panel[0]));
    const bool focused = BookMarks.IsFocused;
    for (int i = 0; i < rows; ++i) {
      buf += cui::kEraseRow;
      if (bw < W) {
        const int cw = W - bw;
        if (static_cast<size_t>(i) < lines.size()) {
          base::AppendFitColumns(buf, lines[i], cw);
        } else {
          buf.append(cw, ' ');
        }
        buf += "\033[500C\033[39D";
      }
      if (!focused) buf += theme == "inverse" ? "\033[2;7m" : "\033[2m";
      if (color) buf += "\033[0m";
      if (static_cast<size_t>(i) < panel.size()) buf += panel[i];
      if (!focused) buf += theme == "inverse" ? "\033[7;22m" : "\033[0m";
      buf += '\n';
    }
  }
  buf += "\033[0m";
  if (message_row) {
    buf += RenderMessage();
    buf += '\n';
  } else {
    buf += cui::MoveCursorToSeq(H, 0);
  }
  buf += cui::kEraseRow;
  buf += FootBar.Render(W, PageState.Position, theme);
  return buf;
}

bool client::ComposeFrameRows(std::vector<std::string>& rows) {
  return SelfContainedRows(ComposeFrame(), Height, rows);
}

const std::string& client::RenderHeader(int width, const std::string& theme) {
  HeaderRow& h = header_;
  if (h.width != width || h.theme != theme || h.url != TopBar.url || h.title != TopBar.title) {
    h.rendered = cui::kEraseRow;
    h.rendered += TopBar.Render(width, theme);
    h.width = width;
    h.theme = theme;
    h.url = TopBar.url;
    h.title = TopBar.title;
    ++h.version;
  }
  return h.rendered;
}

bool client::UpdateBarRows(int width, const std::string& theme) {
  BarRows& b = bars_;
  const std::string& header = RenderHeader(width, theme);
  // The header's rendering counts a change of width or theme too.
  if (b.valid && b.header == header_.version && b.position == PageState.Position &&
      b.message_is_err == MessageIsErr && b.message == Message &&
      b.percent == FootBar.PercentRead) {
    return true;
  }
  b.header = header_.version;
  b.position = PageState.Position;
  b.message_is_err = MessageIsErr;
  b.message = Message;
  b.percent = FootBar.PercentRead;
  // Cut apart as in the whole frame, in the order ComposeRows makes them: body rows without
  // sequences between them change no attributes.
  b.text.assign("\033[0m");
  b.text += header;
  b.text += '\n';
  const size_t message_at = b.text.size();
  b.text += "\033[0m";
  b.text += RenderMessage();
  const size_t message_size = b.text.size() - message_at;
  b.text += '\n';
  b.text += cui::kEraseRow;
  b.text += FootBar.Render(width, PageState.Position, theme);
  // Attributes the header leaves on would lead every body row.
  b.valid = SelfContainedRows(b.text, 3, b.rows) && b.rows[1].size() == message_size;
  return b.valid;
}

bool client::ComposePlainRows(std::vector<std::string>& rows) {
  const int H = Height, W = Width;
  if (H < 4 || W <= 0 || BookMarks.IsOpen) return false;
  const std::string& theme = Options["theme"];
  if (theme == "inverse") return false;  // the body is reversed
  const LinesView lines = PageState.Render(H, W - 1, theme == "color", theme);
  if (!UpdateBarRows(W, theme)) return false;
  rows.resize(static_cast<size_t>(H));
  for (int i = 0; i < H - 3; ++i) {
    std::string& row = rows[static_cast<size_t>(i) + 1];
    row.assign(cui::kEraseRow);
    if (static_cast<size_t>(i) >= lines.size()) {
      row.append(static_cast<size_t>(W), ' ');
      continue;
    }
    const std::string_view line = lines[static_cast<size_t>(i)];
    if (line.find('\033') != std::string_view::npos ||
        line.find('\n') != std::string_view::npos) {
      return false;
    }
    base::AppendFitColumns(row, line, W);
  }
  rows[0] = bars_.rows[0];
  rows[static_cast<size_t>(H) - 2] = bars_.rows[1];
  rows[static_cast<size_t>(H) - 1] = bars_.rows[2];
  return true;
}

void client::Draw() {
  switch (owner_) {
    case TerminalOwner::kChild:
      redraw_due_ = true;
      return;
    case TerminalOwner::kFrame: {
      // Only what differs from the frame the terminal shows is written, when it is known.
      const bool known = shown_.valid && shown_.height == Height && shown_.width == Width;
      if (known && ComposePlainRows(next_rows_)) {
        // Every frame starts at the home position, the whole one and an update alike.
        update_.clear();  // its room is kept from one update to the next
        cui::AppendMoveCursorTo(update_, 0, 0);
        FrameUpdate(shown_.rows, next_rows_, update_);
        term_.Write(update_);
        std::swap(shown_.rows, next_rows_);
        return;
      }
      const std::string frame = ComposeFrame();
      const bool rows_ok = SelfContainedRows(frame, Height, next_rows_);
      if (rows_ok && next_rows_.size() >= 4 && known) {
        // Every frame starts at the home position, the whole one and an update alike.
        std::string out = cui::MoveCursorToSeq(0, 0);
        FrameUpdate(shown_.rows, next_rows_, out);
        term_.Write(out);
      } else {
        term_.Write(cui::MoveCursorToSeq(0, 0) + frame);
      }
      shown_.valid = rows_ok;
      shown_.height = Height;
      shown_.width = Width;
      std::swap(shown_.rows, next_rows_);  // the old rows' strings are reused next time
      return;
    }
    case TerminalOwner::kPrompt:
      break;
  }
  shown_.valid = false;  // the prompt's row is not the frame's
  // The prompt row is left as the user sees it, and the cursor goes back where they type; only
  // when the row moved or the screen was lost is it written again.
  std::string out;
  if (prompt_row_ok_) out += "\0337";
  out += cui::MoveCursorToSeq(0, 0) + ComposeRows(false);
  out += prompt_row_ok_ ? std::string("\0338") : RenderPrompt();
  term_.Write(out);
  prompt_row_ok_ = true;
}

void client::SetMessage(std::string_view msg, bool isError) {
  if (owner_ != TerminalOwner::kFrame) message_waiting_ = true;
  MessageIsErr = isError;
  Message = base::ReplaceAll(msg, "\t", "%09");
}

std::string client::RenderMessage() const { return RenderMessageText(Message, MessageIsErr); }

std::string client::RenderMessageText(std::string_view text, bool isError) const {
  const auto it = Options.find("theme");
  const std::string_view theme = it == Options.end() ? "normal" : std::string_view(it->second);
  std::string_view in, out;
  if (theme == "normal" || theme == "color") {
    in = isError ? "\033[41;1;7m" : "\033[7m";
    out = "\033[0m";
  } else if (isError) {
    in = "\033[31;1m";
    out = "\033[0m";
  }
  // Messages carry server-supplied text, so control characters are shown inert.
  std::string line(cui::kEraseRow);
  line += in;
  line += base::PadRight(base::Inert(base::InertPrefix(text, Width > 0 ? Width : 0)), Width, Width);
  line += out;
  return line;
}

void client::DrawMessage() {
  if (owner_ != TerminalOwner::kFrame) return;
  ForgetShownRow(Height - 2);
  term_.Write(cui::MoveCursorToSeq(Height - 1, 0) + RenderMessage());
}

void client::ClearMessageLine() {
  if (owner_ != TerminalOwner::kFrame) return;
  ForgetShownRow(Height - 2);
  term_.Write(cui::MoveCursorToSeq(Height - 1, 0) + cui::ClearSeq("line"));
}

void client::ForgetShownRow(int row) {
  if (row >= 0 && static_cast<size_t>(row) < shown_.rows.size()) {
    shown_.rows[static_cast<size_t>(row)] = "\033";  // matches no composed row
  } else {
    shown_.valid = false;
  }
}

void client::SetPercentRead() {
  const Page* page = PageState.Current();
  if (!page) return;  // nothing loaded yet: the footer keeps its dashes
  FootBar.SetPercentRead(
      Percent(Height, page->ScrollPosition, static_cast<int>(page->WrappedContent.size())));
}

void client::SetHeaderUrl() {
  const Page* page = PageState.Current();
  TopBar.url = page ? base::ReplaceAll(ShownAddress(*page), "\t", "%09") : "";
}

void client::GetSizeOnce() {
  auto size = term_.QuerySize();
  if (!size) Exit(5, cui::kSizeFailure);
  Height = size->rows;
  Width = size->cols;
}

void client::StartScreen() {
  std::scoped_lock lock(mu);
  GetSizeOnce();
  SetMessage("Loading...", false);
  Draw();
}

void client::PollSize() {
  auto size = term_.QuerySize();
  std::scoped_lock lock(mu);
  if (!size) Exit(5, cui::kSizeFailure);
  if (size->rows == Height && size->cols == Width) return;
  drawPictureAhead(size->cols - 1);
  TakeSize(*size);
  Draw();
}

void client::TakeSize(cui::Size size) {
  if (size.rows == Height && size.cols == Width) return;
  Height = size.rows;
  Width = size.cols;
  prompt_row_ok_ = false;  // the prompt row moved with the bottom of the screen
  // Re-wrap first so the percentage is computed from the lines that will be shown.
  PageState.Render(Height, Width - 1, Options["theme"] == "color", Options["theme"]);
  SetPercentRead();
}

void client::drawPictureAhead(int width) {
  const Page* pg = PageState.Current();
  if (!pg || pg->FileType != "image" || pg->WrapWidth == width) return;
  // Decoding takes longer than a frame. Until the new size is stored, frames drawn meanwhile
  // keep the old width, so nothing decodes under the lock; the page is found again by its
  // serial, since the history may change while the lock is released.
  const uint64_t serial = pg->Serial;
  const std::string raw = pg->RawContent;
  Lines lines = Unlocked([&] { return Lines(DrawPicture(raw, ImageDotWidth(width))); });
  if (Page* again = PageState.Find(serial); again && again->WrapWidth != width) {
    again->DrawnAhead = Page::Drawn{width, std::move(lines)};
  }
}

void client::Exit(int code, std::string_view msg) { cui::Exit(term_, code, msg); }

void client::HandleSignal(int sig) {
  // Bounded: a frame in progress finishes first, but a wedged holder never keeps the user in.
  // Polled with try_lock rather than try_lock_for, whose clock-based wait ThreadSanitizer does
  // not see as taking the lock.
  // The terminal may have been resized while the process was stopped: the first frame after a
  // resume is drawn for the size it has now, not for the one the poll saw last, or its extra rows
  // would scroll the screen taken back (and, in tmux, spill onto the screen given back at exit).
  // Asked before the lock is taken, since it runs a command.
  std::optional<cui::Size> resumed_size;
  if (sig == SIGCONT) {
    if (auto got = term_.QuerySize()) resumed_size = *got;
  }
  std::unique_lock lock(mu, std::defer_lock);
  bool locked = lock.try_lock();
  for (int i = 0; !locked && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    locked = lock.try_lock();
  }
  // A child that has the terminal gets the same job-control signals and looks after it itself.
  const bool lent = owner_ == TerminalOwner::kChild;
  shown_.valid = false;  // a stop, a resume or the end may lose what the screen shows
  switch (sig) {
    case SIGTSTP:
      if (!lent) cui::CleanupTerm(term_);
      ::kill(::getpid(), SIGSTOP);
      break;
    case SIGCONT:
      if (lent) {
        redraw_due_ = true;
      } else if (!cui::InitTerm(term_)) {
        prompt_row_ok_ = false;  // the screen was lost while stopped: a prompt is written anew
        if (locked && Height > 0 && resumed_size) TakeSize(*resumed_size);
        if (locked && Height > 0) Draw();
      }
      break;
    case SIGINT:
      // The child in the foreground has the same Ctrl-C and decides what it means.
      if (lent) break;
      Exit(130, "");
    case SIGQUIT: {
      // Dies of the signal itself (and leaves a core where that is enabled), terminal restored.
      cui::CleanupTerm(term_);
      term_.Write(cui::ExitTail(""));
      ::signal(SIGQUIT, SIG_DFL);
      sigset_t quit;
      sigemptyset(&quit);
      sigaddset(&quit, SIGQUIT);
      pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
      ::raise(SIGQUIT);
      std::_Exit(128 + SIGQUIT);
    }
    default:
      Exit(128 + sig, "");
  }
}

// ---- Scrolling ----

void client::Bell(std::string_view msg) {
  SetMessage(msg, false);
  DrawMessage();
  if (owner_ == TerminalOwner::kFrame) term_.Write("\a");  // after the row, answering what it says
}

void client::Scroll(int amount) {
  const int H = Height;
  if (BookMarks.IsFocused) {
    const int P = BookMarks.Position;
    const int T = BookMarks.Length;
    if (amount < 0 && P == 0) {
      return Bell("The bookmark ladder does not go up any further");
    }
    const int limit = T + 5 - H;
    if ((amount > 0 && P == limit) || limit < 0) {
      return Bell("Feel the ground beneath your bookmarks");
    }
    BookMarks.Position = std::clamp(P + amount, 0, limit);
    Draw();
    return;
  }
  Page* page = PageState.Current();
  if (!page) return;  // nothing to scroll before the first page
  const int L = static_cast<int>(page->WrappedContent.size());
  const int S = page->ScrollPosition;
  if (amount < 0 && S == 0) {
    return Bell("You are already at the top");
  }
  const int limit = L + 3 - H;
  if ((amount > 0 && S == limit) || limit < 0) {
    FootBar.SetPercentRead(100);
    return Bell("You are already at the bottom");
  }
  page->ScrollPosition = std::clamp(S + amount, 0, limit);
  FootBar.SetPercentRead(Percent(H, page->ScrollPosition, L));
  Draw();
}

// ---- Keys ----

void client::TakeControlInput() {
  RunPosted();
  const char32_t key = cui::Getch(term_, wake_.get());
  if (key == cui::kWakeUp) return;
  std::scoped_lock lock(mu);
  HandleKey(key);
}

void client::HandleKey(char32_t key) {
  const int H = Height;
  const Page* page = PageState.Current();
  const int L = page ? static_cast<int>(page->WrappedContent.size()) : 0;
  switch (key) {
    case '\t':
      BookMarks.ToggleFocused();
      Draw();
      break;
    case 'B':
      BookMarks.ToggleOpen();
      ClampPanel();
      Draw();
      break;
    case ' ':
    case ':':
      CommandLine();
      break;
    case '/':
      FindPrompt();
      break;
    case 'F':
    case 'f':
    case 'b': {
      ClearMessage();
      if (auto err = PageState.NavigateHistory(key == 'b' ? -1 : 1)) {
        SetMessage(err->message, false);
        DrawMessage();
      } else {
        SetHeaderUrl();
        SetPercentRead();
        Draw();
      }
      break;
    }
    case 'G':
    case 'g':
      ClearMessage();
      if (page) Scroll(key == 'G' ? L : -L);
      break;
    case 'J':
    case 'j':
      ClearMessage();
      Scroll(1);
      break;
    case 'K':
    case 'k':
      ClearMessage();
      Scroll(-1);
      break;
    case 'd':
      ClearMessage();
      Scroll(H - H / 4);
      break;
    case 'u':
      ClearMessage();
      Scroll(H / 4 - H);
      break;
    case 'n':
    case 'N':
      ClearMessage();
      if (auto err = NextSearchItem(key == 'n' ? 1 : -1)) {
        SetMessage(err->message, false);
        DrawMessage();
      }
      break;
    case 'R':
      ClearMessage();
      if (auto err = ReloadPage()) {
        SetMessage(err->message, false);
        DrawMessage();
      } else {
        Draw();
      }
      break;
    case 'Q':
    case 'q':
      Exit(0, "");
    default:
      break;
  }
}

void client::ClampPanel() {
  BookMarks.Position = std::clamp(BookMarks.Position, 0, std::max(BookMarks.Length + 5 - Height, 0));
}

// ---- Asking the user ----

std::string client::RenderPrompt() const {
  const int W = Width;
  const size_t room = W > 1 ? static_cast<size_t>(W - 1) : 0;  // the cursor needs a column
  std::string row = cui::MoveCursorToSeq(Height - 1, 0);
  std::string shown;
  if (prompt_.key) {
    row += RenderMessageText(prompt_.lead, false);
    shown = base::Inert(prompt_.lead);
  } else {
    const auto it = Options.find("theme");
    const std::string_view theme = it == Options.end() ? "normal" : std::string_view(it->second);
    std::string head = base::Inert(prompt_.lead) + prompt_.prompt;
    // A long question leaves the typed line a third of the row at least.
    const size_t typing = prompt_.echo && prompt_.editor ? std::max<size_t>(room / 3, 1) : 0;
    if (base::DisplayWidth(head) + typing > room) {
      head.resize(base::PrefixBytesForWidth(head, room > typing ? room - typing : 0));
    }
    const size_t head_width = base::DisplayWidth(head);
    size_t col = head_width;
    shown = head;
    if (prompt_.echo && prompt_.editor) {
      // The part of a long line around the cursor, where the user types.
      const cui::LineEditor::View v = prompt_.editor->Fit(room - head_width + 1);
      shown += base::Inert(std::string_view(prompt_.editor->Text()).substr(v.begin, v.end - v.begin));
      col += v.cursor_column;
    }
    row += cui::kEraseRow;
    row += theme == "normal" || theme == "color" ? "\033[7m" : "\033[0m";
    base::AppendFitColumns(row, shown, W);
    row += "\033[0m";
    row += cui::MoveCursorToSeq(Height - 1, static_cast<int>(std::min(col, room)) + 1);
    return row;
  }
  const size_t col = std::min(base::DisplayWidth(shown), room);
  row += cui::MoveCursorToSeq(Height - 1, static_cast<int>(col) + 1);
  return row;
}

void client::DrawPrompt() {
  ForgetShownRow(Height - 2);
  term_.Write(RenderPrompt());
  prompt_row_ok_ = true;
}

bool client::OnMainLoop() const { return std::this_thread::get_id() == main_thread_; }

bool client::RunOnMainLoop(std::function<void()> f) {
  if (closing_) return false;
  auto done = std::make_shared<bool>(false);
  PostToMainLoop([this, f = std::move(f), done] {
    f();
    *done = true;
    answered_.notify_all();
  });
  answered_.wait(mu, [&] { return *done || closing_; });
  return *done;
}

std::optional<std::string> client::AskLine(std::string_view lead, std::string_view prompt,
                                           bool echo) {
  if (!OnMainLoop()) {
    std::optional<std::string> answer;
    const std::string l(lead), p(prompt);
    RunOnMainLoop([&] { answer = AskLine(l, p, echo); });
    return answer;
  }
  // What is typed without echo is kept out of the recall history.
  cui::LineHistory* history = nullptr;
  if (echo) {
    auto it = recall_.find(prompt);
    if (it == recall_.end()) it = recall_.emplace(std::string(prompt), cui::LineHistory()).first;
    history = &it->second;
  }
  cui::LineEditor editor(history);
  prompt_ = Prompt{std::string(lead), std::string(prompt), echo, false, &editor};
  owner_ = TerminalOwner::kPrompt;
  message_waiting_ = false;
  DrawPrompt();
  std::string failure;
  char buf[4096];
  for (;;) {
    const cui::ReadResult r = Unlocked([&] { return term_.Read(buf, sizeof buf, -1); });
    if (r.count <= 0) {
      failure = r.error ? std::strerror(r.error) : "EOF";
      break;
    }
    auto state = editor.Feed(std::string_view(buf, static_cast<size_t>(r.count)));
    // An ESC alone is the Esc key; a cursor key's sequence follows its ESC at once.
    if (editor.AwaitingEscape() &&
        !Unlocked([&] { return term_.InputWithin(std::chrono::milliseconds(100)); })) {
      state = editor.EscapeAlone();
    }
    if (state == cui::LineEditor::State::kDone || state == cui::LineEditor::State::kAbandoned) break;
    if (state == cui::LineEditor::State::kEnd) {
      failure = "EOF";
      break;
    }
    DrawPrompt();
  }
  owner_ = TerminalOwner::kFrame;
  prompt_ = Prompt{};
  prompt_row_ok_ = false;
  // What arrived while the user typed is shown now; otherwise the row is left blank.
  if (message_waiting_) {
    DrawMessage();
  } else {
    ClearMessageLine();
  }
  message_waiting_ = false;
  if (!failure.empty()) {
    SetMessage(failure, true);
    DrawMessage();
    return std::nullopt;
  }
  if (editor.state() == cui::LineEditor::State::kAbandoned) return std::nullopt;
  return editor.Text();
}

std::optional<char32_t> client::AskKey(std::string_view question) {
  if (!OnMainLoop()) {
    std::optional<char32_t> answer;
    const std::string q(question);
    RunOnMainLoop([&] { answer = AskKey(q); });
    return answer;
  }
  SetMessage(question, false);
  prompt_ = Prompt{std::string(question), "", true, true, nullptr};
  owner_ = TerminalOwner::kPrompt;
  message_waiting_ = false;
  DrawPrompt();
  const std::optional<char32_t> key = Unlocked([&] { return cui::ReadKey(term_); });
  owner_ = TerminalOwner::kFrame;
  prompt_ = Prompt{};
  prompt_row_ok_ = false;
  if (message_waiting_) DrawMessage();
  message_waiting_ = false;
  return key;
}

base::Status client::LendTerminal(std::function<base::Status()> run) {
  if (!OnMainLoop()) {
    base::Status result = base::Error{"The terminal is not available"};
    RunOnMainLoop([&] { result = LendTerminal(run); });
    return result;
  }
  cui::HandOver(term_);
  shown_.valid = false;
  owner_ = TerminalOwner::kChild;
  redraw_due_ = false;
  base::Status result = Unlocked([&] { return run(); });
  owner_ = TerminalOwner::kFrame;
  base::Status back = cui::TakeBack(term_);
  prompt_row_ok_ = false;
  redraw_due_ = false;
  Draw();
  return result ? result : back;
}

void client::CommandLine() {
  ClearMessage();
  auto line = AskLine("", ": ");
  if (!line) return;
  if (base::Trim(*line, " \t\n\r\v\f").empty()) {
    DrawMessage();
    return;
  }
  auto com = cmdparse::NewParser(*line).Parse();
  if (!com) {
    SetMessage(com.error().message, true);
    DrawMessage();
    return;
  }
  if (auto err = routeCommandInput(*com)) {
    SetMessage(err->message, true);
    DrawMessage();
  }
}

void client::FindPrompt() {
  ClearMessage();
  auto line = AskLine("", "/");
  if (!line) return;
  if (auto err = find(*line)) SetMessage(err->message, true);
  if (NextSearchItem(0)) Draw();
}

// ---- Work on other threads ----

void client::PostToMainLoop(std::function<void()> f) {
  posted_.push_back(std::move(f));
  const uint64_t one = 1;
  ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  (void)ignored;
}

void client::RunPosted() {
  std::scoped_lock lock(mu);
  // The wake-up is written together with the work, under mu: with nothing posted there is none
  // to take back, and a key costs no extra call.
  if (posted_.empty()) return;
  uint64_t count;
  ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
  (void)ignored;
  while (!posted_.empty() && !closing_) {
    auto f = std::move(posted_.front());
    posted_.pop_front();
    f();
  }
}

void client::VisitNow(std::string_view url) {
  std::scoped_lock lock(mu);
  Visit(url);
}

void client::StartVisit(std::string url) {
  RunInBackground([this, url = std::move(url)] { Visit(url); });
}

void client::RunInBackground(std::function<void()> work) {
  ++background_;
  std::thread([this, work = std::move(work)] {
    std::unique_lock lock(mu);
    work();
    --background_;
    background_done_.notify_all();
  }).detach();
}

void client::WaitForBackground() {
  std::unique_lock lock(mu);
  background_done_.wait(lock, [this] { return background_ == 0; });
}
