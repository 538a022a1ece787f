#include "http/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "net/tcp.h"

namespace http {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f";

// Every argument handed to another program is an address; none may pass for an option.
base::Status CheckAddress(std::string_view url) {
  if (!url.empty() && url[0] == '-') {
    return base::Error{"Refusing the address " + base::Quote(url) + ", which begins with \"-\""};
  }
  return std::nullopt;
}

// The HTTP library is opened the first time a web address is fetched, not when the browser
// starts: it and the libraries it needs take longer to load and more memory than the rest of the
// program, and most sessions never visit the web.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  const char* (*multi_strerror)(CURLMcode);
};

template <class F>
bool Bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

// The library's entry points, or nullptr when it cannot be opened.
const Curl* Lib() {
  // A function-local static is initialised by one thread only, however many ask at once; the
  // library itself says it may be set up while other threads run.
  static const Curl* const lib = []() -> const Curl* {
    void* h = dlopen(SK_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    static Curl c;
    if (!Bind(h, "curl_global_init", c.global_init) || !Bind(h, "curl_easy_init", c.easy_init) ||
        !Bind(h, "curl_easy_setopt", c.easy_setopt) ||
        !Bind(h, "curl_easy_getinfo", c.easy_getinfo) ||
        !Bind(h, "curl_easy_cleanup", c.easy_cleanup) ||
        !Bind(h, "curl_easy_strerror", c.easy_strerror) ||
        !Bind(h, "curl_multi_init", c.multi_init) ||
        !Bind(h, "curl_multi_add_handle", c.multi_add_handle) ||
        !Bind(h, "curl_multi_remove_handle", c.multi_remove_handle) ||
        !Bind(h, "curl_multi_perform", c.multi_perform) ||
        !Bind(h, "curl_multi_poll", c.multi_poll) ||
        !Bind(h, "curl_multi_info_read", c.multi_info_read) ||
        !Bind(h, "curl_multi_cleanup", c.multi_cleanup) ||
        !Bind(h, "curl_multi_strerror", c.multi_strerror) ||
        c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return nullptr;
    }
    return &c;
  }();
  return lib;
}

struct CurlFree {
  void operator()(CURL* c) const { Lib()->easy_cleanup(c); }
};
using Handle = std::unique_ptr<CURL, CurlFree>;

// The body as it arrives, in the reply buffer the other protocols use: it grows by remapping
// rather than by doubling a string, and never past the bound.
struct Body {
  CURL* handle;
  size_t max;
  const std::function<void(size_t)>* progress;
  net::ReplyBuffer data{};
  bool sized = false;  // the announced length has been looked at
  bool too_big = false;
  base::Status failed{};
};

size_t Append(char* ptr, size_t size, size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  if (!body->sized) {
    // A length the server announces within the bound is taken in one piece; anything else
    // grows as it arrives.
    body->sized = true;
    curl_off_t length = -1;
    if (Lib()->easy_getinfo(body->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0 && static_cast<uint64_t>(length) <= body->max) {
      (void)body->data.Reserve(static_cast<size_t>(length));  // a hint: growing still works
    }
  }
  const size_t len = size * n;
  if (body->data.size() + len > body->max) {
    body->too_big = true;
    return 0;  // makes the transfer fail with CURLE_WRITE_ERROR
  }
  for (size_t done = 0; done < len;) {
    auto room = body->data.Room(body->max);
    if (!room) {
      body->failed = room.error();
      return 0;
    }
    const size_t k = std::min(room->size(), len - done);
    std::memcpy(room->data(), ptr + done, k);
    body->data.Grew(k);
    done += k;
  }
  if (body->progress && *body->progress && len > 0) (*body->progress)(body->data.size());
  return len;
}

// A handle for url with the settings every request shares: redirects followed up to a limit,
// http and https only (also where a redirect points), no signals (other threads run), bounded
// connecting and a floor on the transfer speed.
Handle NewHandle(std::string_view url, const Limits& limits, char* errbuf) {
  const Curl* lib = Lib();
  if (!lib) return nullptr;
  Handle c(lib->easy_init());
  if (!c) return c;
  const std::string u(url);
  lib->easy_setopt(c.get(), CURLOPT_URL, u.c_str());
  lib->easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  lib->easy_setopt(c.get(), CURLOPT_MAXREDIRS, limits.max_redirects);
  lib->easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits.transfer.connect.count()));
  // The read floor in the library's terms: bytes a second, kept up for whole seconds.
  const net::ReadLimits& read = limits.transfer.read;
  const long seconds = std::max<long>(1, static_cast<long>((read.window.count() + 999) / 1000));
  const long rate = static_cast<long>((read.window_floor + seconds - 1) / seconds);
  lib->easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, rate);
  lib->easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, seconds);
  lib->easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
  errbuf[0] = '\0';
  return c;
}

