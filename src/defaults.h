#pragma once
// The eleven options with their defaults, and the two rules for values typed by the user.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/environment.h"

using OptionMap = std::map<std::string, std::string, std::less<>>;

// The value of option name, or absent when the map has no such option; reading never adds one.
inline std::string_view OptionValue(const OptionMap& options, std::string_view name,
                                    std::string_view absent = "") {
  const auto it = options.find(name);
  return it == options.end() ? absent : std::string_view(it->second);
}

// The gopher host that serves this program's user guide, and the search service.
inline constexpr std::string_view kGuideHost = "gopher.skerrivane.net";
inline constexpr std::string_view kSearchHost = "search.skerrivane.net";
inline constexpr std::string_view kGuideSelector = "/user-guide.map";
// The user guide: a gopher menu on port 70.
std::string HelpLocation();

// The defaults take the home directory and XDG_CONFIG_HOME from the environment read at start-up.
using Environment = base::Environment;

std::string xdgConfigPath(const Environment& env);
std::string homePath(const Environment& env);

OptionMap MakeDefaultOptions(const Environment& env);

// Whether val is allowed for opt; letter case never makes a value invalid.
bool validateOpt(std::string_view opt, std::string_view val);
// The form in which SET stores a value: lower case for the four options with fixed values.
std::string lowerCaseOpt(std::string_view opt, std::string_view val);
