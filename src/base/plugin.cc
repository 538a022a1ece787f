/*
 * Finds a module by trying the installed place first, then the built one if the running program
 * lies in the build tree. The first module whose entry is accepted stays open, and only the first
 * failure is reported.
 */
#include "base/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "base/path.h"

namespace base {
namespace {

std::string ProgramDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating null, so the text is bounded by n.
  if (n <= 0) return "";
  return DirName(std::string_view(buf, static_cast<size_t>(n)));
}

// Whether dir is tree or lies below it, both taken with their links resolved.
bool Within(const std::string& dir, const std::string& tree) {
  char real[PATH_MAX];
  if (tree.empty() || ::realpath(tree.c_str(), real) == nullptr) return false;
  const std::string_view root(real);
  // The character after root must be "/", so "/build-other" is not inside "/build".
  return dir == root || (dir.size() > root.size() && dir.starts_with(root) &&
                         (root == "/" || dir[root.size()] == '/'));
}

}  // namespace

Result<void*> OpenPlugin(const PluginPlaces& places, const char* entry,
                         const std::function<bool(void* entry)>& accept) {
  const std::string program = ProgramDir();
  std::vector<std::string> paths = {JoinPath(program, places.installed)};
  if (Within(program, places.build_tree)) paths.push_back(places.built);
  std::string why;
  for (const std::string& path : paths) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      if (why.empty()) why = ::dlerror();
      continue;
    }
    // The handle stays open because the returned function lives in the module.
    if (void* f = ::dlsym(h, entry); f != nullptr && accept(f)) return f;
    if (why.empty()) why = path + " belongs to another build";
    ::dlclose(h);
  }
  return Error{why};
}

}  // namespace base
