/*
 * Sorts schemes by exact, case-sensitive comparison, so an empty or upper-case one ends as
 * kUnsupported, and words the refusal that callers put on the message row.
 */
#include "protocol.h"

#include "base/text.h"

Protocol ProtocolOf(std::string_view scheme) {
  if (scheme == "gopher") return Protocol::kGopher;
  if (scheme == "gemini") return Protocol::kGemini;
  if (scheme == "finger") return Protocol::kFinger;
  if (scheme == "http" || scheme == "https") return Protocol::kWeb;
  if (scheme == "telnet") return Protocol::kTelnet;
  if (scheme == "local") return Protocol::kLocal;
  return Protocol::kUnsupported;
}

std::string UnsupportedProtocol(std::string_view scheme) {
  return base::Quote(scheme) + " is not a supported protocol";
}
