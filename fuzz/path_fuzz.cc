// Lexical path cleaning: the result is clean (cleaning it again changes nothing, no empty, "."
// or removable ".." element, no trailing "/"), and rooted exactly when the input is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/path.h"
#include "fuzz_check.h"

using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = base::CleanPath(in);
  Require(!out.empty() && base::CleanPath(out) == out, "the result is empty or not clean");
  Require((in.size() > 0 && in[0] == '/') == (out[0] == '/'), "rooted unlike the input");
  Require(out.size() <= 1 || out.back() != '/', "a trailing slash");
  // Every element between two slashes, the first and last included.
  const std::string padded = (out[0] == '/' ? "" : "/") + out + (out == "/" ? "" : "/");
  Require(padded.find("//") == std::string::npos, "an empty element");
  Require(out == "." || padded.find("/./") == std::string::npos, "a \".\" element");
  // ".." survives only at the front of a relative path.
  size_t pos = 0;
  if (out[0] != '/') {
    while (padded.compare(pos, 4, "/../") == 0) pos += 3;
  }
  Require(padded.find("/../", pos) == std::string::npos, "a removable \"..\" element");
  return 0;
}
