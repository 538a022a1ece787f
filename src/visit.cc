#include "base/text.h"
#include "client.h"
#include "gopher/gopher.h"
#include "protocol.h"

UrlContext client::AddressContext() const {
  const auto it = Options.find("defaultscheme");
  return CurrentUrlContext(it == Options.end() ? "gopher" : it->second);
}

void client::Visit(std::string_view url, VisitMode mode) {
  SetMessage("Loading...", false);
  DrawMessage();
  // The message line and header show a tab as "%09"; typing it back gives the tab.
  const std::string text = base::ReplaceAll(url, "%09", "\t");
  auto u = MakeUrl(text, AddressContext());
  if (!u) {
    SetMessage(u.error().message, true);
    DrawMessage();
    return;
  }
  switch (ProtocolOf(u->Scheme)) {
    case Protocol::kGopher:
      return handleGopher(*u, mode);
    case Protocol::kGemini:
      return handleGemini(*u, mode);
    case Protocol::kFinger:
      return handleFinger(*u, mode);
    case Protocol::kWeb:
      return handleWeb(*u, mode);
    case Protocol::kTelnet:
      return handleTelnet(*u, mode);
    case Protocol::kLocal:
      return handleLocal(*u, mode);
    case Protocol::kUnsupported:
      break;
  }
  SetMessage(UnsupportedProtocol(u->Scheme), true);
  DrawMessage();
}

void client::handleGopher(const Url& u, VisitMode mode) {
  const bool image = u.Mime == "I" || u.Mime == "g";
  if (u.DownloadOnly || (image && Options["showimages"] == "false")) {
    saveFile(u, SaveName(u.Resource, "gopherfile"));
    return;
  }
  if (u.Mime == "7") {
    search("", u.Full, "?");
    return;
  }
  auto reply = Unlocked([&] { return gopher::Visit(u.Mime, u.Host, u.Port, u.Resource); });
  if (!reply) {
    SetMessage(reply.error().message, true);
    DrawMessage();
    return;
  }
  Page pg = MakePage(u, std::move(reply->text), {});
  pg.Links = std::move(reply->links);  // already in one text: taken over, not copied
  pg.FileType = image ? "image" : "text";
  ShowPage(std::move(pg), mode);
}

void client::ShowPage(Page pg, VisitMode mode) {
  const std::string theme = Options["theme"];
  const int width = Width - 1;
  // A large document takes a while to wrap; the page is still private, so the record is free
  // meanwhile. A resize during the wrap is caught by the next Render.
  Unlocked([&] {
    pg.WrapContent(width, theme == "color", theme);
    return 0;
  });
  if (mode == VisitMode::kReplaceCurrent) {
    Page* target = reload_serial_ ? PageState.Find(reload_serial_) : PageState.Current();
    if (!target) {
      // The page left the history while it was fetched again: nothing is left to replace.
      ClearMessage();
      Draw();
      return;
    }
    pg.Serial = target->Serial;
    *target = std::move(pg);
  } else {
    PageState.Add(std::move(pg));
  }
  SetPercentRead();
  ClearMessage();
  SetHeaderUrl();
  Draw();
}
