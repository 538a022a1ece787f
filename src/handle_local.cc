#include <string>

#include "base/text.h"
#include "client.h"
#include "feed.h"
#include "local/local.h"

namespace {

// Pictures are told by the address's extension: from its last point after its last separator.
bool isPictureName(std::string_view full) {
  const size_t slash = full.rfind('/');
  const size_t dot = full.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return false;
  }
  const std::string ext = base::AsciiLower(full.substr(dot));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".png";
}

}  // namespace

void client::handleLocal(const Url& u, VisitTarget target) {
  // A large file or directory takes a while to read; the record is not needed meanwhile.
  // A file is held to the bound of a reply that is shown.
  const size_t max_bytes = Limits.page.read.max_bytes;
  if (isPictureName(u.Full)) {
    auto doc = Unlocked([&] { return local::Open(u.Resource, max_bytes); });
    if (Superseded(target)) return;
    if (!doc) {
      Fail(doc.error().message);
      return;
    }
    // Local pictures are always drawn, whatever showimages says.
    Page pg = MakePage(u, std::move(doc->text), {});
    pg.FileType = "image";
    ShowPage(std::move(pg), target);
    return;
  }
  // A file is shown as it is read; a directory's listing once it is made.
  PageFeed feed(*this, u, "", target);
  auto doc = Unlocked([&] {
    return local::Open(u.Resource, max_bytes,
                       [&](std::string_view piece) { return feed.Take(piece); });
  });
  if (!doc) {
    feed.Fail(doc.error().message);
  } else if (!doc->text.empty() || !doc->links.empty()) {
    // A listing: the feed was handed nothing.
    if (!Superseded(target)) {
      ShowPage(MakePage(u, std::move(doc->text), std::move(doc->links)), target);
    }
  } else {
    feed.Complete();
  }
}
