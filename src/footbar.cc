#include <cstdio>

#include "base/text.h"
#include "headbar.h"

std::string Footbar::Render(int termWidth, int position, std::string_view theme) const {
  char num[16];
  std::snprintf(num, sizeof num, "%02d", position + 1);
  const std::string pre = "HST: (" + std::string(num) + ") - - - " +
                          base::PadLeft(PercentRead, 4, 1 << 20) + " Read ";
  const std::string field = base::PadLeft(pre, termWidth - 1, termWidth - 1);
  if (theme == "inverse") return "\033[7m" + field + " \033[0m";
  return "\033[0m" + field + " ";
}

void Footbar::SetPercentRead(int p) {
  if (p > 100) p = 100;
  if (p < 0) p = 0;
  PercentRead = std::to_string(p) + "%";
}
