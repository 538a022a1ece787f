// Start-up: the command line, the terminal, the record, the watchers, the first visit, and then
// one key at a time for as long as the process lives.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "base/memory.h"
#include "client.h"
#include "cmdline.h"
#include "cui/cui.h"
#include "defaults.h"
#include "guide.h"
#include "net/tcp.h"
#include "url.h"

namespace {

// Signals taken by the signal watcher. They are blocked on every thread, so only its sigwait
// sees them; SIGWINCH only wakes the size watcher early.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTSTP, SIGCONT, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&set, s);
  return set;
}

std::mutex g_size_mu;
std::condition_variable g_size_cv;
bool g_size_poke = false;

void WriteStderr(const char* s) {
  ssize_t ignored = ::write(STDERR_FILENO, s, __builtin_strlen(s));
  (void)ignored;
}

// A crash must not leave the user's terminal in character mode on the alternate screen.
void OnFatalSignal(int sig) {
  cui::EmergencyRestore();
  WriteStderr("skerrivane: fatal signal, terminal restored\n");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnTerminate() {
  cui::EmergencyRestore();
  WriteStderr("skerrivane: unexpected failure: ");
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
    WriteStderr("terminate called");
  } catch (const std::exception& e) {
    WriteStderr(e.what());
  } catch (...) {
    WriteStderr("unknown exception");
  }
  WriteStderr("\n");
  std::_Exit(70);
}

void InstallGuards() {
  std::set_terminate(OnTerminate);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(s, &sa, nullptr);
}

void WatchSignals(client& c) {
  const sigset_t set = WatchedSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGWINCH) {
      std::scoped_lock lock(g_size_mu);
      g_size_poke = true;
      g_size_cv.notify_one();
      continue;
    }
    c.HandleSignal(sig);
  }
}

void WatchSize(client& c) {
  for (;;) {
    c.PollSize();
    std::unique_lock lock(g_size_mu);
    g_size_cv.wait_for(lock, std::chrono::milliseconds(500), [] { return g_size_poke; });
    g_size_poke = false;
  }
}

// A gopher, finger or gemini server may take a while to take up a connection (one started from
// inetd runs a process for each): the address the program starts with is connected to while the
// rest of start-up runs. Nothing is sent before the visit, and a visit elsewhere drops it.
void ConnectAhead(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return;
  const std::string_view text = addresses.front();
  if (!text.starts_with("gopher://") && !text.starts_with("finger://") &&
      !text.starts_with("gemini://")) {
    return;
  }
  // The guide's own address is served without a network.
  if (auto u = MakeUrl(text, UrlContext{});
      u && !(u->Scheme == "gopher" && IsGuideAddress(u->Host, u->Port))) {
    net::DialAhead(u->Host, u->Port);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything large is allocated, so that the memory of every page is given back.
  base::KeepLargeBlocksMapped();
  const CommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.stop) {
    std::fputs(cl.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(cl.err.c_str(), stderr);
    return cl.status;
  }
  // A peer that closes a connection mid-write must not kill the browser, nor a file-size limit
  // a save: the write fails with EPIPE or EFBIG instead, and the failure is reported.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  if (!cui::StdinIsTerminal()) {
    std::fputs("skerrivane: standard input is not a terminal\n", stderr);
    return 1;
  }
  ConnectAhead(cl.rest);
  const sigset_t watched = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  InstallGuards();

  static cui::RealTerminal term;
  if (auto err = cui::InitTerm(term)) {
    std::fprintf(stderr, "skerrivane: cannot set up the terminal: %s\n", err->message.c_str());
    return 1;
  }
  if (cl.title) term.Write("\033[22;0t\033]0;Skerrivane\a");

  const base::Environment env = base::ReadEnvironment();
  static client c(term, MakeDefaultOptions(env), env);
  skerrivane = &c;
  // Before the configuration is read, so that a start-up that blocks can still be interrupted.
  // The watcher first readies address parsing while this thread reads the configuration.
  std::thread([] {
    PrepareAddresses();
    WatchSignals(c);
  }).detach();
  c.LoadConfigNow();
  {
    std::scoped_lock lock(c.mu);
    if (!c.Option("tlscertificate").empty() && !c.Option("tlskey").empty()) {
      c.LoadClientCertificate();
    }
  }

  c.StartScreen();
  std::thread(WatchSize, std::ref(c)).detach();

  {
    // The start address loads while the keys are already read, like every other visit; a
    // notice about the configuration file follows it, unless another visit has taken over.
    std::scoped_lock lock(c.mu);
    std::string start = cl.rest.empty() ? std::string(c.Option("homeurl")) : cl.rest.front();
    c.StartVisitWork([start = std::move(start)](const VisitTarget& t) {
      c.Visit(start, t);
      if (!c.Superseded(t) && !c.StartupNotice().empty()) c.Fail(c.StartupNotice());
    });
  }
  c.SyncFreshConfig();
  for (;;) c.TakeControlInput();
}
