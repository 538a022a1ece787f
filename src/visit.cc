#include <memory>
#include <new>

#include "base/text.h"
#include "client.h"
#include "feed.h"
#include "gopher/gopher.h"
#include "guide.h"
#include "progress.h"
#include "protocol.h"

UrlContext client::AddressContext() const {
  return UrlContext{std::string(Option("defaultscheme", "gopher")), env_.account_home, env_.cwd};
}

net::Limits client::ReplyLimits(bool download, const VisitTarget& target) const {
  net::Limits limits = Limits.page;
  if (download) limits.read.max_bytes = Limits.max_download;
  if (target.run) limits.read.stop = &target.run->stop;
  return limits;
}

std::function<void(size_t)> client::TransferProgress(const VisitTarget& target,
                                                     ProgressMeter meter) {
  struct State {
    ProgressMeter meter;
    std::string base;   // the message the count follows
    std::string shown;  // the message last shown with a count
  };
  auto st = std::make_shared<State>();
  st->meter = meter;
  st->base = Message;
  return [this, st, target](size_t total) {
    if (!st->meter.Due(ProgressMeter::Clock::now())) return;
    std::scoped_lock lock(mu);
    // A key, a prompt or another visit that has put its own message there wins.
    if (Superseded(target)) return;
    if (MessageIsErr || (Message != st->base && Message != st->shown)) return;
    st->shown = st->base + " " + ByteCount(total);
    Say(st->shown);
  };
}

void client::Visit(std::string_view url, VisitTarget target) {
  // Running out of memory fails this one visit, wherever it happens: fetching, decoding,
  // wrapping or making the page. A page is put into the history only once it is whole, so what
  // unwinds leaves the history and the current page as they were, and frees what the visit held.
  try {
    visitAddress(url, target);
  } catch (const std::bad_alloc&) {
    Fail(kNoMemory);
  }
}

void client::visitAddress(std::string_view url, VisitTarget target) {
  Say("Loading...");
  // The message line and header show a tab as "%09"; typing it back gives the tab.
  const std::string text = base::ReplaceAll(url, "%09", "\t");
  auto u = MakeUrl(text, AddressContext());
  if (!u) {
    Fail(u.error().message);
    return;
  }
  switch (ProtocolOf(u->Scheme)) {
    case Protocol::kGopher:
      return handleGopher(*u, target);
    case Protocol::kGemini:
      return handleGemini(*u, target);
    case Protocol::kFinger:
      return handleFinger(*u, target);
    case Protocol::kWeb:
      return handleWeb(*u, target);
    case Protocol::kTelnet:
      return handleTelnet(*u, target);
    case Protocol::kLocal:
      return handleLocal(*u, target);
    case Protocol::kUnsupported:
      break;
  }
  Fail(UnsupportedProtocol(u->Scheme));
}

void client::handleGopher(const Url& u, VisitTarget target) {
  const bool image = u.Mime == "I" || u.Mime == "g";
  if (u.DownloadOnly || (image && Option("showimages") == "false")) {
    saveFile(u, SaveName(u.Resource, "gopherfile"), target);
    return;
  }
  if (u.Mime == "7") {
    search("", u.Full, "?", target);
    return;
  }
  net::Limits limits = ReplyLimits(false, target);
  limits.read.progress = TransferProgress(target);
  base::Result<gopher::Reply> reply = base::Error{""};
  if (IsGuideAddress(u.Host, u.Port)) {
    base::Result<std::string> bytes = GuideReply(u.Resource);
    if (bytes) reply = gopher::Render(u.Mime, std::move(bytes).value());
    else reply = bytes.error();
  } else if (!image) {
    // Shown as it arrives.
    PageFeed feed(*this, u, "text", target);
    limits.read.tick = PageFeed::kTick;
    const base::Status err = Unlocked([&] {
      return gopher::Stream(u.Mime, u.Host, u.Port, u.Resource, limits,
                            [&](std::string_view text, const base::Links& links) {
                              return feed.Take(text, links);
                            });
    });
    if (err) feed.Fail(err->message);
    else feed.Complete();
    return;
  } else {
    reply = Unlocked([&] { return gopher::Visit(u.Mime, u.Host, u.Port, u.Resource, limits); });
  }
  if (Superseded(target)) return;
  if (!reply) {
    Fail(reply.error().message);
    return;
  }
  Page pg = MakePage(u, std::move(reply->text), {});
  pg.Links = std::move(reply->links);  // already in one text: taken over, not copied
  pg.FileType = image ? "image" : "text";
  ShowPage(std::move(pg), target);
}

void client::ShowPage(Page pg, VisitTarget target) {
  const std::string theme(Option("theme", "normal"));
  const int width = Width - 1;
  // A large document takes a while to wrap; the page is still private, so the record is free
  // meanwhile. A resize during the wrap is caught by the next Render.
  if (!pg.WrappedFor(width, theme == "color", theme)) {
    Unlocked([&] {
      pg.WrapContent(width, theme == "color", theme);
      return 0;
    });
  }
  if (Superseded(target)) return;
  if (target.replaces) {
    Page* replaced = PageState.Find(*target.replaces);
    if (!replaced) {
      // The page left the history while it was fetched again: nothing is left to replace.
      ClearMessage();
      Draw();
      return;
    }
    pg.Serial = replaced->Serial;
    *replaced = std::move(pg);
    PageState.KeepWithin();
  } else {
    PageState.Add(std::move(pg));
  }
  SetPercentRead();
  ClearMessage();
  SetHeaderUrl();
  Draw();
}
