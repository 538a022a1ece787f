#pragma once
// File-system paths as text: joined and cleaned lexically, without asking the file system.
#include <string>
#include <string_view>

namespace base {

// path with runs of "/" made one, "." elements removed, each ".." removing the element before it
// (at the root it stays at the root; at the front of a relative path it is kept), and no
// trailing "/". An empty result is ".". Linear in the length of path.
std::string CleanPath(std::string_view path);

// dir and name joined with one "/" and cleaned. An empty dir leaves name alone (cleaned), so
// JoinPath("", "x") is "x", not "/x".
std::string JoinPath(std::string_view dir, std::string_view name);

// All of path but its last element, cleaned: "." when path holds no "/", "/" for "/x".
std::string DirName(std::string_view path);

// The last element of path after any trailing "/": "c" for "/a/b/c" and "/a/b/c/".
std::string_view BaseName(std::string_view path);

}  // namespace base
