#pragma once
// Helpers of the local module, declared for its tests.
#include <sys/types.h>

#include <string>

namespace local {

// False only when the system says nothing exists at p; any other failure counts as existing.
bool pathExists(const std::string& p);
// The long-listing form of a file mode: type and special letters, or "-", then rwx three times.
std::string modeString(mode_t mode);

}  // namespace local
