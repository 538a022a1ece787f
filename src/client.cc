#include "client.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <re2/re2.h>

#include "base/text.h"
#include "cui/cui.h"

client* skerrivane = nullptr;

namespace {

thread_local bool tl_background = false;

// Control sequences that take no room on the screen: colours kept by the wrapper and the
// search highlight. ":" is accepted as well as ";" because the wrapper keeps SGR sequences
// written with either separator.
const RE2& EscapePattern() {
  static const RE2 kEscape("\033\\[(?:\\d*[;:]?)+[A-Za-z]");
  return kEscape;
}

int EscapeLength(std::string_view line) {
  if (line.find('\033') == std::string_view::npos) return 0;
  const RE2& re = EscapePattern();
  re2::StringPiece input(line), m;
  int extra = 0;
  size_t pos = 0;
  while (pos <= line.size() && re.Match(input, pos, line.size(), RE2::UNANCHORED, &m, 1)) {
    extra += static_cast<int>(m.size());
    pos = static_cast<size_t>(m.data() - line.data()) + m.size();
    if (m.empty()) ++pos;
  }
  return extra;
}

int Percent(int height, int scroll, int lines) {
  if (lines < height - 3) return 100;
  const float part = static_cast<float>(height + scroll - 3) / static_cast<float>(lines);
  const float pct = part * 100.0f;
  return static_cast<int>(pct);
}

}  // namespace

client::client(cui::Terminal& term, OptionMap options)
    : Options(std::move(options)),
      term_(term),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

client::~client() { WaitForBackground(); }

// ---- Screen ----

std::string client::ComposeFrame() {
  const int H = Height, W = Width;
  const std::string& theme = Options["theme"];
  const bool color = theme == "color";
  std::string buf;
  buf.reserve(static_cast<size_t>(H + 1) * static_cast<size_t>(W > 0 ? W : 1) * 2 + 64);
  buf += "\033[0m";
  buf += TopBar.Render(W, theme);
  buf += '\n';
  const LinesView lines = PageState.Render(H, W - 1, color, theme);
  if (theme == "inverse") buf += "\033[7m";
  const int rows = H - 3;
  if (!BookMarks.IsOpen) {
    for (int i = 0; i < rows; ++i) {
      if (static_cast<size_t>(i) < lines.size()) {
        const int field = W + EscapeLength(lines[i]);
        buf += base::PadRight(lines[i], field, field);
      } else {
        buf.append(W > 0 ? W : 0, ' ');
      }
      buf += '\n';
    }
  } else {
    const std::vector<std::string> panel = BookMarks.Render(W, H);
    const int bw = panel.empty() ? W : static_cast<int>(base::CountCodePoints(panel[0]));
    const bool focused = BookMarks.IsFocused;
    for (int i = 0; i < rows; ++i) {
      if (bw < W) {
        const int cw = W - bw;
        if (static_cast<size_t>(i) < lines.size()) {
          const int field = cw + (color ? EscapeLength(lines[i]) : 0);
          buf += base::PadRight(lines[i], field, field);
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
  buf += RenderMessage();
  buf += '\n';
  buf += FootBar.Render(W, PageState.Position, theme);
  return buf;
}

void client::Draw() { term_.Write(cui::MoveCursorToSeq(0, 0) + ComposeFrame()); }

void client::SetMessage(std::string_view msg, bool isError) {
  MessageIsErr = isError;
  Message = base::ReplaceAll(msg, "\t", "%09");
}

std::string client::RenderMessage() const {
  const auto it = Options.find("theme");
  const std::string_view theme = it == Options.end() ? "normal" : std::string_view(it->second);
  std::string_view in, out;
  if (theme == "normal" || theme == "color") {
    in = MessageIsErr ? "\033[41;1;7m" : "\033[7m";
    out = "\033[0m";
  } else if (MessageIsErr) {
    in = "\033[31;1m";
    out = "\033[0m";
  }
  // Messages carry server-supplied text, so control characters are shown inert.
  std::string line(in);
  line += base::PadRight(base::Inert(Message), Width, Width);
  line += out;
  return line;
}

void client::DrawMessage() { term_.Write(cui::MoveCursorToSeq(Height - 1, 0) + RenderMessage()); }

void client::ClearMessageLine() {
  term_.Write(cui::MoveCursorToSeq(Height - 1, 0) + cui::ClearSeq("line"));
}

void client::SetPercentRead() {
  const Page* page = PageState.Current();
  if (!page) return;  // nothing loaded yet: the footer keeps its dashes
  FootBar.SetPercentRead(
      Percent(Height, page->ScrollPosition, static_cast<int>(page->WrappedContent.size())));
}

void client::SetHeaderUrl() {
  const Page* page = PageState.Current();
  TopBar.url = page ? base::ReplaceAll(page->Location.Full, "\t", "%09") : "";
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
  Height = size->rows;
  Width = size->cols;
  // Re-wrap first so the percentage is computed from the lines that will be shown.
  PageState.Render(Height, Width - 1, Options["theme"] == "color", Options["theme"]);
  SetPercentRead();
  Draw();
}

void client::Exit(int code, std::string_view msg) { cui::Exit(term_, code, msg); }

void client::HandleSignal(int sig) {
  // Bounded: a frame in progress finishes first, but a wedged holder never keeps the user in.
  std::unique_lock lock(mu, std::defer_lock);
  const bool locked = lock.try_lock_for(std::chrono::seconds(2));
  switch (sig) {
    case SIGTSTP:
      cui::CleanupTerm(term_);
      ::kill(::getpid(), SIGSTOP);
      break;
    case SIGCONT:
      if (!cui::InitTerm(term_)) {
        if (in_prompt_) (void)cui::SetLineMode(term_);
        if (locked) Draw();
      }
      break;
    case SIGINT:
      Exit(130, "");
    default:
      Exit(128 + sig, "");
  }
}

// ---- Scrolling ----

void client::Bell(std::string_view msg) {
  SetMessage(msg, false);
  DrawMessage();
  term_.Write("\a");  // after the message row, so the bell answers what it says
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

std::optional<std::string> client::PromptLine(std::string_view lead, std::string_view prompt) {
  ClearMessageLine();
  const std::string& theme = Options["theme"];
  std::string bar;
  if (theme == "normal" || theme == "color") {
    bar = "\033[7m" + base::PadLeft("", Width, Width) + "\r";
  }
  bar += base::Inert(lead);
  term_.Write(bar);
  in_prompt_ = true;
  auto line = Unlocked([&] { return cui::GetLine(term_, prompt); });
  in_prompt_ = false;
  ClearMessageLine();
  if (!line) {
    SetMessage(line.error().message, true);
    DrawMessage();
    return std::nullopt;
  }
  return std::move(*line);
}

void client::CommandLine() {
  ClearMessage();
  auto line = PromptLine("", ": ");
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
  auto line = PromptLine("", "/");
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
  uint64_t count;
  ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
  (void)ignored;
  while (!posted_.empty()) {
    auto f = std::move(posted_.front());
    posted_.pop_front();
    f();
  }
}

bool client::OnBackgroundThread() const { return tl_background; }

void client::VisitNow(std::string_view url) {
  std::scoped_lock lock(mu);
  Visit(url);
}

void client::StartVisit(std::string url) {
  ++background_;
  std::thread([this, url = std::move(url)] {
    tl_background = true;
    std::unique_lock lock(mu);
    Visit(url);
    --background_;
    background_done_.notify_all();
  }).detach();
}

void client::WaitForBackground() {
  std::unique_lock lock(mu);
  background_done_.wait(lock, [this] { return background_ == 0; });
}
