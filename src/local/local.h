#pragma once
// Browsing the local file system: a directory becomes a numbered listing, a file its bytes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace local {

struct Document {
  std::string text;
  std::vector<std::string> links;  // absolute paths; empty for a file
};

// The listing of the directory at the absolute path address, or the bytes of the file there.
// Fails with "Invalid system path: %s" when nothing is there, with "The file is larger than
// 64 MiB" (max_bytes) for a file that would not fit, else with the system's error text.
base::Result<Document> Open(std::string_view address, size_t max_bytes = 64u << 20);
// Open, with the bytes of a file handed to take a piece at a time as they are read (see
// base::ReadFile) rather than kept: the document then has no text. A directory's listing is
// returned whole as Open returns it.
base::Result<Document> Open(std::string_view address, size_t max_bytes,
                            const std::function<base::Status(std::string_view piece)>& take);

}  // namespace local
