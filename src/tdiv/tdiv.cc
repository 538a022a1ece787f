/*
 * Turns the bytes of a picture into lines of braille text. Render is the outer path: scaleImage
 * picks a decoder by signature, the decoder fills a Sampler with grey values, Sampler::Map copies
 * them into a map, errorDither reduces that to 0 and 1 in place, and toBraille packs the dots into
 * cells. A Sampler is used in a fixed order: Make, then Rescale if the decoder reduced the
 * picture, then Row for each decoded row, then Map.
 */
#include "tdiv/tdiv.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "tdiv/tdiv_internal.h"

namespace tdiv {

namespace {

// Truncation toward zero of a sum, then clamped to a grey value.
int diffused(double v) {
  const double t = std::trunc(v);
  return t < 0 ? 0 : t > 255 ? 255 : static_cast<int>(t);
}

}  // namespace

// The integer division brings 16-bit channels to 0 to 255. The weights sum to 2.8, not 3, so white
// gives 255 * 2.8 / 3 = 238.
int rgbaToGray(uint32_t r, uint32_t g, uint32_t b, uint32_t /*a*/) {
  const double rr = r / 257, gg = g / 257, bb = b / 257;
  return static_cast<int>((rr * 0.92126 + gg * 0.97152 + bb * 0.90722) / 3);
}

GreyMap& errorDither(int w, int h, GreyMap& p) {
  for (int y = 0; y < h; ++y) {
    std::vector<int>& row = p[y];
    std::vector<int>* next = y + 1 < h ? &p[y + 1] : nullptr;
    for (int x = 0; x < w; ++x) {
      const int cur = row[x];
      const bool light = cur > 128;
      // The error is what the dot lost by being drawn as 0 or 255: 120 passes on 120, while 203
      // passes on -52.
      const double err = light ? cur - 255 : cur;
      if (x + 1 < w) row[x + 1] = diffused(err * 0.4375 + row[x + 1]);
      if (next) {
        if (x + 1 < w) (*next)[x + 1] = diffused(err * 0.0625 + (*next)[x + 1]);
        (*next)[x] = diffused(err * 0.3125 + (*next)[x]);
        if (x > 0) (*next)[x - 1] = diffused(err * 0.1875 + (*next)[x - 1]);
      }
      row[x] = light ? 1 : 0;
    }
  }
  return p;
}

// Assumes that all rows are as long as the first. An odd last column and an incomplete last band
// are dropped: 7 x 8 dots give two lines of three cells.
std::u32string toBraille(const GreyMap& p) {
  std::u32string out;
  const int h = static_cast<int>(p.size());
  if (h == 0) return out;
  const int w = static_cast<int>(p[0].size());
  out.reserve(static_cast<size_t>(std::max(h / 4, 0)) * static_cast<size_t>(w / 2 + 1));
  char pattern[6];
  for (int y = 0; y < h - 3; y += 4) {
    for (int x = 0; x < w - 1; x += 2) {
      // The band's fourth row is not drawn, yet its dithering error has already flowed into the
      // band below.
      const int dots[6] = {p[y][x],     p[y][x + 1],     p[y + 1][x],
                           p[y + 1][x + 1], p[y + 2][x], p[y + 2][x + 1]};
      for (int i = 0; i < 6; ++i) pattern[i] = static_cast<char>('0' + dots[i]);
      const auto cell = getBraille(std::string_view(pattern, 6));
      out.push_back(cell ? *cell : U' ');
    }
    out.push_back(U'\n');
  }
  return out;
}

base::Result<char32_t> getBraille(std::string_view pattern) {
  if (pattern.size() != 6) return base::MakeError("Invalid character entry");
  // The pattern runs row by row, but braille numbers its dots down the columns, hence the
  // alternating bits: "101010" is 1 + 2 + 4, U+2807.
  static constexpr int kBits[6] = {1, 8, 2, 16, 4, 32};
  char32_t code = 0;
  for (int i = 0; i < 6; ++i) {
    if (pattern[i] == '1') {
      code += static_cast<char32_t>(kBits[i]);
    } else if (pattern[i] != '0') {
      return base::MakeError("Invalid character entry");
    }
  }
  return code == 0 ? U' ' : U'\u2800' + code;
}

base::Result<Sampler> Sampler::Make(int newWidth, int maxX, int maxY) {
  Sampler s;
  s.maxX_ = std::max(maxX, 0);
  s.maxY_ = std::max(maxY, 0);
  // An empty grid is a success, not an error, and ends as a picture without lines.
  if (newWidth < 1 || maxX < 1 || maxY < 1) return s;
  const double height = static_cast<double>(maxY) / static_cast<double>(maxX) * newWidth;
  // Compared as a double, since converting a value too large for int would be undefined.
  if (height >= static_cast<double>(kMaxDotRows + 1)) {
    return base::MakeError("The picture is too tall to draw.");
  }
  const int newHeight = static_cast<int>(height);
  if (newHeight < 1) return s;
  const double xRatio = static_cast<double>(maxX) / newWidth;
  const double yRatio = static_cast<double>(maxY) / newHeight;
  s.xs_.resize(static_cast<size_t>(newWidth));
  for (int j = 0; j < newWidth; ++j) s.xs_[j] = std::min(static_cast<int>(j * xRatio), maxX - 1);
  s.ys_.resize(static_cast<size_t>(newHeight));
  for (int i = 0; i < newHeight; ++i) s.ys_[i] = std::min(static_cast<int>(i * yRatio), maxY - 1);
  s.collectRows();
  return s;
}

void Sampler::Rescale(int outW, int outH) {
  if (maxX_ < 1 || maxY_ < 1) return;
  for (int& x : xs_) {
    // Widened to 64 bits so the product cannot overflow. Column 1000 of 1600 becomes 125 at a
    // width of 200.
    x = static_cast<int>(static_cast<int64_t>(x) * outW / maxX_);
  }
  for (int& y : ys_) {
    y = static_cast<int>(static_cast<int64_t>(y) * outH / maxY_);
  }
  maxX_ = outW;
  maxY_ = outH;
  // This zeroes the grey values and may move them, so rescaling must come before the first Row
  // call.
  collectRows();
}

void Sampler::collectRows() {
  rows_ = ys_;
  // Removing adjacent duplicates is enough because ys_ ascends: 0, 0, 1, 1 becomes 0, 1.
  rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
  grey_.assign(rows_.size() * xs_.size(), 0);
}

int* Sampler::Row(int y) {
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), y);
  if (it == rows_.end() || *it != y) return nullptr;
  return grey_.data() + static_cast<size_t>(it - rows_.begin()) * xs_.size();
}

