#include "page.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "tdiv/tdiv.h"

namespace {

constexpr std::string_view kMenuIndent = "           ";  // the type-and-number prefix of menu lines

bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A colour or style setting: ESC "[", parameters of digits, ";" and ":", then "m". Anything
// else that ends in a letter (OSC titles, cursor and mode changes) must never reach the terminal.
bool IsSgr(std::string_view seq) {
  if (seq.size() < 3 || seq[0] != '\033' || seq[1] != '[' || seq.back() != 'm') return false;
  return std::all_of(seq.begin() + 2, seq.end() - 1,
                     [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

// Walks the content once, writing the display text and remembering where lines break; that one
// text then holds every line, so no line is copied out of it and nothing is rescanned.
class Wrapper {
 public:
  Wrapper(int width, bool color, bool local, bool menu, size_t size)
      : width_(width), color_(color), local_(local), menu_(menu) {
    out_.reserve(size);
  }

  void Feed(std::string_view in) {
    for (size_t pos = 0; pos < in.size();) {
      if (in_escape_) {
        pos = Escape(in, pos);
        continue;
      }
      size_t end = pos;
      while (end < in.size() && in[end] >= 0x20 && in[end] < 0x7F) ++end;
      if (end > pos) {
        Printable(in.substr(pos, end - pos));
        pos = end;
        continue;
      }
      const size_t start = pos;
      const char32_t c = base::DecodeUtf8(in, pos);
      // An invalid byte is shown as U+FFFD; a valid sequence is copied as it came.
      const bool invalid = c == base::kReplacement && pos - start == 1;
      Code(c, invalid ? std::string_view("\xEF\xBF\xBD") : in.substr(start, pos - start));
    }
  }

  ::Lines Lines() && { return ::Lines(std::move(out_), breaks_); }

 private:
  // Consumes the open escape sequence from in[pos] up to and including its closing letter, and
  // returns the position after it. Bytes of multi-byte and invalid UTF-8 are never ASCII letters,
  // so the bytes can be scanned without decoding; they only matter while colour is kept.
  size_t Escape(std::string_view in, size_t pos) {
    size_t end = pos;
    while (end < in.size() && !IsAsciiLetter(static_cast<unsigned char>(in[end]))) ++end;
    if (end == in.size()) {
      if (color_) escape_.append(in.substr(pos));
      return end;
    }
    if (color_) {
      escape_.append(in.substr(pos, end - pos + 1));
      if (IsSgr(escape_)) out_.append(escape_);
    }
    escape_.clear();
    in_escape_ = false;
    return end + 1;
  }

  // One code point c, outside any escape sequence, whose UTF-8 form is bytes.
  void Code(char32_t c, std::string_view bytes) {
    switch (c) {
      case 7:
      case 8:
      case 11:
      case 12:
      case 13:
        return;
      case '\t':
        if (column_ + 4 < width_) {
          out_.append("    ");
          column_ += 4;
        } else {
          Break();
        }
        return;
      case '\n':
        Break();
        return;
      case 27:
        if (local_) {
          if (column_ + 4 >= width_) Break();
          out_.append("\\033");
          column_ += 4;
        } else {
          in_escape_ = true;
          if (color_) escape_.push_back('\033');
        }
        return;
      default:
        break;
    }
    if (base::IsControl(c)) {
      // Shown inert, each of the three characters taking a column like any other.
      static constexpr char kHex[] = "0123456789ABCDEF";
      const char shown[3] = {'%', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
      for (char s : shown) Ordinary(std::string_view(&s, 1));
      return;
    }
    Ordinary(bytes);
  }

  // A run of printable ASCII outside any escape sequence, taken as many columns at a time as the
  // line has room for; the same as passing each byte to Ordinary, only faster.
  void Printable(std::string_view run) {
    while (!run.empty()) {
      if (column_ > width_) NewLine();
      const size_t room = static_cast<size_t>(std::max(width_ + 1 - column_, 1));
      const size_t take = std::min(run.size(), room);
      out_.append(run.substr(0, take));
      column_ += static_cast<int>(take);
      run.remove_prefix(take);
    }
  }

  // The break made when a character overflows the line: gopher menus continue under their text.
  void NewLine() {
    Break();
    if (menu_) {
      out_.append(kMenuIndent);
      column_ = static_cast<int>(kMenuIndent.size());
    }
  }

  void Ordinary(std::string_view bytes) {
    if (column_ > width_) NewLine();
    out_.append(bytes);
    ++column_;
  }

  void Break() {
    breaks_.push_back(out_.size());
    column_ = 0;
  }

  const int width_;
  const bool color_;
  const bool local_;
  const bool menu_;
  std::string out_;
  std::vector<size_t> breaks_;  // offsets in out_ where a new line starts
  int column_ = 0;
  bool in_escape_ = false;
  std::string escape_;
};

// The non-overlapping occurrences of term in line, counted left to right as ReplaceAll finds them.
size_t Occurrences(std::string_view line, std::string_view term) {
  size_t n = 0;
  for (size_t at = line.find(term); at != std::string_view::npos;
       at = line.find(term, at + term.size())) {
    ++n;
  }
  return n;
}

// Replaces every occurrence of term by form in lines and returns the lines that held one,
// ascending. A replaced line is appended to the store's text, so when a good part of the text
// changes, building it afresh with every line once is both faster and smaller.
std::vector<size_t> Highlight(Lines& lines, std::string_view term, std::string_view form) {
  std::vector<size_t> found;
  size_t total = 0, changed = 0, growth = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    total += line.size();
    const size_t n = Occurrences(line, term);
    if (n == 0) continue;
    found.push_back(i);
    changed += line.size();
    growth += n * (form.size() - term.size());
  }
  if (found.empty()) return found;
  if (changed < total / 4) {
    for (size_t i : found) lines.Set(i, base::ReplaceAll(lines[i], term, form));
    return found;
  }
  std::string text;
  text.reserve(total + growth);
  std::vector<size_t> breaks;
  breaks.reserve(lines.size() - 1);
  auto next = found.begin();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) breaks.push_back(text.size());
    if (next != found.end() && *next == i) {
      text += base::ReplaceAll(lines[i], term, form);
      ++next;
    } else {
      text += lines[i];
    }
  }
  lines = Lines(std::move(text), breaks);
  return found;
}

}  // namespace

Page MakePage(Url url, std::string content, std::vector<std::string> links) {
  Page pg;
  pg.RawContent = std::move(content);
  pg.Links = std::move(links);
  pg.Location = std::move(url);
  return pg;
}

std::string HighlightForm(std::string_view term, std::string_view theme) {
  const std::string_view on = theme == "inverse" ? "\033[27m" : "\033[7m";
  const std::string_view off = theme == "inverse" ? "\033[7m" : "\033[27m";
  std::string out;
  out.reserve(on.size() + term.size() + off.size());
  out.append(on).append(term).append(off);
  return out;
}

// Capping before doubling keeps any width from overflowing.
int ImageDotWidth(int width) { return std::min(width - 5, 150) * 2; }

void Page::WrapContent(int width, bool color, std::string_view theme) {
  if (FileType == "image") {
    RenderImage(width);
    Color = color;
    return;
  }
  Wrapper w(width, color, Location.Scheme == "local", Location.Mime == "1", RawContent.size());
  w.Feed(RawContent);
  WrappedContent = std::move(w).Lines();
  WrapWidth = width;
  Color = color;
  HighlightFoundText(theme);
}

void Page::RenderImage(int width) {
  WrappedContent = Lines(tdiv::Render(RawContent, ImageDotWidth(width)));
  WrapWidth = width;
}

void Page::FindText(std::string_view theme) {
  FoundLinkLines = std::vector<int>();
  FoundLinkLines.reserve(10);
  SearchIndex = 0;
  if (SearchTerm.empty()) return;
  for (size_t i : Highlight(WrappedContent, SearchTerm, HighlightForm(SearchTerm, theme))) {
    FoundLinkLines.push_back(static_cast<int>(i));
  }
}

void Page::HighlightFoundText(std::string_view theme) {
  if (SearchTerm.empty()) return;
  Highlight(WrappedContent, SearchTerm, HighlightForm(SearchTerm, theme));
}
