#pragma once
#include <string>
#include <string_view>

// The header row: the fixed title, a glyph and the current address.
struct Headbar {
  std::string title = "  ((( Skerrivane )))  ";
  std::string url;  // tabs stored as "%09"

  std::string Render(int width, std::string_view theme) const;
};

// The footer row: history position and how far down the page the body reaches.
struct Footbar {
  std::string PercentRead = "---";
  std::string PageType = "N/A";

  std::string Render(int termWidth, int position, std::string_view theme) const;
  // Clamps p to 0..100 and stores it as digits and "%".
  void SetPercentRead(int p);
};
