#pragma once
// The stages of a braille picture and the decoders behind them. Only tdiv's sources and tests
// include this.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tdiv {

// One row of grey values per dot row: 0 to 255 before dithering, 0 or 1 after it.
using GreyMap = std::vector<std::vector<int>>;

// Pictures whose pixels would exceed this are refused before anything is allocated for them, so
// a header claiming enormous dimensions costs nothing.
inline constexpr int64_t kMaxPixels = 40'000'000;
// Pictures that must be held whole while decoding (interlaced PNG) are refused above this size.
inline constexpr int64_t kMaxFrameBytes = 128 << 20;
// The dot map of a very tall, thin picture is refused above this many rows (a thousand lines of
// braille per 4000 rows).
inline constexpr int64_t kMaxDotRows = 12'000;

// The grey value of a colour given as 16-bit channels premultiplied by alpha; a is not used.
int rgbaToGray(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
// Floyd-Steinberg error diffusion of the w x h map p to 0 and 1, in place; returns p.
GreyMap& errorDither(int w, int h, GreyMap& p);
// The cells of the dithered map p, a line feed after each band of four rows.
std::u32string toBraille(const GreyMap& p);
// The cell for a six-character pattern of "0" and "1": dots top-left, top-right, middle-left,
// middle-right, bottom-left, bottom-right. "000000" is a space.
base::Result<char32_t> getBraille(std::string_view pattern);

struct Scaled {
  int width = 0;
  int height = 0;
  GreyMap map;
};
// Decodes a PNG, JPEG or GIF recognised by its signature and samples its grey values at
// newWidth dots across, the height following the picture's aspect ratio.
base::Result<Scaled> scaleImage(std::string_view file, int newWidth);

// The dot grid over a picture maxX x maxY points large: which source point each dot reads, and
// the grey values of the sampled source rows as a decoder delivers them.
class Sampler {
 public:
  // Fails when the grid would have more than kMaxDotRows rows.
  static base::Result<Sampler> Make(int newWidth, int maxX, int maxY);

  int Width() const { return static_cast<int>(xs_.size()); }
  int Height() const { return static_cast<int>(ys_.size()); }
  // The source column of each dot column.
  const std::vector<int>& Columns() const { return xs_; }
  // Moves the grid onto the same picture decoded at outW x outH points (a reduced scale):
  // each source point is mapped proportionally.
  void Rescale(int outW, int outH);
  // Where the grey values of source row y go (Width() of them), or nullptr when no dot reads
  // that row.
  int* Row(int y);
  // The grey map: each dot row a copy of its source row.
  GreyMap Map() const;

 private:
  Sampler() = default;
  void collectRows();

  int maxX_ = 0;
  int maxY_ = 0;
  std::vector<int> xs_;     // source column per dot column
  std::vector<int> ys_;     // source row per dot row
  std::vector<int> rows_;   // the distinct source rows, ascending
  std::vector<int> grey_;   // Width() values per distinct row
};

// Decoders: each reads the picture's size, makes the dot grid newWidth dots across, and fills
// the rows the grid reads. The whole file is decoded and checked, also where no dot reads it.
base::Result<Sampler> decodePng(std::string_view file, int newWidth);
base::Result<Sampler> decodeJpeg(std::string_view file, int newWidth);
base::Result<Sampler> decodeGif(std::string_view file, int newWidth);

// Grey of an 8-bit colour that is not premultiplied: each channel becomes v * a / 255 as
// 16-bit premultiplied would after dividing by 257.
inline int greyOf8(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return rgbaToGray((r * a / 255) * 257, (g * a / 255) * 257, (b * a / 255) * 257, a * 257);
}
// Grey of a 16-bit colour that is not premultiplied.
inline int greyOf16(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return rgbaToGray(r * a / 0xffff, g * a / 0xffff, b * a / 0xffff, a);
}

}  // namespace tdiv
