#pragma once
// The one application record: terminal size, options, message line, history, bookmarks, bars
// and pinned certificates, with everything the program does to them.
//
// Threads: the main loop, the size watcher, the signal watcher and background visits all use
// the record. `mu` guards every field and every byte written to the terminal. Entry points take
// it themselves; every other member expects it held, and releases it only around blocking work
// (network I/O, writing the configuration file, waiting for the user's keys), so a frame is never
// composed from a half-changed record and no two outputs interleave.
//
// The terminal has one owner at a time, kept under `mu`: the frame (the main loop between keys),
// a prompt (a question on the message row, while the user types), or a child process (borrowed
// whole). Only the main loop reads keys: AskLine and AskKey are the one way to ask the user,
// LendTerminal the one way to hand the terminal to another program.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/file.h"
#include "base/process.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "net/stop.h"
#include "net/tcp.h"
#include "bookmarks.h"
#include "cmdparse/parser.h"
#include "config_merge.h"
#include "cui/line_editor.h"
#include "cui/terminal.h"
#include "defaults.h"
#include "frame.h"
#include "gemini/tofu.h"
#include "headbar.h"
#include "pages.h"
#include "progress.h"
#include "url.h"

namespace gemini {
struct Request;
}  // namespace gemini

// One visit in progress: a load, a download or a save, from its start to its last message. Only
// the newest is in progress; the one before it was stopped when it began.
struct VisitRun {
  // Reaches every exchange with a server the visit makes (net::Limits::read.stop), so that
  // stopping it ends the wait at once and closes the connection.
  net::Stop stop;
  // The page the visit shows while its content arrives (see PageFeed), by serial; guarded by mu.
  // Stopping the visit finishes it: what has arrived stays as the page.
  std::optional<uint64_t> growing;
};

// Where a visit puts the page it makes: a new page after the current one, or in place of the
// page with a given serial (the one a reload started from). That page need not be current any
// longer when the reply arrives, and when it has left the history meanwhile nothing is shown.
// A value, handed to every step of the visit, threads and all.
struct VisitTarget {
  static VisitTarget NewPage() { return {}; }
  static VisitTarget Replace(uint64_t serial) { return {serial, nullptr}; }
  std::optional<uint64_t> replaces;  // the serial of the page replaced; none for a new page
  // The visit in progress this step belongs to. Once it is no longer the newest (Esc stopped
  // it, or another visit began), whatever it still learns is dropped: no page, no message, no
  // question, no file. None for a visit made directly on the calling thread (tests), which
  // nothing supersedes.
  std::shared_ptr<VisitRun> run;
};

// How long a visit may wait and how much it may read. The defaults are the program's; tests
// shorten them so that a silent or slow server is given up in seconds.
struct VisitLimits {
  net::Limits page;                  // connecting, a TLS handshake, and a reply to be shown
  size_t max_download = 256u << 20;  // a reply to be saved, held whole before writing
};

// Who writes to the terminal.
enum class TerminalOwner {
  kFrame,   // the screen is the browser's frame
  kPrompt,  // a question on the message row: redraws leave that row and the cursor to it
  kChild,   // another program has the terminal: nothing is drawn
};

class client {
 public:
  // The record on term with the given options, the environment read at start-up, and runner for
  // other programs (the system's when null); nothing is written to the terminal yet.
  client(cui::Terminal& term, OptionMap options, base::Environment env = {},
         base::Runner* runner = nullptr);
  // Stops the visit in progress and waits for background work to finish.
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  int Height = 0;
  int Width = 0;
  OptionMap Options;
  // The value of an option as OptionValue reads it: nothing is added to Options.
  std::string_view Option(std::string_view name, std::string_view absent = "") const {
    return OptionValue(Options, name, absent);
  }
  std::string Message;  // tabs stored as "%09"
  bool MessageIsErr = false;
  Pages PageState;
  Bookmarks BookMarks = MakeBookmarks();
  Headbar TopBar;
  Footbar FootBar;
  gemini::TofuDigest Certs = gemini::MakeTofuDigest();
  VisitLimits Limits;

  std::timed_mutex mu;

  // ---- Entry points: called without mu held. ----

