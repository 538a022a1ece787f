#include "base/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "base/path.h"

namespace base {
namespace {

std::string ProgramDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return DirName(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace

Result<void*> OpenPlugin(const PluginPlaces& places, const char* entry,
                         const std::function<bool(void* entry)>& accept) {
  const std::string paths[] = {JoinPath(ProgramDir(), places.installed), places.built};
  std::string why;
  for (const std::string& path : paths) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      if (why.empty()) why = ::dlerror();
      continue;
    }
    if (void* f = ::dlsym(h, entry); f != nullptr && accept(f)) return f;
    if (why.empty()) why = path + " belongs to another build";
    ::dlclose(h);
  }
  return Error{why};
}

}  // namespace base
