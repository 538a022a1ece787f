#include "found.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "base/text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether the n bytes at a and b agree. Terms are short: a loop here costs less than a call.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Where term occurs in text as whole characters: a term that is not itself whole UTF-8 (typed on
// a terminal that sends Latin-1, say) must not match inside a character, or the highlight would
// split the character's bytes.
template <class F>
void WholeMatches(std::string_view text, std::string_view term, F&& found) {
  auto boundary = [text](size_t i) { return i >= text.size() || !IsContinuation(text[i]); };
  for (size_t i = text.find(term); i != std::string_view::npos;) {
    if (boundary(i) && boundary(i + term.size())) {
      found(i);
      i = text.find(term, i + term.size());
    } else {
      i = text.find(term, i + 1);
    }
  }
}

// The first start at or after from, up to last, where the first and last bytes of term (of n
// bytes, two or more) are found and the rest agrees; last + 1 when there is none. The candidates
// of a block of starts are found at once by comparing the block with term's first byte and the
// block n - 1 further on with its last; text must hold last + n bytes.
size_t SearchPortable(const char* s, size_t from, size_t last, std::string_view term) {
  const size_t n = term.size();
  for (size_t i = from; i <= last; ++i) {
    if (s[i] == term[0] && s[i + n - 1] == term[n - 1] &&
        SameBytes(s + i + 1, term.data() + 1, n - 2)) {
      return i;
    }
  }
  return last + 1;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t SearchAvx2(const char* s, size_t from, size_t last,
                                                  std::string_view term) {
  const size_t n = term.size();
  const __m256i first = _mm256_set1_epi8(term[0]), end = _mm256_set1_epi8(term[n - 1]);
  size_t i = from;
  for (; i + 32 <= last + 1; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + n - 1));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, end))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (SameBytes(s + at + 1, term.data() + 1, n - 2)) return at;
      mask &= mask - 1;
    }
  }
  return SearchPortable(s, i, last, term);
}

size_t SearchSse2(const char* s, size_t from, size_t last, std::string_view term) {
  const size_t n = term.size();
  const __m128i first = _mm_set1_epi8(term[0]), end = _mm_set1_epi8(term[n - 1]);
  size_t i = from;
  for (; i + 16 <= last + 1; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + n - 1));
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, end))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (SameBytes(s + at + 1, term.data() + 1, n - 2)) return at;
      mask &= mask - 1;
    }
  }
  return SearchPortable(s, i, last, term);
}
#endif

// The first place at or after from where term lies wholly in text; text.size() when none does.
size_t Search(std::string_view text, size_t from, std::string_view term) {
  const size_t n = term.size();
  if (n > text.size() || from > text.size() - n) return text.size();
  if (n == 1) {
    const void* at = std::memchr(text.data() + from, term[0], text.size() - from);
    return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : text.size();
  }
  const size_t last = text.size() - n;
  size_t at;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  at = avx2 ? SearchAvx2(text.data(), from, last, term) : SearchSse2(text.data(), from, last, term);
#else
  at = SearchPortable(text.data(), from, last, term);
#endif
  return at > last ? text.size() : at;
}

// The occurrences of one term in one text, asked for in ascending order (mostly): each answer
// is kept, as it is also the answer for any later place up to it.
class Occurring {
 public:
  Occurring(std::string_view text, std::string_view term) : text_(text), term_(term) {}
  // The first place at or after from where term lies; the text's size when there is none.
  size_t Next(size_t from) {
    if (!(from >= from_ && from <= at_)) {
      from_ = from;
      at_ = Search(text_, from, term_);
    }
    return at_;
  }

 private:
  std::string_view text_, term_;
  size_t from_ = std::string_view::npos, at_ = 0;
};

class Found final : public Lines::Marker {
 public:
  Found(std::string_view term, std::string_view on, std::string_view off)
      : term_(term), on_(on), off_(off) {}
  bool Mark(std::string_view line, std::string& out) const override {
    const auto at = Occurrences(line, term_);
    if (at.empty()) return false;
    out.reserve(line.size() + at.size() * (on_.size() + off_.size()));
    size_t from = 0;
    for (const auto& [begin, end] : at) {
      out.append(line.substr(from, begin - from)).append(on_);
      out.append(line.substr(begin, end - begin)).append(off_);
      from = end;
    }
    out.append(line.substr(from));
    return true;
  }

 private:
  std::string term_, on_, off_;
};

}  // namespace

std::vector<std::pair<size_t, size_t>> Occurrences(std::string_view line, std::string_view term) {
  std::vector<std::pair<size_t, size_t>> at;
  if (term.empty()) return at;
  if (line.find('\033') == std::string_view::npos) {
    WholeMatches(line, term, [&](size_t i) { at.emplace_back(i, i + term.size()); });
    return at;
  }
  std::string visible;
  std::vector<size_t> stored;  // the stored offset of each visible byte
  visible.reserve(line.size());
  stored.reserve(line.size());
  for (size_t pos = 0; pos < line.size();) {
    if (const size_t n = base::EscapeSequenceLength(line.substr(pos))) {
      pos += n;
      continue;
    }
    visible.push_back(line[pos]);
    stored.push_back(pos++);
  }
  WholeMatches(visible, term,
               [&](size_t i) { at.emplace_back(stored[i], stored[i + term.size() - 1] + 1); });
  return at;
}

