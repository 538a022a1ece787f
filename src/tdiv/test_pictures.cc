/*
 * Turns plain descriptions of pictures into the bytes of PNG, GIF and JPEG files, and makes sample
 * pixels to feed them. The PNG and GIF encoders hand their library a std::string as user pointer
 * and the write callbacks append to it; the JPEG encoder lets libjpeg fill a buffer of its own and
 * copies that. Calls keep the order the libraries need: destination, header and colours, rows,
 * then the closing call that completes the file.
 */
#include "tdiv/test_pictures.h"

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tdiv::pictures {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test picture: %s\n", what);
  std::abort();
}

// libpng requires that its error handler not return. die aborts, so EncodePng needs no setjmp.
void pngError(png_structp, png_const_charp message) { die(message); }
void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// Given all the same, because with a null flush function libpng falls back on one that treats the
// user pointer as a FILE*.
void pngFlush(png_structp) {}

// giflib takes any count other than n as a failed write.
int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
  return n;
}

// giflib wants a power of two entries, at least two.
ColorMapObject* gifMap(const std::vector<Rgba>& palette) {
  if (palette.empty()) return nullptr;
  // 1 or 2 entries give 2, 3 give 4, 5 give 8; the added ones stay black. Alpha is dropped.
  int count = 2;
  while (count < static_cast<int>(palette.size())) count *= 2;
  std::vector<GifColorType> colours(static_cast<size_t>(count), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
  ColorMapObject* map = GifMakeMapObject(count, colours.data());
  if (!map) die("GifMakeMapObject");
  return map;
}

}  // namespace

std::string EncodePng(const Png& p) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
               p.depth, p.colour, p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (p.colour == kPalette) {
    std::vector<png_color> colours;
    std::vector<png_byte> alpha;
    for (const Rgba& c : p.palette) {
      colours.push_back({c.r, c.g, c.b});
      alpha.push_back(c.a);
    }
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    while (!alpha.empty() && alpha.back() == 255) alpha.pop_back();
    // Entries past the end of tRNS count as opaque, so trailing 255s are not written: alphas {0,
    // 255, 128, 255} leave three bytes.
    if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  }
  png_write_info(png, info);
  // Taking the stride from the data also suits packed depths: 10 pixels at depth 1 and 4 rows are
  // 8 bytes, so 2 per row. A zero height never gets here, as png_set_IHDR rejects it.
  const size_t stride = p.rows.size() / static_cast<size_t>(p.height);
  std::vector<png_bytep> rows;
  for (int y = 0; y < p.height; ++y) {
    rows.push_back(const_cast<png_bytep>(p.rows.data()) + static_cast<size_t>(y) * stride);
  }
  // Takes full rows even for Adam7 and makes the passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string SolidPng(int w, int h, Rgba c) {
  Png p{.width = w, .height = h};
  for (int i = 0; i < w * h; ++i) p.rows.insert(p.rows.end(), {c.r, c.g, c.b, c.a});
  return EncodePng(p);
}

std::string EncodeGif(const Gif& g) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gifWrite, &err);
  if (!gif) die("EGifOpen");
  // Selects GIF89a, which control blocks need. EGifPutScreenDesc writes the version, so this comes
  // first.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = gifMap(g.palette);
  if (EGifPutScreenDesc(gif, g.width, g.height, 8, 0, global) == GIF_ERROR) die("screen");
  // giflib has made its own copy by now, and freeing a null map does nothing.
  GifFreeMapObject(global);
  for (const GifFrame& f : g.frames) {
    if (f.transparent >= 0) {
      // A control block applies to the image that follows, so it goes out before the descriptor.
      GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, f.transparent};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR) die("gcb");
    }
    ColorMapObject* local = gifMap(f.palette);
    if (EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_ERROR) {
      die("image");
    }
    GifFreeMapObject(local);
    std::vector<int> order;
    if (f.interlaced) {
      // giflib writes lines in the order given, so interlacing happens here: 10 rows go out as 0
      // 8, then 4, then 2 6, then 1 3 5 7 9.
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < f.height; y += kStep[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      std::vector<GifPixelType> line(f.pixels.begin() + y * f.width,
                                     f.pixels.begin() + (y + 1) * f.width);
      if (EGifPutLine(gif, line.data(), f.width) == GIF_ERROR) die("line");
    }
  }
  if (EGifCloseFile(gif, &err) == GIF_ERROR) die("close");
  return out;
}

std::string SolidGif(int w, int h, Rgba c) {
  GifFrame f{.width = w, .height = h, .pixels = std::vector<uint8_t>(w * h, 0)};
  return EncodeGif(Gif{.width = w, .height = h, .palette = {c, {0, 0, 0, 255}}, .frames = {f}});
}

std::string EncodeJpeg(int w, int h, int components, const std::vector<uint8_t>& samples,
                       int quality, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  // Reads in_color_space, so that is set above; it would also overwrite quality and progression,
  // so those come below.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The buffer libjpeg allocated outlives the compressor and is ours to free once copied.
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

std::vector<uint8_t> PhotoLike(int w, int h, int components) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) *
                          static_cast<size_t>(components));
  // A fixed seed, so equal sizes give equal bytes on each call.
  uint32_t seed = 12345;
  size_t i = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      // Tiles of 97 x 131 pixels, brightened where the tile's column and row add up to a multiple
      // of 5.
      const bool edge = (x / 97 + y / 131) % 5 == 0;
      for (int c = 0; c < components; ++c) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits of seed give noise from -8 to 7, so base stays between 50 and 245.
        const double base = 128 + 70 * std::sin(6.0 * u + 2.0 * c) * std::cos(4.0 * v - c) +
                            (edge ? 40 : 0) + static_cast<int>(seed >> 28) - 8;
        px[i++] = static_cast<uint8_t>(std::clamp(base, 0.0, 255.0));
      }
    }
  }
  return px;
}

}  // namespace tdiv::pictures
