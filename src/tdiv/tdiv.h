#pragma once
// Pictures as braille dots.
#include <string>
#include <string_view>
#include <vector>

namespace tdiv {

// The picture's lines at width dots, or the four fallback lines when the bytes cannot be
// decoded.
std::vector<std::string> Render(std::string_view in, int width);

}  // namespace tdiv
