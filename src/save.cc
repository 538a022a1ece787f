#include <unistd.h>

#include <string>
#include <string_view>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "client.h"
#include "gemini/gemini.h"
#include "gopher/gopher.h"
#include "guide.h"
#include "http/http.h"
#include "protocol.h"

namespace {

// Control characters in a name would reach listings and terminals; each becomes "_".
std::string WithoutControls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    const char32_t c = base::DecodeUtf8(name, pos);
    const bool invalid = c == base::kReplacement && pos - start == 1;
    if (!invalid && base::IsControl(c)) {
      out += '_';
    } else {
      out.append(name.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

std::string SaveName(std::string_view resource, std::string_view fallback) {
  const size_t slash = resource.rfind('/');
  std::string_view last = slash == std::string_view::npos ? resource : resource.substr(slash + 1);
  last = base::Trim(last, " \t\r\n\a\f\v");
  // "." and ".." would name the save directory or its parent, and then a hidden "..1" or "...1".
  if (last.empty() || last == "." || last == "..") return std::string(fallback);
  return WithoutControls(last);
}

void client::StartSave(Url u, std::string name) {
  StartVisitWork([this, u = std::move(u), name = std::move(name)](const VisitTarget& t) {
    saveFile(u, name, t);
  });
}

void client::saveFile(const Url& u, std::string_view name, const VisitTarget& target) {
  Say("Saving " + std::string(name) + " ...");
  base::Result<std::string> data = base::Error{""};
  switch (ProtocolOf(u.Scheme)) {
    case Protocol::kGopher: {
      net::Limits limits = ReplyLimits(true, target);
      limits.read.progress = TransferProgress(target);
      if (IsGuideAddress(u.Host, u.Port)) data = GuideReply(u.Resource);
      else data = Unlocked([&] { return gopher::Retrieve(u.Host, u.Port, u.Resource, limits); });
      break;
    }
    case Protocol::kGemini: {
      gemini::Request req = GeminiRequest(nullptr, target);
      req.limits = ReplyLimits(true, target);
      req.limits.read.progress = TransferProgress(target);
      data = Unlocked([&] { return gemini::Fetch(u.Host, u.Port, u.Resource, req); });
      break;
    }
    case Protocol::kWeb: {
      http::Limits limits;  // its own connection bound; the read bounds of every visit
      limits.transfer.read = ReplyLimits(true, target).read;
      limits.transfer.read.progress = TransferProgress(target);
      data = Unlocked([&] { return http::Fetch(u.Full, limits); });
      break;
    }
    case Protocol::kFinger:
    case Protocol::kTelnet:
    case Protocol::kLocal:
    case Protocol::kUnsupported:
      Fail("Saving files over " + u.Scheme + " is not supported");
      return;
  }
  if (Superseded(target)) return;
  if (!data) {
    Fail(data.error().message);
    return;
  }
  WriteFile(std::string(name), *data, target);
}

void client::saveFileFromData(std::string_view d, std::string_view name,
                              const VisitTarget& target) {
  Say("Saving " + std::string(name) + " ...");
  WriteFile(std::string(name), d, target);
}

void client::WriteFile(const std::string& name, std::string_view d, const VisitTarget& target) {
  // Written under a temporary name first, so that a kill part way leaves no truncated file under
  // the real name; that is then the first free one, and nothing existing is ever replaced.
  const std::string dir(Option("savelocation"));
  auto path = Unlocked([&] { return base::WriteNewFile(dir, name, d, kTempTag); });
  if (Superseded(target)) {
    // Stopped while the file was written: nothing is kept of it.
    if (path) Unlocked([&] { return ::unlink(path->c_str()); });
    return;
  }
  if (!path) {
    SetMessage("Error writing file: " + path.error().message, true);
  } else {
    SetMessage("File saved to: " + *path, false);
  }
  DrawMessage();
}
