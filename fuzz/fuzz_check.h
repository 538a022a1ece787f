#pragma once
// What the fuzz targets share: a property check that stops the run, small tests of text, and the
// test of what bytes may reach the terminal.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace fuzzcheck {

inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    __builtin_trap();
  }
}

// How many times c occurs in s.
inline size_t Count(std::string_view s, char c) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), c));
}

// Whether s is a host name of the host alphabet: letters, digits, "_", "-" and ".", at least one.
inline bool IsHostName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Whether s is a port number: digits only, from 1 to 65535 (leading zeros allowed).
inline bool IsPortNumber(std::string_view s) {
  if (s.empty()) return false;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 100000u);
  }
  return value >= 1 && value <= 65535;
}

// The length of the colour or style sequence (ESC "[", digits, ";" and ":", then "m") at the
// start of s, or 0 when s does not start with one.
inline size_t SgrLength(std::string_view s) {
  if (s.size() < 3 || s[0] != '\033' || s[1] != '[') return 0;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    if (c == 'm') return i + 1;
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return 0;
  }
  return 0;
}

// The first byte of s that is not part of text the terminal merely shows: a C0 control other
// than those in allowed, DEL, an invalid UTF-8 byte, or a C1 control in its UTF-8 form (U+0080 to
// U+009F, the 8-bit CSI U+009B among them). An ESC counts too unless its whole sequence is one
// that sequence_length (returning its length, or 0) accepts. npos when there is none.
template <class SequenceLength>
size_t FirstForeign(std::string_view s, std::string_view allowed, SequenceLength sequence_length) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1B) {
      const size_t n = sequence_length(s.substr(i));
      if (n == 0) return i;
      i += n;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      if (allowed.find(static_cast<char>(b)) == std::string_view::npos) return i;
      ++i;
      continue;
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0)
      len = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0)
      len = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0)
      len = 4, cp = b & 0x07, min = 0x10000;
    else
      return i;
    if (i + len > s.size()) return i;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    if (cp >= 0x80 && cp < 0xA0) return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace fuzzcheck