namespace {

// Calls found(i) for each line from first up to last that shows term, in order.
template <class F>
void FindIn(const Lines& lines, std::string_view source, size_t first, size_t last,
            std::string_view term, F&& found) {
  const std::span<const Lines::Entry> entries = lines.entries();
  const std::string_view text = lines.text();
  // Lines lie in two texts, in order in each: the content for most lines, and the store's own
  // text for the rest. Each text is searched once, from line to line: a line shows term when an
  // occurrence lies wholly within it and ends on a character. A line with a colour sequence is
  // matched on its visible text instead; only lines of the store's own text hold one (a line
  // that views the content is printable characters and marks, never a control).
  // The lines that view the content do so in order, so a part of the page before its end looks
  // no further in the content than its last such line goes (a rare term is not looked for all
  // the way to the end by every part).
  size_t source_end = source.size();
  if (last < entries.size()) {
    for (size_t i = last; i > first && i + 64 > last; --i) {
      const Lines::Entry e = entries[i - 1];
      if ((e.size & Lines::kInSource) != 0) {
        source_end = e.offset + (e.size & ~Lines::kInSource);
        break;
      }
    }
  }
  Occurring in_source(source.substr(0, source_end), term), in_text(text, term),
      escape_in_text(text, "\033");
  const size_t n = term.size();
  for (size_t i = first; i < last; ++i) {
    const Lines::Entry e = entries[i];
    const bool kept = (e.size & Lines::kInSource) != 0;
    const std::string_view in = kept ? source : text;
    const size_t begin = e.offset, end = begin + (e.size & ~Lines::kInSource);
    assert(!kept || in.substr(begin, end - begin).find('\033') == std::string_view::npos);
    if (!kept && escape_in_text.Next(begin) < end) {
      if (!Occurrences(lines.Unmarked(i), term).empty()) found(i);
      continue;
    }
    Occurring& occurring = kept ? in_source : in_text;
    for (size_t at = occurring.Next(begin); at + n <= end; at = occurring.Next(at + 1)) {
      if (at + n == end || !IsContinuation(in[at + n])) {
        found(i);
        break;
      }
    }
  }
}

// A long page is searched in parts at once, each on a thread of its own: whether a line shows
// the term depends on that line alone, and the lines are only read while the find lasts. The
// search is bound by how fast the text can be read, which more cores do faster.
constexpr size_t kMostParts = 4;

size_t Processors() {
  static const size_t n = std::max(std::thread::hardware_concurrency(), 1u);
  return n;
}

// Runs part(k) for every k below parts, all at once; the first failure is thrown once all end.
template <class F>
void RunParts(size_t parts, F&& part) {
  std::vector<std::exception_ptr> failed(parts);
  auto run = [&](size_t k) {
    try {
      part(k);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;  // joined on every way out
    threads.reserve(parts);
    for (size_t k = 1; k < parts; ++k) {
      try {
        threads.emplace_back(run, k);
      } catch (const std::system_error&) {
        run(k);  // no thread to be had: this part runs here
      }
    }
    run(0);
  }
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace

void FindLines(const Lines& lines, std::string_view source, size_t first, std::string_view term,
               std::vector<int>& found, size_t lines_per_part) {
  // A match starts on a character; one that cannot never matches.
  if (term.empty() || IsContinuation(term[0])) return;
  const size_t last = lines.size();
  if (first >= last) return;
  const size_t parts =
      std::min({kMostParts, Processors(), (last - first) / std::max<size_t>(lines_per_part, 1)});
  if (parts < 2) {
    // Room for a match on every line, which is only touched as matches are recorded: a term on
    // every line of a long page is not copied over and over as the list doubles.
    if (found.empty()) found.reserve(last - first);
    FindIn(lines, source, first, last, term, [&](size_t i) { found.push_back(static_cast<int>(i)); });
    return;
  }
  // Each part counts its lines first, and then writes them where they go: the list is made
  // once, at its size, and no part's lines are copied.
  const size_t per = (last - first + parts - 1) / parts;
  auto from = [&](size_t k) { return std::min(last, first + k * per); };
  std::vector<size_t> at(parts + 1, 0);
  RunParts(parts, [&](size_t k) {
    size_t count = 0;
    FindIn(lines, source, from(k), from(k + 1), term, [&](size_t) { ++count; });
    at[k + 1] = count;
  });
  at[0] = found.size();
  for (size_t k = 0; k < parts; ++k) at[k + 1] += at[k];
  found.resize(at[parts]);
  RunParts(parts, [&](size_t k) {
    int* out = found.data() + at[k];
    FindIn(lines, source, from(k), from(k + 1), term,
           [&](size_t i) { *out++ = static_cast<int>(i); });
  });
}

std::shared_ptr<const Lines::Marker> FoundMarker(std::string_view term, std::string_view on,
                                                 std::string_view off) {
  return std::make_shared<const Found>(term, on, off);
}
