#pragma once
// Text helpers shared by every module: UTF-8 walking, the quoting used in messages, and padding
// and cutting counted in code points rather than bytes.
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

// "%-*.*s": s cut after max code points, then padded with spaces on the right to width.
std::string PadRight(std::string_view s, int width, int max);
// "%*.*s": as PadRight but padded on the left.
std::string PadLeft(std::string_view s, int width, int max);

// Outside text made safe for the terminal: every C0 control, DEL, C1 control and invalid byte is
// written as "%" and two upper-case hexadecimal digits (ESC becomes "%1B"), as a tab is "%09".
std::string Inert(std::string_view s);
bool IsControl(char32_t c);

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

}  // namespace base
