// Pictures to braille at 80 columns (148 dots) beside the decoders alone decoding the same file at
// full size: a 4000 x 3000 photo-like JPEG and a 2000 x 2000 PNG. BM_*Scale is the decoding and
// sampling part of a render, so Scale / Render is the decode share.
#include <benchmark/benchmark.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "tdiv/tdiv.h"
#include "tdiv/tdiv_internal.h"
#include "tdiv/test_pictures.h"

namespace {

constexpr int kDots = (80 - 1 - 5) * 2;

const std::string& Jpeg() {
  static const std::string file =
      tdiv::pictures::EncodeJpeg(4000, 3000, 3, tdiv::pictures::PhotoLike(4000, 3000, 3), 90);
  return file;
}

const std::string& Png() {
  static const std::string file = [] {
    tdiv::pictures::Png p{.width = 2000, .height = 2000, .colour = tdiv::pictures::kRgb};
    p.rows = tdiv::pictures::PhotoLike(2000, 2000, 3);
    return tdiv::pictures::EncodePng(p);
  }();
  return file;
}

// libjpeg-turbo with its defaults, every scanline at full size into one row.
void BM_JpegDecodeAlone(benchmark::State& state) {
  const std::string& file = Jpeg();
  for (auto _ : state) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    std::vector<JSAMPLE> row(c.output_width * static_cast<size_t>(c.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (c.output_scanline < c.output_height) jpeg_read_scanlines(&c, rows, 1);
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetLabel(std::to_string(file.size()) + " bytes");
}
BENCHMARK(BM_JpegDecodeAlone)->Unit(benchmark::kMillisecond);

void BM_JpegRender(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tdiv::Render(Jpeg(), kDots));
}
BENCHMARK(BM_JpegRender)->Unit(benchmark::kMillisecond);

void BM_JpegScale(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tdiv::scaleImage(Jpeg(), kDots));
}
BENCHMARK(BM_JpegScale)->Unit(benchmark::kMillisecond);

struct PngInput {
  const std::string* file;
  size_t pos;
};

void pngRead(png_structp png, png_bytep out, size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  std::memcpy(out, in->file->data() + in->pos, n);
  in->pos += n;
}

// libpng's low-level reader, the whole picture into memory, as it is stored (8-bit RGB).
void BM_PngDecodeAlone(benchmark::State& state) {
  const std::string& file = Png();
  for (auto _ : state) {
    PngInput in{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &in, pngRead);
    png_read_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    std::vector<png_byte> pixels(stride * h);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + y * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetLabel(std::to_string(file.size()) + " bytes");
}
BENCHMARK(BM_PngDecodeAlone)->Unit(benchmark::kMillisecond);

void BM_PngRender(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tdiv::Render(Png(), kDots));
}
BENCHMARK(BM_PngRender)->Unit(benchmark::kMillisecond);

void BM_PngScale(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tdiv::scaleImage(Png(), kDots));
}
BENCHMARK(BM_PngScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
