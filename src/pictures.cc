/*
 * Draws a picture as text lines through a renderer loaded from a plugin, or returns fixed fallback
 * lines when none could be loaded.
 */
#include "pictures.h"

#include "base/plugin.h"
#include "tdiv/tdiv.h"

std::vector<std::string> DrawPicture(std::string_view in, int width) {
  // Loaded once, by whichever thread draws first.
  static const auto render = base::OpenPluginFor<std::vector<std::string>(std::string_view, int)>(
      {SK_PICTURES_INSTALLED, SK_PICTURES_BUILT, SK_BUILD_TREE}, tdiv::kModuleEntry,
      SK_MODULES_BUILD);
  return render ? (*render)(in, width) : tdiv::FallbackLines();
}
