// Lexical path cleaning: the result is clean (cleaning it again changes nothing, no empty, "."
// or removable ".." element, no trailing "/"), and rooted exactly when the input is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = base::CleanPath(in);
  if (out.empty() || base::CleanPath(out) != out) __builtin_trap();
  if ((in.size() > 0 && in[0] == '/') != (out[0] == '/')) __builtin_trap();
  if (out.size() > 1 && out.back() == '/') __builtin_trap();
  // Every element between two slashes, the first and last included.
  const std::string padded = (out[0] == '/' ? "" : "/") + out + (out == "/" ? "" : "/");
  if (padded.find("//") != std::string::npos) __builtin_trap();
  if (out != "." && padded.find("/./") != std::string::npos) __builtin_trap();
  // ".." survives only at the front of a relative path.
  size_t pos = 0;
  if (out[0] != '/') {
    while (padded.compare(pos, 4, "/../") == 0) pos += 3;
  }
  if (padded.find("/../", pos) != std::string::npos) __builtin_trap();
  return 0;
}