  // Reads one key and handles it; runs work posted by background visits first.
  void TakeControlInput();
  // First size query, "Loading..." and the first frame.
  void StartScreen();
  // One poll of the terminal size; re-wraps and redraws when it changed.
  void PollSize();
  // Suspend (SIGTSTP), resume (SIGCONT), or leave (SIGINT, SIGTERM, SIGHUP; SIGQUIT dies of the
  // signal itself once the terminal is restored). While a child has the terminal, SIGINT is its
  // own, and stopping and resuming leave the terminal to it.
  void HandleSignal(int sig);
  // Visits url on the calling thread.
  void VisitNow(std::string_view url);
  // Blocks until no background visit is running (tests, shutdown).
  void WaitForBackground();
  // Start-up: loads the configuration file (may end the process with status 3 or 4).
  void LoadConfigNow();
  // A message to show once the start-up visit is done (an unreadable configuration file).
  const std::string& StartupNotice() const { return startup_notice_; }
  void SetStartupNotice(std::string notice) { startup_notice_ = std::move(notice); }

  // ---- Operations: mu must be held. ----

  // The whole screen in one write: only the rows that differ from what the terminal shows, when
  // that is known. While a prompt owns the terminal, every row but the prompt's, and the cursor
  // goes back where the user types; while a child owns it, nothing (one redraw follows when the
  // terminal comes back).
  void Draw();
  // The frame Draw would show, whole, and its rows; false when the rows are not self-contained.
  std::string ComposeFrame();
  bool ComposeFrameRows(std::vector<std::string>& rows);
  // Where the parts of the screen go at the current size, and the look of the current theme.
  frame::Layout ScreenLayout() const;
  frame::Look LookNow() const;
  void SetMessage(std::string_view msg, bool isError);
  void ClearMessage() { SetMessage("", false); }
  std::string RenderMessage() const;
  // text as the message row shows it, in the information or the error look.
  std::string RenderMessageText(std::string_view text, bool isError) const;
  // Both write only while the frame owns the terminal; otherwise the message is just stored and
  // shown by the next frame.
  void DrawMessage();
  // SetMessage and DrawMessage together: msg shown as information, or as an error.
  void Say(std::string_view msg) {
    SetMessage(msg, false);
    DrawMessage();
  }
  void Fail(std::string_view msg) {
    SetMessage(msg, true);
    DrawMessage();
  }
  void ClearMessageLine();
  void SetPercentRead();
  void SetHeaderUrl();
  // Reads the size into Height and Width; ends the process with status 5 when it cannot.
  void GetSizeOnce();
  void Scroll(int amount);
  // Leaves through the terminal-restoring exit.
  [[noreturn]] void Exit(int code, std::string_view msg);

  // The visit in progress. Every visit the keys and commands make runs on a thread of its own,
  // so the main loop goes on reading keys and drawing meanwhile; a new one first stops the one
  // in progress, whose result, if any, is then dropped (the newest visit wins).
  // Visits url as the new visit in progress and returns at once.
  void StartVisit(std::string url, VisitTarget target = VisitTarget::NewPage());
  // Runs work as the new visit in progress, on a thread of its own with mu held, handed the
  // target it belongs to; returns at once.
  void StartVisitWork(std::function<void(const VisitTarget&)> work,
                      VisitTarget target = VisitTarget::NewPage());
  // Stops the visit in progress, if any, saying nothing; true when there was one.
  bool StopVisit();
  // Whether a visit is in progress.
  bool Loading() const { return visit_ != nullptr; }
  // Whether the visit target belongs to is no longer the newest: what it still learns is dropped.
  bool Superseded(const VisitTarget& target) const {
    return target.run != nullptr && target.run != visit_;
  }

