/*
 * Handles paths purely as text, without asking the file system, so symbolic links are not
 * resolved. JoinPath and DirName pass their results through CleanPath, while BaseName returns a
 * view into its argument.
 */
#include "base/path.h"

namespace base {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::string out;
  out.reserve(path.size() + 1);
  if (rooted) out += '/';
  // out[0, floor) is never taken back: the root, or leading ".." elements of a relative path.
  size_t floor = out.size();
  for (size_t i = 0; i < path.size();) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        // Back to the "/" before the last element; every byte is dropped at most once.
        size_t cut = out.rfind('/');
        // In "/a/.." the slash found is the root itself, below floor, so the cut stops at floor
        // and leaves "/".
        out.resize(cut == std::string::npos || cut < floor ? floor : cut);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Raising floor protects this ".." from the next one: "a/../../c" goes through "a", "" and
        // ".." to "../c".
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out != "/") out += '/';
    out += element;
  }
  return out.empty() ? std::string(".") : out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return CleanPath(name);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).append("/").append(name);
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" gives "/" rather than an empty path, which would clean to ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

}  // namespace base