GreyMap Sampler::Map() const {
  GreyMap map(ys_.size());
  size_t slot = 0;
  for (size_t i = 0; i < ys_.size(); ++i) {
    while (rows_[slot] != ys_[i]) ++slot;  // both ascend
    const int* row = grey_.data() + slot * xs_.size();
    map[i].assign(row, row + xs_.size());
  }
  return map;
}

base::Result<Scaled> scaleImage(std::string_view file, int newWidth) {
  base::Result<Sampler> s = base::MakeError("The picture is not a PNG, JPEG or GIF file.");
  if (file.starts_with("\x89PNG\r\n\x1a\n")) {
    s = decodePng(file, newWidth);
  } else if (file.starts_with("\xff\xd8\xff")) {
    s = decodeJpeg(file, newWidth);
  } else if (file.starts_with("GIF87a") || file.starts_with("GIF89a")) {
    s = decodeGif(file, newWidth);
  }
  if (!s) return s.error();
  return Scaled{s->Width(), s->Height(), s->Map()};
}

std::vector<std::string> Render(std::string_view in, int width) {
  auto scaled = scaleImage(in, width);
  if (!scaled) return FallbackLines();
  const std::u32string cells = toBraille(errorDither(scaled->width, scaled->height, scaled->map));
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(scaled->height / 4 + 1));
  std::string line;
  for (char32_t c : cells) {
    if (c == U'\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      base::AppendUtf8(line, c);
    }
  }
  // What follows the last line feed is empty, so the result ends with an empty line, the only one
  // when there are no bands.
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace tdiv
