#pragma once
// The two states the configuration saver alternates between, for it and for the test that
// checks what a kill left in the file. Going from one to the other is what a user does in one
// command: state A has the normal theme and the common bookmarks; state B the inverse theme and
// one bookmark more at the end.
#include <string>

#include "client.h"

namespace sktest {

inline std::string SaverTitle(int i) { return "bookmark " + std::to_string(i); }
inline std::string SaverLink(int i) { return "gopher://host.example/1/" + std::to_string(i); }
inline const char* kSaverExtra = "gopher://host.example/1/extra";

inline void ApplySaverState(client& c, char state, int marks) {
  c.Options["theme"] = state == 'A' ? "normal" : "inverse";
  c.BookMarks.Titles.resize(marks);
  c.BookMarks.Links.resize(marks);
  for (int i = 0; i < marks; ++i) {
    c.BookMarks.Titles[i] = SaverTitle(i);
    c.BookMarks.Links[i] = SaverLink(i);
  }
  if (state == 'B') {
    c.BookMarks.Titles.push_back("extra");
    c.BookMarks.Links.push_back(kSaverExtra);
  }
  c.BookMarks.Length = static_cast<int>(c.BookMarks.Titles.size());
}

}  // namespace sktest