  // Visiting. A visit that runs out of memory ends with kNoMemory and changes nothing else.
  static constexpr std::string_view kNoMemory = "Not enough memory to show this page";
  void Visit(std::string_view url, VisitTarget target = VisitTarget::NewPage());
  void handleGopher(const Url& u, VisitTarget target = VisitTarget::NewPage());
  void handleGemini(const Url& u, VisitTarget target = VisitTarget::NewPage());
  // Visits u with secret, an answer typed at a sensitive prompt (percent-encoded), as its query,
  // on a thread of its own. The answer goes with that one request and nowhere else: the page
  // that comes of it holds u, marked SensitiveQuery, so that nothing shows, stores or sends the
  // answer again (a reload asks for it again).
  void StartSecretVisit(Url u, std::string secret, VisitTarget target);
  void handleFinger(const Url& u, VisitTarget target = VisitTarget::NewPage());
  void handleWeb(const Url& u, VisitTarget target = VisitTarget::NewPage());
  void handleTelnet(const Url& u, VisitTarget target = VisitTarget::NewPage());
  void handleLocal(const Url& u, VisitTarget target = VisitTarget::NewPage());
  // Wraps pg for the screen, puts it into the history and shows it.
  void ShowPage(Page pg, VisitTarget target);
  // The address context for MakeUrl from the current options.
  UrlContext AddressContext() const;
  // For a fetch that runs with mu released: once bytes have been arriving for about a second,
  // shows how many after the message the transfer started with ("Loading... 1.2 MB"), a few
  // times a second, for as long as the message row still tells of this transfer.
  // Nothing is shown once the visit of target is superseded.
  std::function<void(size_t total)> TransferProgress(const VisitTarget& target = {},
                                                     ProgressMeter meter = ProgressMeter());

  // The command line.
  base::Status routeCommandInput(const cmdparse::Command& com);
  void simpleCommand(const std::string& action);
  void doCommand(const std::string& action, const std::vector<std::string>& values);
  void doCommandAs(const std::string& action, std::vector<std::string> values);
  void displayConfigValue(const std::string& setting);
  base::Status ReloadPage();
  void goToURL(const std::string& u);
  void goToLink(const std::string& l);
  void doLinkCommand(const std::string& action, const std::string& target);
  void doLinkCommandAs(const std::string& action, const std::string& target,
                       const std::vector<std::string>& values);

  // Finding text and search queries.
  base::Status find(std::string_view s);
  base::Status NextSearchItem(int dir);
  void ScrollForSearch(int amount);
  // Asked from within a visit (target), the question is dropped once that visit is superseded.
  void search(std::string_view query, std::string_view url, std::string_view question,
              const VisitTarget& target = {});

  // Saving files into savelocation, as a step of the visit of target: once it is superseded,
  // nothing is written (a file written meanwhile is removed) and nothing is said.
  void saveFile(const Url& u, std::string_view name, const VisitTarget& target = {});
  // saveFile as the new visit in progress; returns at once.
  void StartSave(Url u, std::string name);
  void saveFileFromData(std::string_view d, std::string_view name,
                        const VisitTarget& target = {});

  // Gemini. A request whose certificate check takes mu itself, since the fetch runs with mu
  // released; the client certificate named by the tlscertificate and tlskey options; and the
  // configuration write after a successful visit, on a thread of its own that WaitForBackground
  // also waits for.
  // pinned, when given, is set once the check adds or replaces a pin.
  // The exchange stops with target's visit.
  gemini::Request GeminiRequest(bool* pinned = nullptr, const VisitTarget& target = {});
  // Loads the client certificate named by tlscertificate and tlskey into Certs; mu held, and
  // released while the files are read.
  void LoadClientCertificate();
  void StartConfigSave();

  // The bounds of Limits for one reply, shown or (download) saved, of every protocol, with the
  // stop of target's visit.
  net::Limits ReplyLimits(bool download, const VisitTarget& target = {}) const;

  // The configuration file, written whole (through a temporary file and a rename) with what
  // another copy wrote merged in. The state is taken with mu held; mu is released while the file
  // is locked, read and written, and the merge is then adopted on top of whatever changed in the
  // record meanwhile (saved again when anything did). Saves take turns, waiting with mu
  // released. The outcome of this save's first write.
  base::Status saveConfig();
  // Reads the configuration (writing the defaults at the first start), then sweeps the save
  // directory of stale temporaries.
  void loadConfig();
  // Flushes a configuration file written at start-up without waiting for the disk, on a thread
  // of its own; nothing when there is none. Called without mu held.
  void SyncFreshConfig();
  std::string ConfigPath() const;

