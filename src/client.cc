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
#include <system_error>
#include <thread>

#include "base/text.h"
#include "cui/cui.h"
#include "cui/line_editor.h"
#include "pictures.h"

client* skerrivane = nullptr;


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
    StopVisit();
    posted_.clear();
    answered_.notify_all();
  }
  WaitForBackground();
}

// ---- Screen ----

frame::Layout client::ScreenLayout() const { return frame::Layout::For(Height, Width); }

void client::ComposeNext(frame::Rows& into) {
  const frame::Layout layout = ScreenLayout();
  const std::string_view theme = Option("theme", "normal");
  frame::Parts parts;
  parts.layout = layout;
  parts.look = frame::Look::Of(theme);
  RenderBars(theme, parts.look);
  parts.header = bar_rows_.header;
  parts.message = bar_rows_.message;
  parts.footer = bar_rows_.footer;
  parts.body = PageState.Render(Height, layout.page_width, parts.look.color, theme);
  if (BookMarks.IsOpen) {
    panel_rows_ = BookMarks.Render(Width, Height);
    parts.panel = &panel_rows_;
    parts.panel_focused = BookMarks.IsFocused;
  }
  frame::ComposeRows(parts, into);
}

void client::RenderBars(std::string_view theme, const frame::Look& look) {
  BarRows& b = bar_rows_;
  const bool same_look = b.width == Width && b.theme == theme;
  if (!same_look || b.title != TopBar.title || b.url != TopBar.url) {
    b.header.assign(cui::kEraseRow);
    b.header += TopBar.Render(Width, theme);
    b.title = TopBar.title;
    b.url = TopBar.url;
  }
  if (!same_look || b.message_text != Message || b.message_is_err != MessageIsErr) {
    b.message = frame::MessageRow(Message, MessageIsErr, look, Width);
    b.message_text = Message;
    b.message_is_err = MessageIsErr;
  }
  if (!same_look || b.position != PageState.Position || b.percent != FootBar.PercentRead) {
    b.footer.assign(cui::kEraseRow);
    b.footer += FootBar.Render(Width, PageState.Position, theme);
    b.position = PageState.Position;
    b.percent = FootBar.PercentRead;
  }
  b.width = Width;
  b.theme = theme;
}

std::string client::ComposeFrame() {
  frame::Rows rows;
  ComposeNext(rows);
  return std::move(rows).TakeWhole();
}

bool client::ComposeFrameRows(std::vector<std::string>& rows) {
  ComposeNext(next_);
  rows = next_.Copy();
  return next_.self_contained;
}

void client::Draw() {
  if (owner_ == TerminalOwner::kChild) {
    redraw_due_ = true;
    return;
  }
  ComposeNext(next_);
  const frame::Layout layout = ScreenLayout();
  // While a prompt is open its row is left as the user sees it, and the cursor goes back where
  // they type; only when the row moved or the screen was lost is it written again.
  const bool prompt = owner_ == TerminalOwner::kPrompt;
  const int skip = prompt ? layout.message_row : -1;
  // Only what differs from the frame the terminal shows is written, when it is known.
  const bool known = shown_.valid && shown_.height == Height && shown_.width == Width;
  update_.clear();  // its room is kept from one frame to the next
  if (prompt && prompt_row_ok_) update_ += "\0337";
  // Every frame starts at the home position, the whole one and an update alike.
  cui::AppendMoveCursorTo(update_, 0, 0);
  if (known && next_.self_contained && layout.body_rows >= 1) {
    frame::AppendUpdate(layout, shown_.rows, next_, skip, update_);
  } else {
    frame::AppendWhole(next_, skip, update_);
  }
  if (prompt) update_ += prompt_row_ok_ ? std::string("\0338") : RenderPrompt();
  term_.Write(update_);
  shown_.valid = next_.self_contained;
  shown_.height = Height;
  shown_.width = Width;
  std::swap(shown_.rows, next_);  // the old rows' room is reused next time
  if (prompt) {
    ForgetShownRow(skip);  // the prompt's row is not the frame's
    prompt_row_ok_ = true;
  }
  StartRewrap();
}

void client::SetMessage(std::string_view msg, bool isError) {
  if (owner_ != TerminalOwner::kFrame) message_waiting_ = true;
  MessageIsErr = isError;
  Message = base::ReplaceAll(msg, "\t", "%09");
}

std::string client::RenderMessage() const { return RenderMessageText(Message, MessageIsErr); }

std::string client::RenderMessageText(std::string_view text, bool isError) const {
  return frame::MessageRow(text, isError, LookNow(), Width);
}

frame::Look client::LookNow() const {
  return frame::Look::Of(Option("theme", "normal"));
}

void client::DrawMessage() {
  if (owner_ != TerminalOwner::kFrame) return;
  const int row = ScreenLayout().message_row;
  ForgetShownRow(row);
  term_.Write(cui::MoveCursorToSeq(row + 1, 0) + RenderMessage());
}

