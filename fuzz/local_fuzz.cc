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
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "local/local.h"

using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string templ = "/tmp/sk-local-fuzz-XXXXXX";
    Require(mkdtemp(templ.data()) != nullptr, "no directory to list");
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
  Require(doc.has_value(), "the directory is not listed");

  // The header, the empty line, ../, one line per name, and the empty end.
  Require(fuzzcheck::Count(doc->text, '\n') == made.size() + 3,
          "a name is not on a line of its own");
  Require(fuzzcheck::FirstForeign(doc->text, "\n", [](std::string_view) { return size_t{0}; }) ==
              std::string_view::npos,
          "a control byte in the listing");
  std::sort(made.begin(), made.end());
  Require(doc->links.size() == made.size() + 1, "links are not ../ and one per name");
  for (size_t i = 0; i < made.size(); ++i) {
    Require(doc->links[i + 1] == dir + "/" + made[i],
            "a link is not its name's path, in byte order");
  }
  return 0;
}
