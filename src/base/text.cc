/*
 * Walks UTF-8 text by code point and builds on that the escaping, column counting, padding,
 * cutting and trimming of strings. DecodeUtf8 is the base: callers loop on a byte position that it
 * moves by at least one, so their loops end on malformed input too. Widths come from utf8proc, per
 * code point (CharWidth) or per grapheme cluster (NextCluster), with runs of printable ASCII
 * counted directly. Pad copies control characters as they are, so outside text has to go through
 * Inert first. A returned string_view is part of the argument and must not outlive its text.
 */
#include "base/text.h"

#include <cstdio>

#include <utf8proc.h>

namespace base {

// Needs pos < s.size(). The lead byte gives the length and the top bits, and each continuation
// byte adds six: E2 96 9F starts as 2, becomes 0x96, then 0x259F. On failure only one byte is
// skipped, so a good character right after a broken one is still decoded.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // The sequence is cut off by the end of s; this test keeps the loop below inside the text.
  if (pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 gives 0, under the minimum 0x80), values past the end of Unicode
  // and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

// The first byte carries the length mark and the top bits, the others six bits each: U+00E9
// becomes 0xC0 | 3 and 0x80 | 0x29, so C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// An invalid byte counts as one code point, since DecodeUtf8 steps over it alone.
size_t CountCodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) DecodeUtf8(s, pos);
  return n;
}

size_t PrefixBytes(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) DecodeUtf8(s, pos);
  return pos;
}

namespace {

// Of the two quote characters, only the one that encloses the literal is escaped; in_double tells
// which that is.
void AppendEscape(std::string& out, char32_t c, bool in_double) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (c == '"' && in_double) {
    out += "\\\"";
  } else if (c == '\'' && !in_double) {
    out += "\\'";
  } else if (c < 0x20 || c == 0x7F) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
    out += buf;
  } else if (c >= 0x80 && c < 0xA0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    out += buf;
  } else {
    AppendUtf8(out, c);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    const char32_t c = DecodeUtf8(s, pos);
    // A real U+FFFD in the text takes three bytes, so a replacement that moved pos by one stands
    // for an invalid byte, which is shown by its own value.
    if (c == kReplacement && pos - start == 1 &&
        static_cast<unsigned char>(s[start]) >= 0x80) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[start]));
      out += buf;
      continue;
    }
    AppendEscape(out, c, true);
  }
  out += '"';
  return out;
}

std::string QuoteChar(char32_t c) {
  std::string out = "'";
  AppendEscape(out, c, false);
  out += '\'';
  return out;
}

int CharWidth(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F ? 1 : 0;
  if (IsControl(c)) return 0;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  // A negative answer counts as 0, as callers cast the width to size_t.
  return w < 0 ? 0 : w;
}

namespace {

// Gives the width from a property record the caller already holds, which saves NextCluster a
// second look-up.
int WidthOf(char32_t c, const utf8proc_property_t* p) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F ? 1 : 0;
  return IsControl(c) ? 0 : p->charwidth;
}

