/*
 * Keeps a list of bookmarks and draws it as a bordered side panel. Titles and Links are parallel
 * vectors: entry i of one belongs to entry i of the other, so Add and Delete change both and then
 * refresh Length. List numbers the titles with the index Delete takes, and Render shows a window
 * of that list starting at Position.
 */
#include "bookmarks.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "cui/cui.h"

namespace {

// The focused variant is stored under the same name with "a" in front, so "tl" becomes "atl".
const std::string& Glyph(const std::string& name, bool focused) {
  return cui::Shapes.at(focused ? "a" + name : name);
}

std::string Repeat(const std::string& glyph, int times) {
  std::string out;
  // A negative count must become 0 before the cast, or it would turn into a huge size.
  out.reserve(glyph.size() * static_cast<size_t>(std::max(times, 0)));
  for (int i = 0; i < times; ++i) out += glyph;
  return out;
}

}  // namespace

Bookmarks MakeBookmarks() { return Bookmarks{}; }

base::Result<std::string> Bookmarks::Add(const std::vector<std::string>& v) {
  if (v.size() < 2) {
    return base::MakeError("Received " + std::to_string(v.size()) + " arguments, expected 2+");
  }
  // The first argument is the link and the rest are words of the title: {link, "My", "page"} is
  // stored as "My page".
  Titles.push_back(base::Join(std::vector<std::string>(v.begin() + 1, v.end()), " "));
  Links.push_back(v[0]);
  Length = static_cast<int>(Titles.size());
  return std::string("Bookmark added successfully");
}

base::Result<std::string> Bookmarks::Delete(long long i) {
  if (i < 0 || i >= static_cast<long long>(Titles.size())) {
    return base::MakeError("Bookmark " + std::to_string(i) + " does not exist");
  }
  // Later entries move down by one, so their numbers in List change after a deletion.
  Titles.erase(Titles.begin() + i);
  Links.erase(Links.begin() + i);
  Length = static_cast<int>(Titles.size());
  return std::string("Bookmark deleted successfully");
}

std::vector<std::string> Bookmarks::List() const {
  std::vector<std::string> out;
  out.reserve(Titles.size());
  for (size_t i = 0; i < Titles.size(); ++i) {
    out.push_back("[" + std::to_string(i) + "] " + Titles[i]);
  }
  return out;
}

std::vector<std::string> Bookmarks::Render(int termwidth, int termheight) const {
  const bool f = IsFocused;
  // Below two columns there is no room between the corners; the corners alone are drawn.
  const int content = termwidth > 2 ? std::min(termwidth, kPanelWidth) - 2 : 0;
  // With the two border lines the panel is three lines shorter than the terminal: a height of 24
  // gives 19 rows and 21 lines.
  const int rows = termheight > 5 ? termheight - 5 : 0;
  const std::string& walll = Glyph("walll", f);
  const std::string& wallr = Glyph("wallr", f);

  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(rows) + 2);
  out.push_back(Glyph("tl", f) + Repeat(Glyph("ceiling", f), content) + Glyph("tr", f));
  const std::vector<std::string> list = List();
  for (int i = 0; i < rows; ++i) {
    // long long: Position comes from scrolling and may be far outside the list.
    const long long at = static_cast<long long>(Position) + i;
    // Titles come from the user and the configuration file; no control byte may reach the tty.
    const std::string entry =
        at >= 0 && at < static_cast<long long>(list.size()) ? base::Inert(list[at]) : "";
    // Padding comes after Inert, so the escapes count towards the width and the right wall stays
    // aligned; a row outside the list becomes blanks.
    out.push_back(walll + base::PadRight(entry, content, content) + wallr);
  }
  out.push_back(Glyph("bl", f) + Repeat(Glyph("floor", f), content) + Glyph("br", f));
  return out;
}

std::string Bookmarks::IniDump() const {
  // Without bookmarks not even the section header is written.
  if (Titles.empty()) return "";
  std::string out = "[BOOKMARKS]\n";
  for (size_t i = 0; i < Titles.size(); ++i) out += Titles[i] + "=" + Links[i] + "\n";
  return out;
}

void Bookmarks::ToggleOpen() {
  IsOpen = !IsOpen;
  // Opening gives the panel the focus and closing takes it away, so a closed panel is not left
  // focused.
  IsFocused = IsOpen;
}

void Bookmarks::ToggleFocused() {
  if (IsOpen) IsFocused = !IsFocused;
}