  // ---- Asking the user and lending the terminal: mu held, from any thread. ----
  // On the main loop's thread they act at once, with mu released while the user types or the
  // child runs. From any other thread the request is posted to the main loop (which is woken
  // from its key read) and the caller waits, without holding mu, for the answer; while the
  // record is being destroyed the answer is nothing.

  // Asks for a line on the message row: lead (the question, shown inert) and then prompt, in the
  // reverse-video bar of the normal and colour themes, followed by the text typed so far (none
  // shown when echo is false, for secrets). Editing: Backspace, Ctrl-U, Ctrl-W; Enter ends it;
  // Ctrl-C and Ctrl-Z still signal. The line as typed, or nothing when the read failed (the
  // failure, "EOF" at end of input, is shown as an error).
  // Asked for a visit (from), nothing is asked once that visit is superseded, and the answer is
  // nothing.
  std::optional<std::string> AskLine(std::string_view lead, std::string_view prompt,
                                     bool echo = true, const VisitTarget& from = {});
  // Shows question as the message (information) and reads one key; nothing when the read failed.
  std::optional<char32_t> AskKey(std::string_view question, const VisitTarget& from = {});
  // Lends the whole terminal to a child: clears it, restores the user's modes and the main screen,
  // runs run with mu released, then takes the terminal back (a reset and InitTerm) and redraws
  // once. Returns what run returned, or the failure to set the terminal up again.
  base::Status LendTerminal(std::function<base::Status()> run);
  TerminalOwner Owner() const { return owner_; }

  // Runs f on the main loop's thread before its next key (for work that must read keys).
  void PostToMainLoop(std::function<void()> f);
  // Whether posted work waits for the main loop (tests); mu held.
  bool HasPostedWork() const { return !posted_.empty(); }


 private:
  // Visit without its guard against running out of memory.
  void visitAddress(std::string_view url, VisitTarget target);
  // Draws the current page's picture for width with mu released, ahead of a resize; expects mu
  // held.
  void drawPictureAhead(int width);
  // A gemini visit of u, with secret after it as its query when there is one (see
  // StartSecretVisit).
  void visitGemini(const Url& u, std::optional<std::string_view> secret, VisitTarget target);
  // Runs work with mu held on a thread of its own, counted for WaitForBackground; on the calling
  // thread when no thread can be started.
  void RunInBackground(std::function<void()> work);
  // Takes size as the terminal's and re-wraps the current page for it, when it differs; the
  // caller draws. Expects mu held.
  void TakeSize(cui::Size size);
  // A re-wrap made a screen first (Page::WrapScreenFirst) has its rest wrapped on a thread of
  // its own, with mu released, counted for WaitForBackground; once done it is swapped in under
  // mu and, on the current page, the percentage follows and the screen is drawn again. Started
  // after a frame; expects mu held.
  void StartRewrap();
  // Waits, with mu released, for the rest of the current page's re-wrap and swaps it in, so that
  // a key acts on the whole page; expects mu held.
  void SettleRewrap();
  // Runs f with mu released, for blocking work; mu is held again when it returns.
  template <class F>
  auto Unlocked(F&& f) {
    struct Relock {
      std::timed_mutex& m;
      ~Relock() { m.lock(); }
    };
    mu.unlock();
    Relock relock{mu};
    return f();
  }
  // The answer to a scroll that starts at an end: the message, then the bell.
  void Bell(std::string_view msg);
  // alone: the key came in a read of its own, with nothing after it (Esc rather than the start of
  // a cursor key's sequence).
  void HandleKey(char32_t key, bool alone = false);
  void CommandLine();
  void FindPrompt();
  void RunPosted();
  bool OnMainLoop() const;
  // Runs f on the main loop and waits for it (mu held; released while waiting). False when the
  // record is being destroyed, or the visit of from is superseded before f began, and f will not
  // run.
  bool RunOnMainLoop(std::function<void()> f, const VisitTarget& from = {});
  // The prompt row as the terminal should show it, with the cursor where the user types.
  std::string RenderPrompt() const;
  void DrawPrompt();
  // Keeps the bookmark panel's first entry within what its entries can fill.
  void ClampPanel();
  // Writes d under name in savelocation, with mu released, as a step of target's visit.
  void WriteFile(const std::string& name, std::string_view d, const VisitTarget& target);
  // The options, bookmarks and pins as the configuration file holds them, and back.
  ConfigState CurrentConfigState() const;
  void AdoptConfigState(const ConfigState& s);