bool Joining(const utf8proc_property_t* p) {
  switch (p->boundclass) {
    case UTF8PROC_BOUNDCLASS_EXTEND:
    case UTF8PROC_BOUNDCLASS_SPACINGMARK:
    case UTF8PROC_BOUNDCLASS_ZWJ:
    case UTF8PROC_BOUNDCLASS_E_MODIFIER:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ExtendsClusterPastLatin1(std::string_view s, size_t at) {
  const char32_t c = DecodeUtf8(s, at);
  return Joining(utf8proc_get_property(static_cast<utf8proc_int32_t>(c)));
}

Cluster NextCluster(std::string_view s, size_t pos) {
  size_t end = pos;
  const char32_t first = DecodeUtf8(s, end);
  return NextCluster(s, first, end);
}

// Grows the cluster by one code point per turn until a boundary falls between prev and c. end
// moves only once c is accepted, so whichever break is taken, it marks the start of the next
// cluster.
Cluster NextCluster(std::string_view s, char32_t first, size_t end) {
  // Latin-1 followed by Latin-1 or ASCII (most text outside ASCII): every such character takes
  // one column and joins nothing, so there is nothing to look up.
  if (first >= 0xA0 && first < 0x100 &&
      (end == s.size() || static_cast<unsigned char>(s[end]) < 0xC4)) {
    return {end, 1};
  }
  char32_t prev = first;
  const utf8proc_property_t* pp = utf8proc_get_property(static_cast<utf8proc_int32_t>(prev));
  int width = WidthOf(prev, pp);
  bool emoji = false;
  utf8proc_int32_t state = 0;  // what the rules remember: regional indicators, emoji sequences
  while (end < s.size()) {
    // Nothing in ASCII joins what comes before it, unless that is a prepended mark (or CR,
    // before LF); most text ends its clusters here without a look-up.
    if (static_cast<unsigned char>(s[end]) < 0x80 && pp->boundclass != UTF8PROC_BOUNDCLASS_PREPEND &&
        pp->boundclass != UTF8PROC_BOUNDCLASS_CR) {
      break;
    }
    size_t next = end;
    const char32_t c = DecodeUtf8(s, next);
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    // Two ordinary characters always part, in every version of the rules (CJK text, say).
    if (p->boundclass == UTF8PROC_BOUNDCLASS_OTHER && pp->boundclass == UTF8PROC_BOUNDCLASS_OTHER) {
      break;
    }
    // state must live across turns, since a pair of code points cannot settle flags: of three
    // regional indicators in a row, the first two join and the third starts a new cluster.
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                         static_cast<utf8proc_int32_t>(c), &state)) {
      break;
    }
    width += WidthOf(c, p);
    emoji = emoji || c == 0xFE0F;
    prev = c;
    pp = p;
    end = next;
  }
  // A keycap (1, U+FE0F, U+20E3) adds up to 1 + 0 + 0 and is raised to 2; three emoji joined by
  // U+200D already have 2 + 0 + 2 + 0 + 2 = 6.
  return {end, emoji && width < 2 ? 2 : width};
}

namespace {

// Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7F).
bool PrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

// The end of the run of printable ASCII at s[pos]; its last character is left out when what
// follows joins it (a mark, U+FE0F), to be taken with it as one cluster.
size_t AsciiRunEnd(std::string_view s, size_t pos) {
  size_t end = pos;
  while (end < s.size() && PrintableAscii(s[end])) ++end;
  // In "abc1" followed by U+FE0F the run ends after "abc". With "1" alone the run is empty, and
  // the callers turn to NextCluster.
  if (end > pos && end < s.size() && ExtendsClusterAt(s, end)) --end;
  return end;
}

}  // namespace

size_t DisplayWidth(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size();) {
    if (const size_t end = AsciiRunEnd(s, pos); end > pos) {
      n += end - pos;
      pos = end;
      continue;
    }
    const Cluster k = NextCluster(s, pos);
    n += static_cast<size_t>(k.width);
    pos = k.end;
  }
  return n;
}

namespace {

// Zero-width code points kept after one character: past this many they only lengthen the
// output, and a hostile name or message could pile up millions of them.
constexpr int kMaxMarks = 8;

}  // namespace

// Measures code points, not clusters, so its count can differ from DisplayWidth: a keycap is 1
// here and 2 there.
size_t PrefixBytesForWidth(std::string_view s, size_t cols) {
  size_t used = 0, pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    const int w = CharWidth(DecodeUtf8(s, next));
    if (used + static_cast<size_t>(w) > cols) break;
    used += static_cast<size_t>(w);
    pos = next;
  }
  return pos;
}

