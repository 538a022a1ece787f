// PNG through libpng's low-level interface: the simplified one applies gamma and reduces 16-bit
// samples, and the grey values must come from the stored samples at their full depth.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "tdiv/tdiv_internal.h"

namespace tdiv {

namespace {

struct Source {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

// libpng's errors end here and jump back to the setjmp of the stage that is running.
struct Failure {
  char message[256];
};

void readBytes(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (src->size - src->pos < n) png_error(png, "The PNG file ends early.");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

void fail(png_structp png, png_const_charp message) {
  auto* f = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", message);
  png_longjmp(png, 1);
}

// The default prints "libpng warning" on the terminal.
void ignoreWarning(png_structp, png_const_charp) {}

struct Header {
  png_uint_32 width;
  png_uint_32 height;
  int depth;     // 8 or 16 bits per channel
  int channels;  // grey, grey and alpha, RGB or RGBA
  bool interlaced;
  size_t rowBytes;
};

// Reads up to the first pixel data and sets the decoding up for rows of 8- or 16-bit channels.
// Grey and missing alpha are left to the sampling, which reads only the sampled points.
// No C++ object lives in these setjmp frames, so the jump skips no destructor.
bool readHeader(png_structp png, png_infop info, Header* h, Failure* f) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  h->width = png_get_image_width(png, info);
  h->height = png_get_image_height(png, info);
  if (static_cast<int64_t>(h->width) * h->height > kMaxPixels) {
    std::snprintf(f->message, sizeof f->message, "The picture is too large.");
    return false;
  }
  png_set_expand(png);  // palette and small grey depths to 8 bits, transparency key to alpha
  h->interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);
  h->depth = png_get_bit_depth(png, info);
  h->channels = png_get_channels(png, info);
  h->rowBytes = png_get_rowbytes(png, info);
  if (h->channels < 1 || h->channels > 4 || (h->depth != 8 && h->depth != 16)) {
    std::snprintf(f->message, sizeof f->message, "The PNG file has an unknown pixel layout.");
    return false;
  }
  return true;
}

// Channel c of the pixel at p.
template <int kBytes>
uint32_t channel(const png_byte* p, int c) {
  if constexpr (kBytes == 1) {
    return p[c];
  } else {
    return static_cast<uint32_t>(p[2 * c] << 8 | p[2 * c + 1]);
  }
}

template <int kBytes>
void sampleAt(const png_byte* row, int channels, const std::vector<int>& xs, int* out) {
  constexpr uint32_t kOpaque = kBytes == 1 ? 0xff : 0xffff;
  const auto grey = kBytes == 1 ? greyOf8 : greyOf16;
  const size_t n = xs.size();
  const size_t step = static_cast<size_t>(channels) * kBytes;
  for (size_t j = 0; j < n; ++j) {
    const png_byte* p = row + static_cast<size_t>(xs[j]) * step;
    switch (channels) {
      case 1: {
        const uint32_t v = channel<kBytes>(p, 0);
        out[j] = grey(v, v, v, kOpaque);
        break;
      }
      case 2: {
        const uint32_t v = channel<kBytes>(p, 0);
        out[j] = grey(v, v, v, channel<kBytes>(p, 1));
        break;
      }
      case 3:
        out[j] = grey(channel<kBytes>(p, 0), channel<kBytes>(p, 1), channel<kBytes>(p, 2), kOpaque);
        break;
      default:
        out[j] = grey(channel<kBytes>(p, 0), channel<kBytes>(p, 1), channel<kBytes>(p, 2),
                      channel<kBytes>(p, 3));
        break;
    }
  }
}

void sampleRow(const png_byte* row, const Header* h, Sampler* s, int* out) {
  if (h->depth == 8) {
    sampleAt<1>(row, h->channels, s->Columns(), out);
  } else {
    sampleAt<2>(row, h->channels, s->Columns(), out);
  }
}

// Streams the rows through one buffer, keeping the grey values of the sampled ones.
bool readRows(png_structp png, png_infop info, const Header* h, png_bytep row, Sampler* s) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < h->height; ++y) {
    png_read_row(png, row, nullptr);
    if (int* out = s->Row(static_cast<int>(y))) sampleRow(row, h, s, out);
  }
  png_read_end(png, info);  // a missing end chunk or a bad checksum fails here
  return true;
}

// Interlaced rows are complete only after the last pass, so the picture is held whole.
bool readWhole(png_structp png, png_infop info, const Header* h, png_bytepp rows, Sampler* s) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  for (png_uint_32 y = 0; y < h->height; ++y) {
    if (int* out = s->Row(static_cast<int>(y))) sampleRow(rows[y], h, s, out);
  }
  return true;
}

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

base::Result<Sampler> decodePng(std::string_view file, int newWidth) {
  Failure failure{};
  Source src{reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0};
  ReadStruct rs;
  rs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, fail, ignoreWarning);
  if (!rs.png) return base::MakeError("Out of memory for the PNG decoder.");
  rs.info = png_create_info_struct(rs.png);
  if (!rs.info) return base::MakeError("Out of memory for the PNG decoder.");
  png_set_read_fn(rs.png, &src, readBytes);
  png_set_user_limits(rs.png, 1u << 24, 1u << 24);

  Header h{};
  if (!readHeader(rs.png, rs.info, &h, &failure)) return base::MakeError(failure.message);
  auto sampler = Sampler::Make(newWidth, static_cast<int>(h.width), static_cast<int>(h.height));
  if (!sampler) return sampler;

  if (!h.interlaced) {
    std::vector<png_byte> row(h.rowBytes);
    if (!readRows(rs.png, rs.info, &h, row.data(), &*sampler)) {
      return base::MakeError(failure.message);
    }
    return sampler;
  }
  if (static_cast<int64_t>(h.rowBytes) * h.height > kMaxFrameBytes) {
    return base::MakeError("The interlaced picture is too large.");
  }
  std::vector<png_byte> pixels(h.rowBytes * h.height);
  std::vector<png_bytep> rows(h.height);
  for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = pixels.data() + y * h.rowBytes;
  if (!readWhole(rs.png, rs.info, &h, rows.data(), &*sampler)) {
    return base::MakeError(failure.message);
  }
  return sampler;
}

}  // namespace tdiv
