// GIF through giflib's record loop: the first frame is drawn, row by row, and the later frames
// are read through one row each, so that a damaged file anywhere is refused. DGifSlurp would hold
// every frame.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "tdiv/tdiv_internal.h"

namespace tdiv {

namespace {

// Every frame is decoded; all of them together may hold this many pixels.
constexpr int64_t kMaxAllFrames = 4 * kMaxPixels;

struct Source {
  const GifByteType* data;
  size_t size;
  size_t pos;
};

int readBytes(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  const size_t take = std::min(static_cast<size_t>(std::max(n, 0)), src->size - src->pos);
  std::copy_n(src->data + src->pos, take, out);
  src->pos += take;
  return static_cast<int>(take);
}

base::Error gifError(int code) {
  // GifErrorString has no text for codes it does not know, 0 among them.
  const char* text = GifErrorString(code);
  return base::MakeError(std::string("The GIF file is damaged: ") + (text ? text : "unknown error"));
}

struct CloseGif {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// The rows of a frame in the order they are stored: interlaced frames in four passes.
std::vector<int> rowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

}  // namespace

base::Result<Sampler> decodeGif(std::string_view file, int newWidth) {
  Source src{reinterpret_cast<const GifByteType*>(file.data()), file.size(), 0};
  int err = 0;
  std::unique_ptr<GifFileType, CloseGif> gif(DGifOpen(&src, readBytes, &err));
  if (!gif) return gifError(err);

  std::optional<Sampler> first;
  int transparent = NO_TRANSPARENT_COLOR;  // from the control block before the next frame
  int64_t decoded = 0;
  std::vector<GifPixelType> line;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gifError(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return gifError(gif->Error);
      GraphicsControlBlock gcb;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext &&
          DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
        transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gifError(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gifError(gif->Error);
    const GifImageDesc desc = gif->Image;
    const int64_t pixels = static_cast<int64_t>(desc.Width) * desc.Height;
    decoded += pixels;
    if (pixels > kMaxPixels || decoded > kMaxAllFrames) {
      return base::MakeError("The picture is too large.");
    }
    const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!palette) return base::MakeError("The GIF file has no colour table.");
    // A transparent index past the palette's end enlarges it with transparent entries.
    const int size = std::max(palette->ColorCount, transparent + 1);
    std::array<int, 256> grey{};  // entries past the palette and the transparent one are black
    for (int i = 0; i < std::min(palette->ColorCount, 256); ++i) {
      const GifColorType c = palette->Colors[i];
      grey[i] = i == transparent ? 0 : greyOf8(c.Red, c.Green, c.Blue, 255);
    }
    transparent = NO_TRANSPARENT_COLOR;

    Sampler* s = nullptr;
    if (!first) {
      // The picture's bounds are the first frame's rectangle; points above and to the left of it
      // take palette entry 0.
      auto made = Sampler::Make(newWidth, desc.Left + desc.Width, desc.Top + desc.Height);
      if (!made) return made.error();
      first = std::move(*made);
      s = &*first;
      for (int y = 0; y < desc.Top; ++y) {
        if (int* out = s->Row(y)) std::fill_n(out, s->Width(), grey[0]);
      }
    }
    if (pixels == 0) {
      // No rows to read: skip the frame's compressed data.
      int codeSize = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR) return gifError(gif->Error);
      while (block) {
        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) return gifError(gif->Error);
      }
      continue;
    }
    line.resize(static_cast<size_t>(desc.Width));
    for (int y : rowOrder(desc.Height, desc.Interlace)) {
      if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
        return gifError(gif->Error);
      }
      if (size < 256) {
        for (GifPixelType p : line) {
          if (p >= size) return base::MakeError("The GIF file uses a colour outside its palette.");
        }
      }
      if (!s) continue;
      int* out = s->Row(desc.Top + y);
      if (!out) continue;
      const std::vector<int>& xs = s->Columns();
      for (size_t j = 0; j < xs.size(); ++j) {
        const int x = xs[j] - desc.Left;
        out[j] = x >= 0 ? grey[line[static_cast<size_t>(x)]] : grey[0];
      }
    }
  }
  if (!first) return base::MakeError("The GIF file holds no picture.");
  return std::move(*first);
}

}  // namespace tdiv
