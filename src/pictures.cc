#include "pictures.h"

#include <new>
#include <type_traits>

#include "base/plugin.h"
#include "tdiv/tdiv.h"

std::vector<std::string> DrawPicture(std::string_view in, int width) {
  // Loaded once, by whichever thread draws first.
  static const auto render = base::OpenPluginFor<std::remove_pointer_t<tdiv::RenderFunction>>(
      {SK_PICTURES_INSTALLED, SK_PICTURES_BUILT, SK_BUILD_TREE}, tdiv::kModuleEntry,
      SK_MODULES_BUILD);
  if (!render) return tdiv::FallbackLines();
  std::vector<std::string> lines;
  // The module reports running out of memory as a value; here it fails like any allocation.
  if (!(*render)(in, width, &lines)) throw std::bad_alloc();
  return lines;
}