void client::ClearMessageLine() {
  if (owner_ != TerminalOwner::kFrame) return;
  const int row = ScreenLayout().message_row;
  ForgetShownRow(row);
  term_.Write(cui::MoveCursorToSeq(row + 1, 0) + cui::ClearSeq("line"));
}

void client::ForgetShownRow(int row) {
  if (row >= 0 && static_cast<size_t>(row) < shown_.rows.size()) {
    shown_.rows.Forget(static_cast<size_t>(row));
  } else {
    shown_.valid = false;
  }
}

void client::SetPercentRead() {
  const Page* page = PageState.Current();
  if (!page) return;  // nothing loaded yet: the footer keeps its dashes
  if (page->Rewrapping()) return;  // the figure follows when the rest is wrapped
  FootBar.SetPercentRead(ScreenLayout().Percent(
      page->ScrollPosition, static_cast<int>(page->WrappedContent.size())));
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
  const std::string_view theme = Option("theme", "normal");
  PageState.Render(Height, ScreenLayout().page_width, frame::Look::Of(theme).color, theme);
  SetPercentRead();
}

void client::StartRewrap() {
  Page* page = PageState.Current();
  const std::shared_ptr<Page::Rewrap> job = page ? page->RewrapToRun() : nullptr;
  if (!job) return;
  const uint64_t serial = page->Serial;
  // The history may change while the rest is wrapped: the page is found again by its serial.
  auto adopt = [this, job, serial] {
    Page* pg = PageState.Find(serial);
    if (!pg || !pg->AdoptRewrap(job) || pg != PageState.Current()) return false;
    SetPercentRead();
    return true;
  };
  ++background_;
  try {
    std::thread([this, job, adopt] {
      Page::RunRewrap(*job);
      std::unique_lock lock(mu);
      if (adopt()) Draw();
      --background_;
      background_done_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the rest is wrapped here and now, as it was before.
    --background_;
    if (adopt()) Draw();
  }
}

void client::SettleRewrap() {
  Page* page = PageState.Current();
  const std::shared_ptr<Page::Rewrap> job = page ? page->RewrapInFlight() : nullptr;
  if (!job) return;
  const uint64_t serial = page->Serial;
  Unlocked([&] { Page::RunRewrap(*job); });
  Page* again = PageState.Find(serial);
  if (again && again->AdoptRewrap(job) && again == PageState.Current()) {
    SetPercentRead();
    Draw();
  }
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
  Say(msg);
  if (owner_ == TerminalOwner::kFrame) term_.Write("\a");  // after the row, answering what it says
}

void client::Scroll(int amount) {
  const frame::Layout layout = ScreenLayout();
  if (BookMarks.IsFocused) {
    const int P = BookMarks.Position;
    const int T = BookMarks.Length;
    if (amount < 0 && P == 0) {
      return Bell("The bookmark ladder does not go up any further");
    }
    const int limit = layout.PanelScrollLimit(T);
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
  const int limit = layout.ScrollLimit(L);
  if ((amount > 0 && S == limit) || limit < 0) {
    FootBar.SetPercentRead(100);
    return Bell("You are already at the bottom");
  }
  page->ScrollPosition = std::clamp(S + amount, 0, limit);
  SetPercentRead();
  Draw();
}

// ---- Keys ----

void client::TakeControlInput() {
  RunPosted();
  bool alone = false;
  const char32_t key = cui::Getch(term_, wake_.get(), &alone);
  if (key == cui::kWakeUp) return;
  // An ESC whose read brought nothing more may still be the first byte of a key's sequence that
  // the read cut short; the rest would be waiting already.
  if (key == 0x1b && alone) alone = !term_.InputWithin(std::chrono::milliseconds(0));
  std::scoped_lock lock(mu);
  HandleKey(key, alone);
}

void client::HandleKey(char32_t key, bool alone) {
  // A key acts on the whole page, and the rest of a re-wrap in flight is waited for first; only
  // a move within the lines the re-wrap made already goes ahead on them.
  const int step = ScreenLayout().Step();
  // The keys that only move through the page: a line, or a screen's step.
  const int move = key == 'j' || key == 'J'   ? 1
                   : key == 'k' || key == 'K' ? -1
                   : key == 'd'               ? step
                   : key == 'u'               ? -step
                                              : 0;
  const Page* shown = PageState.Current();
  if (move == 0 || !shown || !shown->WindowShows(shown->ScrollPosition + move, Height - 3)) {
    SettleRewrap();
  }
  if (move != 0) {
    ClearMessage();
    Scroll(move);
    return;
  }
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
    case 0x1b:
      // Esc stops the visit in progress; while idle it does nothing.
      if (alone && StopVisit()) Say(net::kStoppedText);
      break;
    case 'F':
    case 'f':
    case 'b': {
      ClearMessage();
      if (auto err = PageState.NavigateHistory(key == 'b' ? -1 : 1)) {
        Say(err->message);
      } else {
        // Moving in the history leaves the page being loaded behind.
        StopVisit();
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
    case 'n':
    case 'N':
      ClearMessage();
      if (auto err = NextSearchItem(key == 'n' ? 1 : -1)) {
        Say(err->message);
      }
      break;
    case 'R':
      ClearMessage();
      if (auto err = ReloadPage()) {
        Say(err->message);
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
  BookMarks.Position =
      std::clamp(BookMarks.Position, 0, std::max(ScreenLayout().PanelScrollLimit(BookMarks.Length), 0));
}

// ---- Asking the user ----

std::string client::RenderPrompt() const {
  const frame::Layout layout = ScreenLayout();
  const frame::PromptRow p = frame::ComposePrompt(
      prompt_.lead, prompt_.prompt, prompt_.key, prompt_.echo ? prompt_.editor : nullptr,
      LookNow(), Width);
  std::string row = cui::MoveCursorToSeq(layout.message_row + 1, 0);
  row += p.text;
  row += cui::MoveCursorToSeq(layout.message_row + 1, p.cursor + 1);
  return row;
}

void client::DrawPrompt() {
  ForgetShownRow(ScreenLayout().message_row);
  term_.Write(RenderPrompt());
  prompt_row_ok_ = true;
}

bool client::OnMainLoop() const { return std::this_thread::get_id() == main_thread_; }

bool client::RunOnMainLoop(std::function<void()> f, const VisitTarget& from) {
  if (closing_) return false;
  // Under mu, all three: f has begun, f is done, the caller no longer waits. A caller whose visit
  // is superseded before f has begun stops waiting, and f then never runs (it refers to the
  // caller's own variables); once begun, f is waited for.
  struct State {
    bool started = false, done = false, abandoned = false;
  };
  auto st = std::make_shared<State>();
  PostToMainLoop([this, f = std::move(f), st] {
    if (st->abandoned) return;
    st->started = true;
    f();
    st->done = true;
    answered_.notify_all();
  });
  answered_.wait(mu, [&] { return st->done || closing_ || (!st->started && Superseded(from)); });
  if (!st->started) st->abandoned = true;
  return st->done;
}

std::optional<std::string> client::AskLine(std::string_view lead, std::string_view prompt,
                                           bool echo, const VisitTarget& from) {
  if (Superseded(from)) return std::nullopt;
  if (!OnMainLoop()) {
    std::optional<std::string> answer;
    const std::string l(lead), p(prompt);
    // The visit may be superseded while the question waits for the main loop.
    RunOnMainLoop([&] { answer = AskLine(l, p, echo, from); }, from);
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
    Fail(failure);
    return std::nullopt;
  }
  if (editor.state() == cui::LineEditor::State::kAbandoned) return std::nullopt;
  return editor.Text();
}

std::optional<char32_t> client::AskKey(std::string_view question, const VisitTarget& from) {
  if (Superseded(from)) return std::nullopt;
  if (!OnMainLoop()) {
    std::optional<char32_t> answer;
    const std::string q(question);
    RunOnMainLoop([&] { answer = AskKey(q, from); }, from);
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
    Fail(com.error().message);
    return;
  }
  if (auto err = routeCommandInput(*com)) {
    Fail(err->message);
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

void client::StartVisit(std::string url, VisitTarget target) {
  StartVisitWork(
      [this, url = std::move(url)](const VisitTarget& t) { Visit(url, t); }, std::move(target));
}

void client::StartVisitWork(std::function<void(const VisitTarget&)> work, VisitTarget target) {
  StopVisit();
  visit_ = std::make_shared<VisitRun>();
  target.run = visit_;
  // The thread holds its own reference to the visit's record, so the stop it reads stays valid
  // however long its last exchange takes to notice it.
  RunInBackground([this, work = std::move(work), target = std::move(target)] {
    if (!Superseded(target)) work(target);
    if (visit_ == target.run) visit_.reset();
  });
}

bool client::StopVisit() {
  if (!visit_) return false;
  visit_->stop.Request();
  if (visit_->growing) {
    if (Page* pg = PageState.Find(*visit_->growing)) pg->Finish(/*stopped=*/true);
    visit_->growing.reset();
  }
  visit_.reset();
  answered_.notify_all();  // a question it waits to ask is asked no more
  return true;
}

void client::RunInBackground(std::function<void()> work) {
  auto job = std::make_shared<std::function<void()>>(std::move(work));
  ++background_;
  try {
    std::thread([this, job] {
      std::unique_lock lock(mu);
      (*job)();
      --background_;
      background_done_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (under a memory limit, say): the work runs here, mu held as it
    // expects, and the caller waits for it, as visits did before they had threads of their own.
    --background_;
    (*job)();
  }
}

void client::WaitForBackground() {
  std::unique_lock lock(mu);
  background_done_.wait(lock, [this] { return background_ == 0; });
}
