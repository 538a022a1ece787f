#pragma once
// Finding a term in display lines: which lines show it, found by searching the text the lines are
// held in all at once rather than line by line, and the highlight drawn around it on the lines
// that are read (a screen's worth) instead of being written into every line.
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "lines.h"

// Where the occurrences of term lie in the visible text of line (colour sequences take no part
// and are never matched), as stored offsets: each a start and an end, left to right and not
// overlapping. Only whole characters match. Empty when term is not shown on the line.
std::vector<std::pair<size_t, size_t>> Occurrences(std::string_view line, std::string_view term);

// Appends to found the index of every line from first on that shows term (Occurrences is not
// empty), ascending. source is the text that the lines kept in it view, in order (as a wrap
// makes them). Lines past twice lines_per_part are searched in parts at once.
inline constexpr size_t kFindLinesPerPart = size_t{1} << 18;
void FindLines(const Lines& lines, std::string_view source, size_t first, std::string_view term,
               std::vector<int>& found, size_t lines_per_part = kFindLinesPerPart);

// What puts on and off around every occurrence of term in a line as it is read.
std::shared_ptr<const Lines::Marker> FoundMarker(std::string_view term, std::string_view on,
                                                 std::string_view off);
