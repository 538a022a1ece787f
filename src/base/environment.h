#pragma once
// What the program takes from its surroundings, read once at start-up and passed down from
// there: nothing else asks the user database, the environment variables or the working directory.
#include <optional>
#include <string>

namespace base {

struct Environment {
  // The home directory for the default save location and configuration folder (ChooseHome).
  std::string home{};
  std::string xdg_config_home{};  // XDG_CONFIG_HOME; empty when unset
  // The user database's home directory alone, which "~" in a local path stands for; empty when
  // the look-up fails.
  std::string account_home{};
  std::optional<std::string> cwd{};  // empty when the working directory cannot be determined
  std::string display{};             // DISPLAY
  std::string wayland_display{};     // WAYLAND_DISPLAY
  std::string path{};                // PATH
};

Environment ReadEnvironment();

// The home directory from the user database's (account), $HOME's (variable) and the working
// directory: the first of account and variable that names a directory, so that a database entry
// whose home is missing does not hide a valid $HOME; else the first of them that is set at all;
// else the working directory; else "/".
std::string ChooseHome(const std::string& account, const std::string& variable,
                       const std::optional<std::string>& cwd);

}  // namespace base