namespace {

// width is the least number of columns and max the most. With both at 3, two CJK characters keep
// the first, since 2 + 2 > 3, and get one space.
std::string Pad(std::string_view s, int width, int max, bool left) {
  const size_t room = max < 0 ? 0 : static_cast<size_t>(max);
  std::string cut;
  size_t used = 0;
  int marks = 0;
  for (size_t pos = 0; pos < s.size();) {
    size_t next = pos;
    const int w = CharWidth(DecodeUtf8(s, next));
    if (used + static_cast<size_t>(w) > room) break;
    // Surplus marks are skipped rather than ending the loop, because visible text after them may
    // still fit.
    if (w == 0 && marks == kMaxMarks) {
      pos = next;
      continue;
    }
    marks = w == 0 ? marks + 1 : 0;
    used += static_cast<size_t>(w);
    cut.append(s.substr(pos, next - pos));
    pos = next;
  }
  // The comparison guards the subtraction, which is unsigned and would wrap if used were larger
  // than width.
  const size_t fill = width > 0 && used < static_cast<size_t>(width) ? width - used : 0;
  if (fill == 0) return cut;
  std::string out;
  out.reserve(cut.size() + fill);
  if (left) out.append(fill, ' ');
  out.append(cut);
  if (!left) out.append(fill, ' ');
  return out;
}

}  // namespace

std::string PadRight(std::string_view s, int width, int max) { return Pad(s, width, max, false); }
std::string PadLeft(std::string_view s, int width, int max) { return Pad(s, width, max, true); }

// "\033[1;31m" gives 7. Any other byte before the letter, or no letter at all, gives 0.
size_t EscapeSequenceLength(std::string_view s) {
  if (s.size() < 3 || s[0] != '\033' || s[1] != '[') return 0;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || c == ';' || c == ':') continue;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return i + 1;
    return 0;
  }
  return 0;
}

// Known sequences are copied whole, ASCII goes a run at a time and the rest by cluster. used never
// passes room, so room - used cannot wrap.
bool AppendFitColumns(std::string& out, std::string_view line, int cols) {
  const size_t room = cols > 0 ? static_cast<size_t>(cols) : 0;
  size_t used = 0;
  bool full = false;  // a character did not fit: only sequences are kept from here on
  bool sequences = false;
  for (size_t pos = 0; pos < line.size();) {
    if (line[pos] == '\033') {
      sequences = true;
      // An ESC that starts no known sequence falls through to NextCluster, has width 0 and is
      // copied unless the line is already full.
      if (const size_t n = EscapeSequenceLength(line.substr(pos))) {
        out.append(line.substr(pos, n));
        pos += n;
        continue;
      }
    }
    // The common case, a run at a time without decoding.
    if (const size_t end = AsciiRunEnd(line, pos); end > pos) {
      // For "abcd" in 3 columns take is 3 and full is set; later runs take 0, but pos still moves
      // on to reach the sequences behind them.
      const size_t take = full ? 0 : std::min(end - pos, room - used);
      out.append(line.substr(pos, take));
      used += take;
      if (take < end - pos) full = true;
      pos = end;
      continue;
    }
    const size_t start = pos;
    const Cluster k = NextCluster(line, pos);
    pos = k.end;
    if (full) continue;
    if (used + static_cast<size_t>(k.width) > room) {
      // Narrower text further on is refused too, or it would appear in the place of what was
      // dropped.
      full = true;
      continue;
    }
    used += static_cast<size_t>(k.width);
    out.append(line.substr(start, pos - start));
  }
  // The fill follows the kept sequences, so the spaces are drawn in the state the line ends in.
  out.append(room - used, ' ');
  return sequences;
}

std::string FitColumns(std::string_view line, int cols) {
  std::string out;
  out.reserve(line.size() + static_cast<size_t>(cols > 0 ? cols : 0));
  AppendFitColumns(out, line, cols);
  return out;
}

