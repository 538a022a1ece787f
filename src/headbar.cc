#include "headbar.h"

#include "base/text.h"

std::string Headbar::Render(int width, std::string_view theme) const {
  const int maxMsgWidth = width - (static_cast<int>(base::CountCodePoints(title)) + 2);
  // The address comes from outside (servers, the user), so control characters are shown inert.
  const std::string addr = base::PadRight(
      base::Inert(base::InertPrefix(url, maxMsgWidth > 0 ? maxMsgWidth : 0)), maxMsgWidth,
      maxMsgWidth);
  if (theme == "inverse") return "\033[7m" + title + "\u259F\033[27m " + addr + "\033[0m";
  return title + "\u259F\033[7m " + addr + "\033[0m";
}
