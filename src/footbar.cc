#include <charconv>

#include "base/text.h"
#include "headbar.h"

std::string Footbar::Render(int termWidth, int position, std::string_view theme) const {
  // The number at least two digits wide, led by a zero when it is one digit.
  char num[16];
  char* at = num;
  if (position + 1 >= 0 && position + 1 < 10) *at++ = '0';
  at = std::to_chars(at, num + sizeof num, position + 1).ptr;
  const std::string pre = "HST: (" + std::string(num, at) + ") - - - " +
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
