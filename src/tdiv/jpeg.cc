// JPEG through libjpeg-turbo. Its default error handler calls exit() and its default message
// handler prints on the terminal; both are replaced, and a file that ends early is a failure
// instead of a picture padded with grey.
// jpeglib.h needs stdio's FILE declared before it; jerror.h gives the warning codes.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>

#include "tdiv/tdiv_internal.h"

namespace tdiv {

namespace {

// More scans than this make a small hostile file take minutes to decode.
constexpr int kMaxScans = 500;

struct Errors {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<Errors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Level -1 is a warning about damaged data, which is tolerated, except the end of the file
// coming before the end of the picture.
void message(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) fail(cinfo);
}

void progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<Errors*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "The JPEG file has too many scans.");
    std::longjmp(e->jump, 1);
  }
}

// A 16-bit channel from a shifted sum, as the standard colour model converts YCbCr.
uint32_t clamp16(int32_t v) {
  v >>= 8;
  return v < 0 ? 0 : v > 0xffff ? 0xffff : static_cast<uint32_t>(v);
}

int greyOfYCbCr(int y, int cb, int cr) {
  const int32_t y1 = y * 0x10101;
  cb -= 128;
  cr -= 128;
  return rgbaToGray(clamp16(y1 + 91881 * cr), clamp16(y1 - 22554 * cb - 46802 * cr),
                    clamp16(y1 + 116130 * cb), 0xffff);
}

// CMYK is stored inverted, as Adobe writes it.
int greyOfCmyk(uint32_t c, uint32_t m, uint32_t y, uint32_t k) {
  const uint32_t w = k * 0x101;
  return rgbaToGray(c * 0x101 * w / 0xffff, m * 0x101 * w / 0xffff, y * 0x101 * w / 0xffff,
                    0xffff);
}

void sampleRow(const JSAMPLE* row, J_COLOR_SPACE space, Sampler* s, int* out) {
  const std::vector<int>& xs = s->Columns();
  const size_t n = xs.size();
  for (size_t j = 0; j < n; ++j) {
    const size_t x = static_cast<size_t>(xs[j]);
    switch (space) {
      case JCS_GRAYSCALE:
        out[j] = rgbaToGray(row[x] * 0x101u, row[x] * 0x101u, row[x] * 0x101u, 0xffff);
        break;
      case JCS_CMYK: {
        const JSAMPLE* p = row + x * 4;
        out[j] = greyOfCmyk(p[0], p[1], p[2], p[3]);
        break;
      }
      case JCS_YCbCr: {
        const JSAMPLE* p = row + x * 3;
        out[j] = greyOfYCbCr(p[0], p[1], p[2]);
        break;
      }
      default: {
        const JSAMPLE* p = row + x * 3;
        out[j] = rgbaToGray(p[0] * 0x101u, p[1] * 0x101u, p[2] * 0x101u, 0xffff);
        break;
      }
    }
  }
}

// The colour space asked of the decoder: the stored one, so that the conversion to RGB can follow
// the standard colour model point by point.
J_COLOR_SPACE outputSpace(J_COLOR_SPACE stored) {
  switch (stored) {
    case JCS_GRAYSCALE:
      return JCS_GRAYSCALE;
    case JCS_YCbCr:
      return JCS_YCbCr;
    case JCS_CMYK:
    case JCS_YCCK:
      return JCS_CMYK;
    default:
      return JCS_RGB;
  }
}

// No C++ object lives in the setjmp frames below, so the jump skips no destructor.
bool readHeader(j_decompress_ptr cinfo, Errors* e, jpeg_progress_mgr* monitor,
                const std::string_view* file) {
  if (setjmp(e->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->progress = monitor;
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(file->data()),
               static_cast<unsigned long>(file->size()));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(e->message, sizeof e->message, "The JPEG file holds no picture.");
    return false;
  }
  return true;
}

// The picture may be decoded at 1/2, 1/4 or 1/8 of its size, as long as it stays at least twice
// the dot grid in each direction: the inverse transform then does most of the work.
void chooseScale(j_decompress_ptr cinfo, int dotsX, int dotsY) {
  for (unsigned denom : {8u, 4u, 2u}) {
    cinfo->scale_num = 1;
    cinfo->scale_denom = denom;
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_width >= 2u * static_cast<unsigned>(dotsX) &&
        cinfo->output_height >= 2u * static_cast<unsigned>(dotsY)) {
      return;
    }
  }
  cinfo->scale_denom = 1;
}

bool readRows(j_decompress_ptr cinfo, Errors* e, Sampler* s) {
  if (setjmp(e->jump)) return false;
  cinfo->out_color_space = outputSpace(cinfo->jpeg_color_space);
  cinfo->do_fancy_upsampling = FALSE;  // the model takes the nearest chroma sample
  cinfo->dct_method = JDCT_ISLOW;
  chooseScale(cinfo, s->Width(), s->Height());
  jpeg_start_decompress(cinfo);
  s->Rescale(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height));
  const JDIMENSION stride = cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               stride, 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    const int y = static_cast<int>(cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, row, 1) != 1) {
      std::snprintf(e->message, sizeof e->message, "The JPEG file ends early.");
      return false;
    }
    if (int* out = s->Row(y)) sampleRow(row[0], cinfo->out_color_space, s, out);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

struct Decompress {
  jpeg_decompress_struct cinfo{};
  ~Decompress() { jpeg_destroy_decompress(&cinfo); }
};

}  // namespace

base::Result<Sampler> decodeJpeg(std::string_view file, int newWidth) {
  Errors errors{};
  jpeg_progress_mgr monitor{};
  monitor.progress_monitor = progress;
  Decompress d;
  d.cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = fail;
  errors.pub.emit_message = message;
  if (!readHeader(&d.cinfo, &errors, &monitor, &file)) return base::MakeError(errors.message);
  const int64_t w = d.cinfo.image_width, h = d.cinfo.image_height;
  if (w * h > kMaxPixels) return base::MakeError("The picture is too large.");
  auto sampler = Sampler::Make(newWidth, static_cast<int>(w), static_cast<int>(h));
  if (!sampler) return sampler;
  if (!readRows(&d.cinfo, &errors, &*sampler)) return base::MakeError(errors.message);
  return sampler;
}

}  // namespace tdiv