  cui::Terminal& term_;
  const base::Environment env_;
  base::Runner& runner_;
  base::UniqueFd wake_;  // readable while posted_ holds work
  std::deque<std::function<void()>> posted_;
  int background_ = 0;
  std::shared_ptr<VisitRun> visit_;  // the visit in progress; none while idle
  std::condition_variable_any background_done_;
  std::condition_variable_any answered_;  // posted work done
  bool closing_ = false;                  // the destructor runs: nothing more is asked

  // The terminal's owner and, while a prompt owns it, what the prompt row shows.
  TerminalOwner owner_ = TerminalOwner::kFrame;
  struct Prompt {
    std::string lead, prompt;
    bool echo = true;
    bool key = false;  // a one-key question, shown as the message
    cui::LineEditor* editor = nullptr;  // the line being typed
  };
  Prompt prompt_;
  // The lines entered at each promper (": ", "/", "? "), for recalling them; a line typed
  // without echo is kept nowhere.
  std::map<std::string, cui::LineHistory, std::less<>> recall_;
  bool prompt_row_ok_ = false;   // the terminal still shows the prompt row as last drawn
  bool message_waiting_ = false;  // a message was stored while the frame did not own the terminal
  bool redraw_due_ = false;       // a frame was asked for while a child had the terminal
  // The rows the terminal shows as the last frame wrote them, each with the attributes it starts
  // with; a frame writes only the rows that differ. A row written over since (the message row, a
  // prompt) is forgotten; the whole is not valid while unknown (before the first frame, after a
  // child, a stop or a resume).
  struct ShownFrame {
    bool valid = false;
    int height = 0, width = 0;
    frame::Rows rows;
  };
  ShownFrame shown_;
  // The frame being drawn, and the parts it is composed of that are rendered here.
  frame::Rows next_;
  // The bar rows as last rendered, and what they were rendered from: a key that scrolls changes
  // the body and at most the footer's figures.
  struct BarRows {
    std::string header, message, footer;
    int width = -1;
    std::string theme, title, url, message_text, percent;
    bool message_is_err = false;
    int position = 0;
  };
  BarRows bar_rows_;
  // Brings bar_rows_ up to date for the theme (look is its look).
  void RenderBars(std::string_view theme, const frame::Look& look);
  std::vector<std::string> panel_rows_;
  std::string update_;  // the bytes of the update being written
  // Gathers the parts of the frame from the record and composes them into into.
  void ComposeNext(frame::Rows& into);
  // Marks one row of shown_ as no longer known (something else was written over it).
  void ForgetShownRow(int row);
  std::thread::id main_thread_;
  std::string startup_notice_;
  ConfigSync config_sync_;  // what this copy last read from or wrote to the configuration file
  std::string unsynced_config_;  // the file last written without flushing it, until flushed
  // saveConfig, with the flushes to the disk as durability says.
  base::Status saveConfigAs(base::Durability durability);
  // One save at a time: the one running has the turn, others wait for it with mu released.
  bool saving_ = false;
  std::condition_variable_any save_turn_;
  // loadConfig's reading of the file into the options, bookmarks and pins.
  void readConfigFile();
};

// The process-wide record, set once at start-up.
extern client* skerrivane;

// Temporary files in the configuration and save directories carry this tag (base::CreateTemp);
// start-up removes those of copies no longer running.
inline constexpr std::string_view kTempTag = "skerrivane";

// The last "/"-separated piece of resource, trimmed of blanks and controls, or fallback when that
// leaves nothing, "." or ".."; controls left inside it become "_".
std::string SaveName(std::string_view resource, std::string_view fallback);
// The name a web download is saved under: what follows the last "/" of full, unless that "/" is
// its first or last character; then, or when nothing usable is left, "skerrivane.download".
std::string WebSaveName(std::string_view full);
