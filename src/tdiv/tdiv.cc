#include "tdiv/tdiv.h"

namespace tdiv {

// No decoder is built in yet, so every picture gets the fallback lines.
std::vector<std::string> Render(std::string_view /*in*/, int /*width*/) {
  return {"Unable to render image.", "Please download using:", "", "   :w ."};
}

}  // namespace tdiv
