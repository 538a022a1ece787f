#pragma once
// Pictures for image pages, drawn by the pictures module, which the first of them loads.
#include <string>
#include <string_view>
#include <vector>

// The braille lines of the picture in, width dots across; the fallback lines when it cannot be
// decoded or the module cannot be loaded. Throws std::bad_alloc when memory runs out.
std::vector<std::string> DrawPicture(std::string_view in, int width);
