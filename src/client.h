#pragma once
// The one application record: terminal size, options, message line, history, bookmarks, bars
// and pinned certificates, with everything the program does to them.
//
// Threads: the main loop, the size watcher, the signal watcher and background visits all use
// the record. `mu` guards every field and every byte written to the terminal. Entry points take
// it themselves; every other member expects it held, and releases it only around blocking work
// (network I/O and waiting for the user's keys), so a frame is never composed from a
// half-changed record and no two outputs interleave.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "bookmarks.h"
#include "cmdparse/parser.h"
#include "config_merge.h"
#include "cui/terminal.h"
#include "defaults.h"
#include "gemini/tofu.h"
#include "headbar.h"
#include "pages.h"
#include "url.h"

// Where a visit puts the page it makes: after the current one, or in its place (reload).
enum class VisitMode { kAdd, kReplaceCurrent };

class client {
 public:
  // The record on term with the given options; nothing is written to the terminal yet.
  client(cui::Terminal& term, OptionMap options);
  // Waits for background visits to finish.
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  int Height = 0;
  int Width = 0;
  OptionMap Options;
  std::string Message;  // tabs stored as "%09"
  bool MessageIsErr = false;
  Pages PageState;
  Bookmarks BookMarks = MakeBookmarks();
  Headbar TopBar;
  Footbar FootBar;
  gemini::TofuDigest Certs = gemini::MakeTofuDigest();

  std::timed_mutex mu;

  // ---- Entry points: called without mu held. ----

  // Reads one key and handles it; runs work posted by background visits first.
  void TakeControlInput();
  // First size query, "Loading..." and the first frame.
  void StartScreen();
  // One poll of the terminal size; re-wraps and redraws when it changed.
  void PollSize();
  // Suspend (SIGTSTP), resume (SIGCONT), or leave (SIGINT, SIGTERM, SIGHUP).
  void HandleSignal(int sig);
  // Visits url on the calling thread.
  void VisitNow(std::string_view url);
  // Visits url on a thread of its own and returns at once.
  void StartVisit(std::string url);
  // Blocks until no background visit is running (tests, shutdown).
  void WaitForBackground();
  // Start-up: loads the configuration file (may end the process with status 3 or 4).
  void LoadConfigNow();
  // A message to show once the start-up visit is done (an unreadable configuration file).
  const std::string& StartupNotice() const { return startup_notice_; }
  void SetStartupNotice(std::string notice) { startup_notice_ = std::move(notice); }

  // ---- Operations: mu must be held. ----

  // The whole screen in one write.
  void Draw();
  std::string ComposeFrame();
  void SetMessage(std::string_view msg, bool isError);
  void ClearMessage() { SetMessage("", false); }
  std::string RenderMessage() const;
  void DrawMessage();
  void ClearMessageLine();
  void SetPercentRead();
  void SetHeaderUrl();
  // Reads the size into Height and Width; ends the process with status 5 when it cannot.
  void GetSizeOnce();
  void Scroll(int amount);
  // Leaves through the terminal-restoring exit.
  [[noreturn]] void Exit(int code, std::string_view msg);

  // Visiting.
  void Visit(std::string_view url, VisitMode mode = VisitMode::kAdd);
  void handleGopher(const Url& u, VisitMode mode = VisitMode::kAdd);
  void handleGemini(const Url& u, VisitMode mode = VisitMode::kAdd);
  void handleFinger(const Url& u, VisitMode mode = VisitMode::kAdd);
  void handleWeb(const Url& u, VisitMode mode = VisitMode::kAdd);
  void handleTelnet(const Url& u, VisitMode mode = VisitMode::kAdd);
  void handleLocal(const Url& u, VisitMode mode = VisitMode::kAdd);
  // Wraps pg for the screen, puts it into the history and shows it.
  void ShowPage(Page pg, VisitMode mode);
  // The address context for MakeUrl from the current options.
  UrlContext AddressContext() const;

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
  void search(std::string_view query, std::string_view url, std::string_view question);

  // Saving files into savelocation.
  void saveFile(const Url& u, std::string_view name);
  void saveFileFromData(std::string_view d, std::string_view name);

  // The configuration file, written whole (through a temporary file and a rename).
  base::Status saveConfig();
  void loadConfig();
  std::string ConfigPath() const;

  // Asks for a line on the message row: lead is written first (the question), then prompt;
  // the reverse-video bar in the normal and colour themes. mu is released while the user types.
  // A failed read is shown as an error and gives nothing.
  std::optional<std::string> PromptLine(std::string_view lead, std::string_view prompt);
  // Runs f on the main loop's thread before its next key (for work that must read keys).
  void PostToMainLoop(std::function<void()> f);


 private:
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
  void HandleKey(char32_t key);
  void CommandLine();
  void FindPrompt();
  void RunPosted();
  bool OnBackgroundThread() const;
  void WriteFile(const std::string& path, std::string_view d);
  // The options, bookmarks and pins as the configuration file holds them, and back.
  ConfigState CurrentConfigState() const;
  void AdoptConfigState(const ConfigState& s);

  cui::Terminal& term_;
  base::UniqueFd wake_;  // readable while posted_ holds work
  std::deque<std::function<void()>> posted_;
  int background_ = 0;
  std::condition_variable_any background_done_;
  bool in_prompt_ = false;  // the terminal is in line mode for a prompt
  std::string startup_notice_;
  ConfigSync config_sync_;  // what this copy last read from or wrote to the configuration file
};

// The process-wide record, set once at start-up.
extern client* skerrivane;

// The first path under fpath built from fname at which nothing exists yet.
base::Result<std::string> findAvailableFileName(std::string_view fpath, std::string_view fname);
// The last "/"-separated piece of resource, trimmed of blanks and controls, or fallback; controls
// left inside it become "_".
std::string SaveName(std::string_view resource, std::string_view fallback);