base::Error CurlError(CURLcode rc, const char* errbuf) {
  return base::Error{errbuf[0] ? errbuf : Lib()->easy_strerror(rc)};
}

// When the system gave a stop no descriptor, a transfer looks at it this often (milliseconds).
constexpr int kStopCheck = 20;

// One request, run on a multi handle of its own rather than by easy_perform, so that its waits
// watch the stop's descriptor beside the library's sockets: a stop then ends the transfer at
// once, and letting go of the handles closes its connection.
class Transfer {
 public:
  explicit Transfer(CURL* easy) : lib_(*Lib()), multi_(lib_.multi_init()), easy_(easy) {
    added_ = multi_ != nullptr && lib_.multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Transfer() {
    if (added_) lib_.multi_remove_handle(multi_, easy_);  // before either handle is freed
    if (multi_ != nullptr) lib_.multi_cleanup(multi_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The request's result once it has ended; fails with kStoppedText as soon as stop (when set) is
  // requested, or when the library cannot run it.
  base::Result<CURLcode> Run(const net::Stop* stop) {
    if (!added_) return base::Error{"Cannot start a web request"};
    curl_waitfd extra{stop != nullptr ? stop->fd() : -1, CURL_WAIT_POLLIN, 0};
    const unsigned watched = extra.fd >= 0 ? 1 : 0;
    const int timeout = stop != nullptr && watched == 0 ? kStopCheck : 1000;
    for (;;) {
      if (stop != nullptr && stop->Requested()) return base::Error{std::string(net::kStoppedText)};
      int running = 0;
      CURLMcode mc = lib_.multi_perform(multi_, &running);
      if (mc == CURLM_OK && running == 0) break;
      if (mc == CURLM_OK) {
        mc = lib_.multi_poll(multi_, watched ? &extra : nullptr, watched, timeout, nullptr);
      }
      if (mc != CURLM_OK) return base::Error{lib_.multi_strerror(mc)};
    }
    int left = 0;
    while (CURLMsg* msg = lib_.multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) return msg->data.result;
    }
    return base::Error{"Cannot start a web request"};
  }

 private:
  const Curl& lib_;
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
};

}  // namespace

Page parseLinks(std::string_view c) {
  constexpr std::string_view kWord = "References";
  const size_t at = c.rfind(kWord);
  if (at == std::string_view::npos || at == 0) return Page{std::string(c), {}};
  Page page{std::string(c.substr(0, at)), {}};
  // The word and the one character after it, normally its line feed.
  const size_t from = std::min(c.size(), at + kWord.size() + 1);
  std::string_view list = base::Trim(c.substr(from), kBlanks);
  while (!list.empty()) {
    const size_t nl = list.find('\n');
    const std::string_view line = list.substr(0, nl);
    if (const size_t dot = line.find('.'); dot != std::string_view::npos) {
      page.Links.emplace_back(base::Trim(line.substr(dot + 1), kBlanks));
    }
    if (nl == std::string_view::npos) break;
    list.remove_prefix(nl + 1);
  }
  return page;
}

Page parseW3mLinks(std::string_view c) {
  // w3m heads its list with "References:" on a line of its own and writes each address as
  // "[n] address"; a page without links has no list.
  constexpr std::string_view kHeading = "\nReferences:\n";
  const size_t at = c.rfind(kHeading);
  if (at == std::string_view::npos) return Page{std::string(c), {}};
  Page page{std::string(c.substr(0, at + 1)), {}};
  std::string_view list = c.substr(at + kHeading.size());
  while (!list.empty()) {
    const size_t nl = list.find('\n');
    const std::string_view line = base::Trim(list.substr(0, nl), kBlanks);
    const size_t close = line.find(']');
    if (!line.empty() && line[0] == '[' && close != std::string_view::npos && close > 1 &&
        line.substr(1, close - 1).find_first_not_of("0123456789") == std::string_view::npos) {
      page.Links.emplace_back(base::Trim(line.substr(close + 1), kBlanks));
    }
    if (nl == std::string_view::npos) break;
    list.remove_prefix(nl + 1);
  }
  return page;
}

base::Result<Page> Visit(base::Runner& runner, std::string_view webmode, std::string_view url,
                         int width, const Limits& limits) {
  std::string flag;
  if (webmode == "w3m") {
    flag = "-cols";
  } else if (webmode == "lynx") {
    flag = "-width";
  } else if (webmode == "elinks") {
    flag = "-dump-width";
  } else {
    return base::Error{"Invalid webmode setting"};
  }
  if (base::Status err = CheckAddress(url)) return *err;
  base::Argv argv{std::string(webmode), "-dump", flag, std::to_string(std::min(width, 80))};
  // A plain w3m dump numbers no links and lists no references; this option makes it do both.
  if (webmode == "w3m") argv.insert(argv.end(), {"-o", "display_link_number=1"});
  argv.emplace_back(url);
  base::OutputLimits dump = limits.dump;
  const net::Stop* stop = limits.transfer.read.stop;
  if (stop != nullptr) dump.stop_fd = stop->fd();
  auto out = runner.Output(argv, dump);
  if (!out) {
    if (stop != nullptr && stop->Requested()) return base::Error{std::string(net::kStoppedText)};
    return out.error();
  }
  return webmode == "w3m" ? parseW3mLinks(*out) : parseLinks(*out);
}

base::Result<bool> IsTextFile(std::string_view url, const Limits& limits) {
  char errbuf[CURL_ERROR_SIZE];
  Handle c = NewHandle(url, limits, errbuf);
  if (!c) return false;
  const Curl& lib = *Lib();
  lib.easy_setopt(c.get(), CURLOPT_NOBODY, 1L);
  lib.easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.head_total.count()));
  Transfer transfer(c.get());
  auto rc = transfer.Run(limits.transfer.read.stop);
  if (!rc) {
    if (rc.error().message == net::kStoppedText) return rc.error();
    return false;
  }
  if (*rc != CURLE_OK) return false;
  char* type = nullptr;
  lib.easy_getinfo(c.get(), CURLINFO_CONTENT_TYPE, &type);
  const std::string_view t = type ? type : "";
  return t.empty() || t.find("text") != std::string_view::npos;
}

