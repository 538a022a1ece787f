#pragma once
// The user's saved addresses and the state of their side panel.
#include <string>
#include <vector>

#include "base/result.h"

// The widest the panel ever gets, whatever the terminal's width.
inline constexpr int kPanelWidth = 40;

struct Bookmarks {
  bool IsOpen = false;
  bool IsFocused = false;
  int Position = 0;  // first bookmark shown in the panel
  int Length = 0;    // number of bookmarks
  std::vector<std::string> Titles;
  std::vector<std::string> Links;

  // v is the address followed by one or more title words.
  base::Result<std::string> Add(const std::vector<std::string>& v);
  base::Result<std::string> Delete(long long i);
  // "[n] title" per bookmark.
  std::vector<std::string> List() const;
  // The panel: a top edge, termheight - 5 entry rows and a bottom edge, at most 40 wide.
  std::vector<std::string> Render(int termwidth, int termheight) const;
  // The BOOKMARKS section of the configuration file; empty with no bookmarks.
  std::string IniDump() const;
  void ToggleOpen();
  void ToggleFocused();
};

Bookmarks MakeBookmarks();
