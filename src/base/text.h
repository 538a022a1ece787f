#pragma once
// Text helpers shared by every module: UTF-8 walking, the quoting used in messages, and padding
// and cutting counted in terminal columns (East Asian wide characters and emoji take two, combining
// marks none).
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[pos] and advances pos past it. An invalid byte decodes as
// U+FFFD and advances by one.
char32_t DecodeUtf8(std::string_view s, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);
size_t CountCodePoints(std::string_view s);
// The byte length of the first n code points of s (all of s when it has fewer).
size_t PrefixBytes(std::string_view s, size_t n);

// A text as a double-quoted literal: quote and backslash escaped, control characters written as
// escapes (\n, \t, \r, \a, \b, \f, \v, else \xNN); printable characters, also outside ASCII, stay.
std::string Quote(std::string_view s);
// One character as a single-quoted literal with the same escapes: '\r', '\x03', 'a'.
std::string QuoteChar(char32_t c);

// The columns c takes on a terminal: 2 for East Asian wide and emoji, 0 for combining marks and
// other zero-width characters (controls included), else 1.
int CharWidth(char32_t c);
// The columns s takes, cluster by cluster as NextCluster counts them.
size_t DisplayWidth(std::string_view s);
// The byte length of the longest prefix of s that fits in cols columns; a wide character that
// would straddle the edge is left out, zero-width characters after the last one that fits kept.
size_t PrefixBytesForWidth(std::string_view s, size_t cols);

// A grapheme cluster: what a reader takes for one character (a letter with its combining marks,
// an emoji sequence joined by U+200D, a flag of two regional indicators, a keycap).
struct Cluster {
  size_t end;  // where the next cluster starts
  int width;   // the columns it takes
};
// The cluster that starts at s[pos], pos < s.size(), by the Unicode rules for cluster boundaries
// (a control character is always a cluster of its own). It takes the columns of its code points
// together, and at least two when it asks for emoji presentation (U+FE0F): no terminal draws it
// wider, whether it joins the sequence into one glyph or draws the parts side by side.
Cluster NextCluster(std::string_view s, size_t pos);
// The same, where the cluster's first code point, first, is already decoded and ends at end.
Cluster NextCluster(std::string_view s, char32_t first, size_t end);
// Whether the code point at s[at] joins the character before it, whatever that is (a combining
// or spacing mark, an emoji modifier, U+FE0F, U+200D): a run of ASCII followed by one ends in a
// cluster's start. Inline below.
bool ExtendsClusterAt(std::string_view s, size_t at);

// "%-*.*s" in columns: s cut to at most max columns, then padded with spaces on the right to width.
std::string PadRight(std::string_view s, int width, int max);
// "%*.*s": as PadRight but padded on the left.
std::string PadLeft(std::string_view s, int width, int max);

// The length of the colour or cursor sequence (ESC "[", digits, ";" or ":", one letter) that
// starts s, or 0 when s does not start with one.
size_t EscapeSequenceLength(std::string_view s);
// A display line fitted to exactly cols columns: the sequences EscapeSequenceLength knows take no
// room and are never cut; text beyond cols is dropped, a cluster whole, but the sequences after
// it are kept, so the line leaves the terminal in the state it would uncut; padded with spaces to
// cols.
std::string FitColumns(std::string_view line, int cols);
// FitColumns appended to out; whether the line held an ESC.
bool AppendFitColumns(std::string& out, std::string_view line, int cols);
// s with the sequences EscapeSequenceLength knows removed.
std::string StripEscapes(std::string_view s);

// Outside text made safe for the terminal: every control (IsControl) and invalid byte is written
// as "%" and two upper-case hexadecimal digits (ESC becomes "%1B"), as a tab is "%09".
std::string Inert(std::string_view s);
// C0 and C1 controls, DEL, and the bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069), which would reorder what the terminal shows around them: a
// right-to-left override makes an address read as another.
inline bool IsControl(char32_t c) {
  if (c < 0xA0) return c < 0x20 || c >= 0x7F;  // C0, DEL, C1
  return c - 0x202A <= 0x202E - 0x202A || c - 0x2066 <= 0x2069 - 0x2066;
}
// The inert form of the control c: its code point in two hexadecimal digits below U+0100 ("%9B"),
// else each of its UTF-8 bytes so ("%E2%80%AE" for U+202E).
void AppendInert(std::string& out, char32_t c);
// The start of s that PadRight(Inert(s), n, cols) can show, for any n: what lies past it is
// never shown, so a long outside text costs no more per frame than what fits.
std::string_view InertPrefix(std::string_view s, size_t cols);

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
// Trims the given bytes from both ends.
std::string_view Trim(std::string_view s, std::string_view chars);
// Trims Unicode white space from both ends.
std::string_view TrimSpace(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);

// A size for messages: "64 MiB", "512 KiB", "1000 bytes", in the largest unit that divides it.
std::string SizeText(size_t bytes);
// ExtendsClusterAt for a code point past U+00FF.
bool ExtendsClusterPastLatin1(std::string_view s, size_t at);
// ASCII and U+0080 to U+00FF (Latin-1 letters and signs, the most common bytes after ASCII) join
// nothing; only the rest is looked up.
inline bool ExtendsClusterAt(std::string_view s, size_t at) {
  return static_cast<unsigned char>(s[at]) >= 0xC4 && ExtendsClusterPastLatin1(s, at);
}

}  // namespace base