base::Result<std::string> Fetch(std::string_view url, const Limits& limits) {
  char errbuf[CURL_ERROR_SIZE];
  Handle c = NewHandle(url, limits, errbuf);
  if (!c) {
    return base::Error{Lib() ? "Cannot start a web request"
                             : "Cannot start a web request: the HTTP library (libcurl) is missing"};
  }
  const Curl& lib = *Lib();
  const net::ReadLimits& read = limits.transfer.read;
  Body body{c.get(), read.max_bytes, &read.progress};
  lib.easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Append);
  lib.easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
  Transfer transfer(c.get());
  auto ran = transfer.Run(read.stop);
  if (!ran) return ran.error();
  const CURLcode rc = *ran;
  if (body.too_big) return base::Error{"The reply is larger than " + base::SizeText(read.max_bytes)};
  if (body.failed) return *body.failed;
  if (rc != CURLE_OK) return CurlError(rc, errbuf);
  return body.data.Take();
}

base::Result<std::string> OpenInBrowser(base::Runner& runner, const base::Environment& env,
                                        std::string_view url) {
  const bool display = !env.display.empty() || !env.wayland_display.empty() ||
                       base::FindOnPath("Xorg", env.path);
  if (!display) return base::Error{"No gui is available, check 'webmode' setting"};
  if (base::Status err = CheckAddress(url)) return *err;
  if (base::Status err = runner.Detached({"xdg-open", std::string(url)})) return *err;
  return std::string("Opened in system default web browser");
}

}  // namespace http
