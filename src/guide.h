#pragma once
// The user guide's own gopher host, served by the program from the copy of the guide built into
// it: the guide's address, its links to itself, bookmarks of it and reloads work with no network,
// and nothing is ever sent to that host.
#include <string>
#include <string_view>

#include "base/result.h"

// Whether host and port are the guide's (the host matched without regard to case, port 70).
bool IsGuideAddress(std::string_view host, std::string_view port);

// What the guide's host sends for a selector: the guide's gophermap for "/user-guide.map" and for
// the host's root; for any other selector an error that names it.
base::Result<std::string> GuideReply(std::string_view resource);
