#pragma once
// Pictures made in memory for the tests, benchmarks and fuzz seeds, encoded by the same libraries
// the decoders use. Encoding failures abort: these are test helpers.
#include <cstdint>
#include <string>
#include <vector>

namespace tdiv::pictures {

struct Rgba {
  uint8_t r, g, b, a;
};

// PNG colour types as the file format numbers them.
enum PngColour { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgbaColour = 6 };

struct Png {
  int width = 0;
  int height = 0;
  PngColour colour = kRgbaColour;
  int depth = 8;
  bool interlaced = false;
  // The rows as the file stores them: samples packed at depth bits, 16-bit ones big-endian.
  std::vector<uint8_t> rows{};
  // For kPalette: the entries; an alpha below 255 goes into the transparency chunk.
  std::vector<Rgba> palette{};
};
std::string EncodePng(const Png& png);
// A w x h 8-bit RGBA picture of one colour.
std::string SolidPng(int w, int h, Rgba c);

struct GifFrame {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  std::vector<uint8_t> pixels{};  // palette indexes, row by row from the top
  std::vector<Rgba> palette{};    // a local colour table when not empty
  int transparent = -1;         // the transparent index of a control block when not -1
};
struct Gif {
  int width = 0;
  int height = 0;
  std::vector<Rgba> palette{};  // the global colour table when not empty
  std::vector<GifFrame> frames{};
};
std::string EncodeGif(const Gif& gif);
std::string SolidGif(int w, int h, Rgba c);

// components is 1 (grey), 3 (RGB) or 4 (CMYK, stored inverted as Adobe writes it); samples row
// by row.
std::string EncodeJpeg(int w, int h, int components, const std::vector<uint8_t>& samples,
                       int quality = 90, bool progressive = false);

// Smooth gradients, edges and fine noise, like a photograph to a compressor: w x h x components.
std::vector<uint8_t> PhotoLike(int w, int h, int components);

}  // namespace tdiv::pictures
