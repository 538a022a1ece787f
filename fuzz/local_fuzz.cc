// Directory listings of odd names: the input, split at "/" and NUL (the bytes a name cannot hold),
// names up to 16 files in a fresh directory. The listing must show every name on its own line with
// no control byte but the line feeds, and link each one to its own path, in byte order.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "local/local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string templ = "/tmp/sk-local-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) __builtin_trap();
    return templ;
  }();
  std::set<std::string> names;
  std::string cur;
  for (size_t i = 0; i <= size && names.size() < 16; ++i) {
    if (i == size || data[i] == '/' || data[i] == '\0') {
      if (!cur.empty() && cur != "." && cur != ".." && cur.size() < 256) names.insert(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<std::string> made;
  for (const std::string& n : names) {
    const int fd = open((dir + "/" + n).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    if (fd >= 0) {
      close(fd);
      made.push_back(n);
    }
  }
  auto doc = local::Open(dir);
  for (const std::string& n : made) unlink((dir + "/" + n).c_str());
  if (!doc) __builtin_trap();

  // The header, the empty line, ../, one line per name, and the empty end.
  if (static_cast<size_t>(std::count(doc->text.begin(), doc->text.end(), '\n')) !=
      made.size() + 3) {
    __builtin_trap();
  }
  const std::string& t = doc->text;
  for (size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) __builtin_trap();
    // C1 controls in UTF-8: C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < t.size() && (static_cast<unsigned char>(t[i + 1]) & 0xe0) == 0x80) {
      __builtin_trap();
    }
  }
  std::sort(made.begin(), made.end());
  if (doc->links.size() != made.size() + 1) __builtin_trap();
  for (size_t i = 0; i < made.size(); ++i) {
    if (doc->links[i + 1] != dir + "/" + made[i]) __builtin_trap();
  }
  return 0;
}
