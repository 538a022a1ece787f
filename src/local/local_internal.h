#pragma once
// Helpers of the local module, declared for its tests.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace local {

// False only when the system says nothing exists at p; any other failure counts as existing.
bool pathExists(const std::string& p);
// The long-listing form of a file mode: type and special letters, or "-", then rwx three times.
std::string modeString(mode_t mode);
// The absolute path dir and name joined, cleaned lexically.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace local
