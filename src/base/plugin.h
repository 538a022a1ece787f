#pragma once
// Parts of the program built as modules of their own, loaded by their first use, so that the
// libraries behind them cost nothing to the sessions that never need them.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Where a module may be: installed, relative to the running program's directory; built, as it
// stands, where the build tree made it. The built one is only for programs that run from inside
// that build tree (its folder build_tree): an installed copy of the program never loads code
// from a build folder, which others may be able to write.
struct PluginPlaces {
  std::string installed;
  std::string built;
  std::string build_tree;
};

// Opens the module at the first place that holds one whose function named entry accept takes
// (accept checks that it belongs to this build), and returns that function. A module is never
// closed once taken. Fails with the reason the first place gave.
Result<void*> OpenPlugin(const PluginPlaces& places, const char* entry,
                         const std::function<bool(void* entry)>& accept);

// What the module's function named entry, of type T* (const char* build), hands out for build:
// the first module that answers with something rather than null (one of another build) is taken.
template <class T>
Result<T*> OpenPluginFor(const PluginPlaces& places, const char* entry, const char* build) {
  T* taken = nullptr;
  auto found = OpenPlugin(places, entry, [&taken, build](void* f) {
    taken = reinterpret_cast<T* (*)(const char*)>(f)(build);
    return taken != nullptr;
  });
  if (!found) return found.error();
  return taken;
}

}  // namespace base
