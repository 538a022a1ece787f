/*
 * Builds the starting option map and checks or normalises values against one table. validateOpt
 * and lowerCaseOpt share that table, so a row added there both limits an option's values and has
 * them lowered. An option without a row takes any value and keeps its letter case.
 */
#include "defaults.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace {

struct Allowed {
  // The views point at string literals, which last as long as the program.
  std::string_view option;
  std::vector<std::string_view> values;
};

const std::array<Allowed, 4>& AllowedValues() {
  static const std::array<Allowed, 4> kAllowed = {{
      {"webmode", {"none", "gui", "lynx", "w3m", "elinks"}},
      {"theme", {"normal", "inverse", "color"}},
      {"defaultscheme", {"gopher", "gemini", "http", "https"}},
      {"showimages", {"true", "false"}},
  }};
  return kAllowed;
}

}  // namespace

std::string HelpLocation() {
  return "gopher://" + std::string(kGuideHost) + ":70/1" + std::string(kGuideSelector);
}

std::string xdgConfigPath(const Environment& env) {
  // An empty value counts as unset: home "/home/u" then gives "/home/u/.config".
  if (!env.xdg_config_home.empty()) return env.xdg_config_home;
  return env.home + "/.config";
}

std::string homePath(const Environment& env) { return env.home; }

OptionMap MakeDefaultOptions(const Environment& env) {
  return {
      {"defaultscheme", "gopher"},
      {"homeurl", HelpLocation()},
      {"searchengine", "gopher://" + std::string(kSearchHost) + ":70/7/v2/vs"},
      {"showimages", "true"},
      {"telnetcommand", "telnet"},
      {"theme", "normal"},
      {"tlscertificate", ""},
      {"tlskey", ""},
      {"webmode", "none"},
      {"configlocation", xdgConfigPath(env)},
      {"savelocation", homePath(env)},
  };
}

bool validateOpt(std::string_view opt, std::string_view val) {
  const std::string o = base::AsciiLower(opt);
  const std::string v = base::AsciiLower(val);
  for (const Allowed& a : AllowedValues()) {
    if (a.option != o) continue;
    for (std::string_view allowed : a.values)
      if (allowed == v) return true;
    // Option names are unique in the table, so no later row could match: "theme" with "Blue" ends
    // here, while "Color" passed above.
    return false;
  }
  return true;
}

std::string lowerCaseOpt(std::string_view opt, std::string_view val) {
  for (const Allowed& a : AllowedValues())
    if (a.option == opt) return base::AsciiLower(val);
  return std::string(val);
}