// Bytes can be copied undecoded, as 0x1B does not occur inside a multi-byte UTF-8 character. An
// ESC without a known sequence is kept.
std::string StripEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    if (s[pos] == '\033') {
      if (const size_t n = EscapeSequenceLength(s.substr(pos))) {
        pos += n;
        continue;
      }
    }
    out.push_back(s[pos++]);
  }
  return out;
}

namespace {

void AppendHexByte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// The columns AppendInert takes for c.
int InertWidth(char32_t c) { return c < 0x100 ? 3 : c < 0x800 ? 6 : c < 0x10000 ? 9 : 12; }

}  // namespace

// Below U+0100 the code point is written, not its encoding: U+009B is C2 9B in UTF-8 but becomes
// %9B.
void AppendInert(std::string& out, char32_t c) {
  if (c < 0x100) {
    AppendHexByte(out, static_cast<unsigned char>(c));
    return;
  }
  std::string bytes;
  AppendUtf8(bytes, c);
  for (const char b : bytes) AppendHexByte(out, static_cast<unsigned char>(b));
}

// A percent sign stays as it is, so running the result through again changes nothing.
std::string Inert(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    const char32_t c = DecodeUtf8(s, pos);
    const bool invalid = c == kReplacement && pos - start == 1 &&
                         static_cast<unsigned char>(s[start]) >= 0x80;
    if (invalid) {
      AppendHexByte(out, static_cast<unsigned char>(s[start]));
    } else if (IsControl(c)) {
      AppendInert(out, c);
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

// Counts what Inert would show without building it. A wide character that straddles the edge stays
// in the prefix and is left for Pad to drop.
std::string_view InertPrefix(std::string_view s, size_t cols) {
  size_t used = 0;
  int marks = 0;
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    const char32_t c = DecodeUtf8(s, pos);
    const bool invalid = c == kReplacement && pos - start == 1 &&
                         static_cast<unsigned char>(s[start]) >= 0x80;
    const int w = invalid ? 3 : IsControl(c) ? InertWidth(c) : CharWidth(c);  // as Inert shows
    if (w > 0) {
      if (used >= cols) return s.substr(0, start);
      used += static_cast<size_t>(w);
      marks = 0;
    } else if (++marks > kMaxMarks && used >= cols) {
      // Pad drops the ninth mark in a row, and with the columns used up nothing after it can show,
      // so a long pile of marks is not walked to its end.
      return s.substr(0, start);
    }
  }
  return s;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty from would match at start forever without moving on.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  // The search resumes after the match in s, so inserted text is not searched again: "aaa" with
  // "aa" replaced by "b" gives "ba".
  for (size_t at; (at = s.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(s.substr(start, at - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

// Empty parts are kept: "a,,b" gives three parts and an empty s gives one. sep must not be empty,
// since its length is what moves start past a match.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    parts.emplace_back(s.substr(start, at - start));
  }
  parts.emplace_back(s.substr(start));
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// Bytes of multi-byte characters lie outside A to Z, so they pass unchanged and the length stays
// the same.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view Trim(std::string_view s, std::string_view chars) {
  const size_t b = s.find_first_not_of(chars);
  // Nothing but trimmed bytes: without this return, npos would go into substr.
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

namespace {

bool IsSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t pos = begin;
    if (!IsSpace(DecodeUtf8(s, pos))) break;
    begin = pos;
  }
  size_t end = begin;
  // Decoding runs forward only, so the end is found by moving it past each character that is not a
  // space; spaces between words are thereby kept.
  for (size_t pos = begin; pos < s.size();) {
    const char32_t c = DecodeUtf8(s, pos);
    if (!IsSpace(c)) end = pos;
  }
  return s.substr(begin, end - begin);
}

// substr clamps to the length of s, so a shorter s simply compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string SizeText(size_t bytes) {
  constexpr size_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  // Zero is divisible by every unit, hence the test that lets it fall through to "0 bytes". 1536
  // is no whole number of KiB and stays "1536 bytes".
  if (bytes != 0 && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace base
