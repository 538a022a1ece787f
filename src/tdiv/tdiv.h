#pragma once
// Pictures as braille dots.
#include <string>
#include <string_view>
#include <vector>

namespace tdiv {

// The picture's lines at width dots, or the four fallback lines when the bytes cannot be
// decoded.
std::vector<std::string> Render(std::string_view in, int width);

// What stands in for a picture that cannot be drawn.
inline std::vector<std::string> FallbackLines() {
  return {"Unable to render image.", "Please download using:", "", "   :w ."};
}

// The module that holds Render, with the image decoders behind it, exports one function by this
// name: a RenderFunction when build names the build the module came from, otherwise null. No
// exception leaves the module: a RenderFunction puts the lines of Render(in, width) into *out
// and answers true, or answers false when there was not memory enough to draw them.
inline constexpr char kModuleEntry[] = "skerrivane_pictures";
using RenderFunction = bool (*)(std::string_view in, int width,
                                std::vector<std::string>* out) noexcept;

}  // namespace tdiv
