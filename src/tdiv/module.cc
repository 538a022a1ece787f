// The pictures module: Render and the image decoders, loaded by the program's first picture.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "tdiv/tdiv.h"

namespace {

bool renderInModule(std::string_view in, int width, std::vector<std::string>* out) noexcept {
  try {
    *out = tdiv::Render(in, width);
    return true;
  } catch (const std::bad_alloc&) {
    *out = std::vector<std::string>();
    return false;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) tdiv::RenderFunction skerrivane_pictures(
    const char* build) {
  return build != nullptr && std::string_view(build) == SK_MODULES_BUILD ? &renderInModule
                                                                         : nullptr;
}
