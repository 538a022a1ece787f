#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "client.h"
#include "gopher/gopher.h"
#include "protocol.h"

namespace {

// Downloads are held whole before writing; this keeps a hostile server from filling memory.
constexpr size_t kMaxDownload = 256u << 20;

bool Exists(const std::string& path, int* err) {
  struct stat st;
  // lstat: a dangling symbolic link is something that exists, and is never written through.
  if (::lstat(path.c_str(), &st) == 0) return true;
  *err = errno;
  return false;
}

}  // namespace

base::Result<std::string> findAvailableFileName(std::string_view fpath, std::string_view fname) {
  const std::string first = base::JoinPath(fpath, fname);
  int err = 0;
  if (!Exists(first, &err)) return first;
  for (long n = 1;; ++n) {
    const std::string candidate =
        base::JoinPath(fpath, std::string(fname) + "." + std::to_string(n));
    if (!Exists(candidate, &err)) {
      if (err == ENOENT || err == ENOTDIR) return candidate;
      return base::Error{std::strerror(err)};
    }
  }
}

std::string SaveName(std::string_view resource, std::string_view fallback) {
  const size_t slash = resource.rfind('/');
  std::string_view last = slash == std::string_view::npos ? resource : resource.substr(slash + 1);
  last = base::Trim(last, " \t\r\n\a\f\v");
  return last.empty() ? std::string(fallback) : std::string(last);
}

void client::saveFile(const Url& u, std::string_view name) {
  SetMessage("Saving " + std::string(name) + " ...", false);
  DrawMessage();
  switch (ProtocolOf(u.Scheme)) {
    case Protocol::kGopher:
      break;
    case Protocol::kGemini:
    case Protocol::kWeb:
    case Protocol::kFinger:
    case Protocol::kTelnet:
    case Protocol::kLocal:
    case Protocol::kUnsupported:
      SetMessage("Saving files over " + u.Scheme + " is not supported", true);
      DrawMessage();
      return;
  }
  gopher::Limits limits;
  limits.max_bytes = kMaxDownload;
  auto data = Unlocked([&] { return gopher::Retrieve(u.Host, u.Port, u.Resource, limits); });
  if (!data) {
    SetMessage(data.error().message, true);
    DrawMessage();
    return;
  }
  WriteFile(std::string(name), *data);
}

void client::saveFileFromData(std::string_view d, std::string_view name) {
  SetMessage("Saving " + std::string(name) + " ...", false);
  DrawMessage();
  WriteFile(std::string(name), d);
}

void client::WriteFile(const std::string& name, std::string_view d) {
  // Created exclusively: an existing file is never overwritten and a link is never followed.
  auto file = base::CreateFree(Options["savelocation"], name);
  base::Status err = file ? base::WriteAndClose(*file, d) : file.error();
  if (err) {
    SetMessage("Error writing file: " + err->message, true);
  } else {
    SetMessage("File saved to: " + file->path, false);
  }
  DrawMessage();
}
