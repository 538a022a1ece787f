// The pictures module: Render and the image decoders, loaded by the program's first picture.
#include <string_view>

#include "tdiv/tdiv.h"

extern "C" __attribute__((visibility("default"))) tdiv::RenderFunction skerrivane_pictures(
    const char* build) {
  return build != nullptr && std::string_view(build) == SK_MODULES_BUILD ? &tdiv::Render : nullptr;
}
