/*
 * Opens a web address in the way the webmode option asks. "gui" hands it to a desktop browser;
 * lynx, w3m and elinks first have the address checked, then either dump it as a page with links
 * or, if it is not text, save it to disk. Other modes are refused before any request. The record
 * is given up during each slow call, so Superseded is asked afterwards, before the result touches
 * the message or the page.
 */
#include "base/text.h"
#include "client.h"
#include "http/http.h"

std::string WebSaveName(std::string_view full) {
  const size_t slash = full.rfind('/');
  std::string_view name;
  if (slash != std::string_view::npos && slash != 0 && slash + 1 != full.size()) {
    name = full.substr(slash + 1);
  }
  return SaveName(name, "skerrivane.download");
}

void client::handleWeb(const Url& u, VisitTarget target) {
  const std::string webmode = base::AsciiLower(Option("webmode"));
  if (webmode == "gui") {
    Say("Attempting to open in gui web browser");
    auto msg = Unlocked([&] { return http::OpenInBrowser(runner_, env_, u.Full); });
    if (Superseded(target)) return;
    if (msg) {
      SetMessage(*msg, false);
    } else {
      SetMessage(msg.error().message, true);
    }
    DrawMessage();
    return;
  }
  if (webmode != "lynx" && webmode != "w3m" && webmode != "elinks") {
    Say("Current 'webmode' setting does not allow http/https");
    return;
  }
  const int width = Width - 1;
  http::Limits limits;  // its own connection bound; the read bounds of every visit
  limits.transfer.read = ReplyLimits(false, target).read;
  const auto text = Unlocked([&] { return http::IsTextFile(u.Full, limits); });
  if (Superseded(target)) return;
  if (!text) {
    Fail(text.error().message);
    return;
  }
  if (!*text) {
    Say("The file is non-text: writing to disk...");
    saveFile(u, WebSaveName(u.Full), target);
    return;
  }
  auto page = Unlocked([&] { return http::Visit(runner_, webmode, u.Full, width, limits); });
  if (Superseded(target)) return;
  if (!page) {
    Fail(webmode + " error: " + page.error().message);
    return;
  }
  ShowPage(MakePage(u, std::move(page->Content), std::move(page->Links)), target);
}
