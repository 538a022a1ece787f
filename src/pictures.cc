#include "pictures.h"

#include "base/plugin.h"
#include "tdiv/tdiv.h"

namespace {

// Loaded once, by whichever thread draws first; null when it cannot be.
tdiv::RenderFunction Renderer() {
  static const tdiv::RenderFunction render = [] {
    tdiv::RenderFunction taken = nullptr;
    (void)base::OpenPlugin({SK_PICTURES_INSTALLED, SK_PICTURES_BUILT, SK_BUILD_TREE},
                           tdiv::kModuleEntry, [&taken](void* f) {
                             taken = reinterpret_cast<tdiv::ModuleEntry>(f)(SK_MODULES_BUILD);
                             return taken != nullptr;
                           });
    return taken;
  }();
  return render;
}

}  // namespace

std::vector<std::string> DrawPicture(std::string_view in, int width) {
  const tdiv::RenderFunction render = Renderer();
  return render ? render(in, width) : tdiv::FallbackLines();
}
