/*
 * Measures what the process holds and scans terminal output for control sequences outside a short
 * allowed list. Descriptor, thread and memory figures come from /proc/self. Leftovers takes a
 * baseline when constructed and compares against it in Check, while PeakResident samples memory on
 * a thread of its own until it is destroyed. ForeignControls walks the output once and returns a
 * printable description of each sequence it does not accept.
 */
#include "integration/probe.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "base/text.h"

namespace sktest {
namespace {

// Returns -1 when the directory cannot be opened. Names that start with a dot are skipped, which
// leaves out "." and "..".
int CountEntries(const char* dir) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - (std::string_view(dir) == "/proc/self/fd" ? 1 : 0);  // the DIR's own descriptor
}

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// An empty string passes, so a bare "\033[m" or "\033[H" counts as well formed. Private markers
// such as '>' or '?' fail.
bool IsDigits(std::string_view s, bool colon) {
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= '0' && c <= '9') || c == ';' || (colon && c == ':');
  });
}

}  // namespace

int OpenFds() { return CountEntries("/proc/self/fd"); }
int Threads() { return CountEntries("/proc/self/task"); }

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  // The second field of statm is the resident size in pages: 1000 pages of 4096 bytes give
  // 4096000.
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

Leftovers::Leftovers() {
  // ThreadSanitizer starts a thread of its own with the first thread the program makes.
  std::thread([] {}).join();
  fds_ = OpenFds();
  threads_ = Threads();
}

std::string Leftovers::Check() const {
  int fds = 0, threads = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    fds = OpenFds();
    threads = Threads();
    // Falling below the baseline is fine too. Only a count still above it after five seconds of
    // retries is reported, which gives threads that are finishing time to go.
    if (fds <= fds_ && threads <= threads_) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < give_up);
  return "descriptors " + std::to_string(fds_) + " -> " + std::to_string(fds) + ", threads " +
         std::to_string(threads_) + " -> " + std::to_string(threads);
}

PeakResident::PeakResident() : start_(ResidentBytes()), peak_(start_) {
  thread_ = std::thread([this] {
    while (!stop_) {
      const size_t now = ResidentBytes();
      if (now > peak_) peak_ = now;
      // A rise and fall that fits between two samples goes unseen.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

PeakResident::~PeakResident() {
  stop_ = true;
  thread_.join();
}

size_t PeakResident::Growth() const { return peak_ > start_ ? peak_ - start_ : 0; }

std::vector<std::string> ForeignControls(std::string_view out, bool colour) {
  std::vector<std::string> found;
  auto foreign = [&](size_t at, size_t len) {
    found.push_back("at " + std::to_string(at) + ": " + Hex(out.substr(at, std::min(len, size_t{24}))));
  };
  for (size_t pos = 0; pos < out.size();) {
    const unsigned char c = static_cast<unsigned char>(out[pos]);
    if (c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F)) {
      ++pos;
      continue;
    }
    if (c == 0x1B) {
      const std::string_view rest = out.substr(pos);
      if (rest.size() >= 2 && (rest[1] == '7' || rest[1] == '8')) {
        pos += 2;
        continue;
      }
      if (rest.size() >= 2 && rest[1] == '[') {
        size_t end = 2;
        // Bytes 0x20 to 0x3F are parameters and intermediates, and the next byte is the final one.
        // For "\033[2J" end stops at 3, params is "2", and pos moves on by 4. If the output ends
        // first, the sequence is reported as foreign.
        while (end < rest.size() && static_cast<unsigned char>(rest[end]) >= 0x20 &&
               static_cast<unsigned char>(rest[end]) < 0x40) {
          ++end;
        }
        if (end < rest.size()) {
          const std::string_view params = rest.substr(2, end - 2);
          const char final = rest[end];
          const bool ok = (final == 'm' && IsDigits(params, colour)) ||
                          (std::string_view("HABCDJK").find(final) != std::string_view::npos &&
                           IsDigits(params, false)) ||
                          ((final == 'h' || final == 'l') && params == "?25");
          if (ok) {
            pos += end + 1;
            continue;
          }
        }
        foreign(pos, end + 1);
        pos += std::min(end + 1, rest.size());
        continue;
      }
      foreign(pos, 2);
      // Only the ESC is skipped, so the bytes after it are judged on their own; a title sequence
      // ended by BEL therefore gives two entries.
      ++pos;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      foreign(pos, 1);
      ++pos;
      continue;
    }
    const size_t start = pos;
    const char32_t cp = base::DecodeUtf8(out, pos);
    // A replacement character that took one byte stands for a malformed byte, whereas a genuine
    // U+FFFD takes three and is accepted. U+0080 to U+009F are the 8-bit controls, such as CSI at
    // U+009B.
    if ((cp == base::kReplacement && pos - start == 1) || (cp >= 0x80 && cp <= 0x9F)) {
      foreign(start, pos - start);
    }
  }
  return found;
}

}  // namespace sktest
