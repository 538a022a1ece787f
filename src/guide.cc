/*
 * Plain comparisons and a copy of the built-in text, with no network use or shared state.
 */
#include "guide.h"

#include "base/text.h"
#include "defaults.h"
#include "user_guide.h"

bool IsGuideAddress(std::string_view host, std::string_view port) {
  // Only host is lowered, so kGuideHost must itself be lower case.
  return port == "70" && base::AsciiLower(host) == kGuideHost;
}

base::Result<std::string> GuideReply(std::string_view resource) {
  if (resource == kGuideSelector || resource.empty() || resource == "/") {
    return std::string(kUserGuide, kUserGuideSize);
  }
  return base::Error{"The built-in user guide has no item " + base::Quote(resource)};
}
