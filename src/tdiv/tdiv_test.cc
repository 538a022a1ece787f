#include "tdiv/tdiv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tdiv/tdiv_internal.h"
#include "tdiv/test_pictures.h"

namespace tdiv {
namespace {

using pictures::Rgba;

const std::vector<std::string> kFallback = {"Unable to render image.", "Please download using:",
                                            "", "   :w ."};

constexpr Rgba kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

std::u32string U32(const std::vector<std::string>& lines) {
  std::u32string out;
  for (const std::string& l : lines) {
    for (size_t i = 0; i < l.size();) {
      const auto c = static_cast<unsigned char>(l[i]);
      if (c < 0x80) {
        out.push_back(c);
        ++i;
      } else {  // the braille block is three bytes: E2 A0..A3 xx
        out.push_back(((c & 0x0F) << 12) | ((l[i + 1] & 0x3F) << 6) | (l[i + 2] & 0x3F));
        i += 3;
      }
    }
    out.push_back(U'|');
  }
  return out;
}

TEST(GetBraille, MapsPatternsToDotBits) {
  struct Case {
    std::string_view pattern;
    char32_t want;
  };
  const Case cases[] = {
      {"000000", U' '},      {"100000", U'\u2801'}, {"010000", U'\u2808'}, {"001000", U'\u2802'},
      {"000100", U'\u2810'}, {"000010", U'\u2804'}, {"000001", U'\u2820'}, {"111111", U'\u283F'},
      {"101010", U'\u2807'}, {"010101", U'\u2838'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto got = getBraille(c.pattern);
    ASSERT_TRUE(got);
    EXPECT_EQ(c.want, *got);
  }
  for (std::string_view bad : {"", "10000", "1000000", "10000x", "200000", "00000 "}) {
    SCOPED_TRACE(bad);
    auto got = getBraille(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ("Invalid character entry", got.error().message);
  }
}

TEST(RgbaToGray, DividesChannelsThenWeighs) {
  struct Case {
    uint32_t r, g, b, a;
    int want;
  };
  const Case cases[] = {
      {0xffff, 0xffff, 0xffff, 0xffff, 238},  // white is not 255
      {0, 0, 0, 0, 0},
      {0xffff, 0, 0, 0xffff, 78},
      {0, 0xffff, 0, 0xffff, 82},
      {0, 0, 0xffff, 0xffff, 77},
      {256, 256, 256, 0xffff, 0},              // 256 / 257 is 0
      {0x8000, 0x8000, 0x8000, 0xffff, 118},   // 127 each, not 128
      {128 * 257, 128 * 257, 128 * 257, 0, 119},  // alpha is not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b);
    EXPECT_EQ(c.want, rgbaToGray(c.r, c.g, c.b, c.a));
  }
}

TEST(ErrorDither, DiffusesTruncatedErrorWithStrictThreshold) {
  struct Case {
    const char* name;
    GreyMap in, want;
  };
  const Case cases[] = {
      {"128 is dark", {{128}}, {{0}}},
      {"129 is light", {{129}}, {{1}}},
      // 100 from (0,1) sends 3/16 to (1,0): 115 + 18.75 truncates to 133, light; without it 115
      // would be dark.
      {"error reaches column 0 of the next row", {{0, 100}, {115, 0}}, {{0, 0}, {1, 0}}},
      // 7/16 of 68 is 29.75: 99 + 29.75 truncates to 128, dark (rounding would make it light).
      {"sums truncate", {{68, 99}}, {{0, 0}}},
      // The dots right of and below 120 reach 255 exactly and pass no error, so the lower right
      // gets only 1/16 of 120, 7.5: 121 + 7.5 truncates to 128, dark; 122 + 7.5 is light.
      {"diagonal weight", {{120, 203}, {218, 121}}, {{0, 1}, {1, 0}}},
      {"diagonal weight tips", {{120, 203}, {218, 122}}, {{0, 1}, {1, 1}}},
      // Light dots pass negative error; values are clamped at 0 instead of going negative.
      {"clamped at zero", {{255, 5}, {5, 5}}, {{1, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GreyMap p = c.in;
    const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
    EXPECT_EQ(c.want, errorDither(w, h, p));
    EXPECT_EQ(c.want, p);  // in place
  }
}

TEST(ToBraille, ReadsThreeOfFourRowsAndWholeColumnPairs) {
  struct Case {
    int w, h;
    size_t lines, cells;
  };
  const Case cases[] = {
      {4, 4, 1, 2}, {7, 4, 1, 3}, {4, 3, 0, 0}, {4, 7, 1, 2},
      {4, 8, 2, 2}, {1, 8, 2, 0}, {150, 75, 18, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const GreyMap p(static_cast<size_t>(c.h), std::vector<int>(static_cast<size_t>(c.w), 1));
    const std::u32string got = toBraille(p);
    EXPECT_EQ(c.lines * (c.cells + 1), got.size());
    std::u32string line(c.cells, U'\u283F');
    line.push_back(U'\n');
    for (size_t i = 0; i < c.lines; ++i) EXPECT_EQ(line, got.substr(i * line.size(), line.size()));
  }
  EXPECT_EQ(U"", toBraille({}));
  // Dot order inside a cell, and the fourth row left out.
  const GreyMap p = {{1, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 1}};
  EXPECT_EQ(U"\u2815\u2808\n", toBraille(p));
}

// Render draws the same dots from the same pixels in each exact format.
struct Format {
  const char* name;
  std::string (*solid)(int, int, Rgba);
};
const Format kExactFormats[] = {{"png", pictures::SolidPng}, {"gif", pictures::SolidGif}};

std::string SolidJpeg(int w, int h, Rgba c) {
  std::vector<uint8_t> px;
  for (int i = 0; i < w * h; ++i) px.insert(px.end(), {c.r, c.g, c.b});
  return pictures::EncodeJpeg(w, h, 3, px);
}

TEST(Render, SmallPicturesInEachFormat) {
  for (const Format& f : kExactFormats) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(U"\u283F\u283F||", U32(Render(f.solid(4, 4, kWhite), 4)));
    EXPECT_EQ(U"    |    ||", U32(Render(f.solid(8, 8, kBlack), 8)));
    // Scaled up from 2 x 2: the same white, twice the dots.
    EXPECT_EQ(U"\u283F\u283F||", U32(Render(f.solid(2, 2, kWhite), 4)));
  }
  // JPEG samples differ by decoder; white and black survive any of them.
  EXPECT_EQ(U"\u283F\u283F||", U32(Render(SolidJpeg(4, 4, kWhite), 4)));
  EXPECT_EQ(U"    |    ||", U32(Render(SolidJpeg(8, 8, kBlack), 8)));
}

TEST(Render, LinesFollowTheDotGrid) {
  struct Case {
    int w, h, width;
    size_t lines, cells;
  };
  const Case cases[] = {
      {200, 100, 150, 18, 75},  // a map of 150 x 75, bands at rows 0 to 68
      {7, 8, 7, 2, 3},          // the last dot column is never shown
      {100, 300, 300, 225, 150},
  };
  for (const Case& c : cases) {
    for (auto solid : {pictures::SolidPng, pictures::SolidGif, SolidJpeg}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.width);
      const std::vector<std::string> lines = Render(solid(c.w, c.h, {90, 160, 200, 255}), c.width);
      ASSERT_EQ(c.lines + 1, lines.size());
      EXPECT_EQ("", lines.back());
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(c.cells, U32({lines[i]}).size() - 1) << "line " << i;
      }
    }
  }
}

TEST(Render, DegenerateSizesGiveNoPictureLines) {
  const std::string png = pictures::SolidPng(10, 10, kWhite);
  for (int width : {0, 1, -5}) EXPECT_EQ(std::vector<std::string>{""}, Render(png, width));
  // Scales to less than one dot row.
  EXPECT_EQ(std::vector<std::string>{""}, Render(pictures::SolidPng(1000, 1, kWhite), 300));
  // A GIF whose first frame is empty, followed by a real one.
  pictures::Gif gif{.width = 4, .height = 4, .palette = {kWhite, kBlack}};
  gif.frames.push_back({.width = 0, .height = 0});
  gif.frames.push_back({.width = 4, .height = 4, .pixels = std::vector<uint8_t>(16, 0)});
  std::string file = pictures::EncodeGif(gif);
  // giflib writes no end block for a frame without lines; add it after the code size.
  const size_t empty = file.find(',');
  ASSERT_NE(std::string::npos, empty);
  file.insert(empty + 11, 1, '\0');
  EXPECT_EQ(std::vector<std::string>{""}, Render(file, 4));
}

std::string Truncated(std::string s, size_t n) { return s.substr(0, n); }

TEST(Render, UndecodableBytesFallBack) {
  EXPECT_EQ(kFallback, Render("", 80));
  EXPECT_EQ(kFallback, Render("iHello\tfake\t(NULL)\t0\r\n.\r\n", 80));
  EXPECT_EQ(kFallback, Render("\x89PNG\r\n\x1a\n garbage after a signature", 80));
  EXPECT_EQ(kFallback, Render("BM\x36\0\0\0", 80));  // a format not taken
  // Every cut of each format fails, the last byte included: a picture that ends early is not
  // drawn with its missing rows filled in.
  const std::string files[] = {
      pictures::SolidPng(9, 7, {10, 200, 30, 255}),
      pictures::SolidGif(9, 7, {10, 200, 30, 255}),
      SolidJpeg(9, 7, {10, 200, 30, 255}),
      pictures::EncodeJpeg(16, 16, 3, pictures::PhotoLike(16, 16, 3), 90, true),
  };
  for (const std::string& file : files) {
    ASSERT_NE(kFallback, Render(file, 8));
    for (size_t n = 0; n < file.size(); ++n) {
      SCOPED_TRACE(testing::Message() << n << " of " << file.size() << " bytes");
      ASSERT_EQ(kFallback, Render(Truncated(file, n), 8));
    }
  }
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutBig32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

TEST(Render, RefusesPicturesClaimingTooManyPixels) {
  // The header's size is patched; the decoders would allocate for it before finding the data
  // short.
  std::string png = pictures::SolidPng(1, 1, kWhite);
  PutBig32(png, 16, 100000);  // IHDR width and height
  PutBig32(png, 20, 100000);
  PutBig32(png, 29, Crc32(std::string_view(png).substr(12, 17)));
  std::string gif = pictures::SolidGif(1, 1, kWhite);
  const size_t desc = gif.find(',');  // image descriptor: left, top, width, height
  ASSERT_NE(std::string::npos, desc);
  gif.replace(desc + 5, 4, "\xff\xff\xff\xff");
  std::string jpeg = SolidJpeg(1, 1, kWhite);
  const size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(std::string::npos, sof);
  jpeg.replace(sof + 5, 4, "\xff\xff\xff\xff");  // height, width
  for (const std::string& file : {png, gif, jpeg}) EXPECT_EQ(kFallback, Render(file, 300));
  // A picture that fits the pixel limit but would give a map of millions of dot rows.
  EXPECT_EQ(kFallback, Render(pictures::SolidPng(1, 100000, kWhite), 300));
}

// The grey values scaleImage samples, row by row.
GreyMap Greys(const std::string& file, int width) {
  auto s = scaleImage(file, width);
  EXPECT_TRUE(s) << s.error().message;
  return s ? s->map : GreyMap{};
}

TEST(ScaleImage, SamplesTheNearestPointOfEachDot) {
  // A 10 x 10 grey ramp at 4 dots: ratios of 2.5 read columns and rows 0, 2, 5 and 7.
  pictures::Png png{.width = 10, .height = 10, .colour = pictures::kGrey};
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) png.rows.push_back(static_cast<uint8_t>(20 * x + y));
  }
  const GreyMap got = Greys(pictures::EncodePng(png), 4);
  GreyMap want;
  for (int y : {0, 2, 5, 7}) {
    want.emplace_back();
    for (int x : {0, 2, 5, 7}) {
      const uint32_t v = (20 * x + y) * 257u;
      want.back().push_back(rgbaToGray(v, v, v, 0xffff));
    }
  }
  EXPECT_EQ(want, got);
}

TEST(ScaleImage, PngChannelsArePremultipliedAtTheirDepth) {
  struct Case {
    const char* name;
    pictures::Png png;
    int want;
  };
  const Case cases[] = {
      // 0x8000 / 257 is 127; reduced to 8 bits first it would be 128 and give 119.
      {"16-bit grey", {.width = 1, .height = 1, .colour = pictures::kGrey, .depth = 16,
                       .rows = {0x80, 0x00}}, 118},
      // Half alpha on half grey: 0x8000 * 0x8000 / 0xffff / 257 is 63; via 8 bits 64 gives 59.
      {"16-bit RGBA", {.width = 1, .height = 1, .colour = pictures::kRgbaColour, .depth = 16,
                       .rows = {0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0}}, 58},
      // (200, 100, 50) at alpha 127: v * a / 255 gives 99, 49, 24 (rounding would give 54).
      {"8-bit RGBA", {.width = 1, .height = 1, .rows = {200, 100, 50, 127}}, 53},
      {"transparent", {.width = 1, .height = 1, .rows = {255, 255, 255, 0}}, 0},
      {"palette with transparency", {.width = 1, .height = 1, .colour = pictures::kPalette,
                                     .rows = {0x01}, .palette = {kWhite, {200, 100, 50, 127}}},
       53},
      {"1-bit grey", {.width = 8, .height = 8, .colour = pictures::kGrey, .depth = 1,
                      .rows = std::vector<uint8_t>(8, 0xff)}, 238},
      {"grey with alpha", {.width = 1, .height = 1, .colour = pictures::kGreyAlpha,
                           .rows = {255, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GreyMap got = Greys(pictures::EncodePng(c.png), 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.want, got[0][0]);
  }
}

TEST(ScaleImage, InterlacingChangesNothing) {
  pictures::Png png{.width = 13, .height = 11};
  pictures::GifFrame frame{.width = 13, .height = 11};
  const std::vector<uint8_t> px = pictures::PhotoLike(13, 11, 4);
  png.rows = px;
  for (size_t i = 0; i < px.size(); i += 4) frame.pixels.push_back(px[i] % 4);
  pictures::Gif gif{.width = 13, .height = 11,
                    .palette = {kWhite, kBlack, {200, 100, 50, 255}, {0, 90, 255, 255}},
                    .frames = {frame}};
  for (int width : {5, 13, 40}) {
    SCOPED_TRACE(width);
    const GreyMap plain = Greys(pictures::EncodePng(png), width);
    png.interlaced = true;
    EXPECT_EQ(plain, Greys(pictures::EncodePng(png), width));
    png.interlaced = false;
    const GreyMap plainGif = Greys(pictures::EncodeGif(gif), width);
    gif.frames[0].interlaced = true;
    EXPECT_EQ(plainGif, Greys(pictures::EncodeGif(gif), width));
    gif.frames[0].interlaced = false;
  }
}

TEST(ScaleImage, GifFirstFrameWithTransparencyAndOffset) {
  const int kOrange = 108;  // (200, 100, 50) opaque
  pictures::Gif gif{.width = 8, .height = 8,
                    .palette = {{200, 100, 50, 255}, kWhite, kBlack, {0, 255, 0, 255}}};
  // A 2 x 2 frame at (1, 1): white, transparent green, black, white. Its bounds end at 3, 3,
  // and points above and left of it take palette entry 0.
  gif.frames.push_back(
      {.left = 1, .top = 1, .width = 2, .height = 2, .pixels = {1, 3, 2, 1}, .transparent = 3});
  // A later frame never shows.
  gif.frames.push_back({.width = 8, .height = 8, .pixels = std::vector<uint8_t>(64, 1)});
  const std::string file = pictures::EncodeGif(gif);
  const GreyMap want = {{kOrange, kOrange, kOrange}, {kOrange, 238, 0}, {kOrange, 0, 238}};
  EXPECT_EQ(want, Greys(file, 3));

  // The local colour table wins over the global one.
  gif.frames.resize(1);
  gif.frames[0].palette = {kBlack, kBlack, kWhite, kWhite};
  gif.frames[0].transparent = -1;
  EXPECT_EQ((GreyMap{{0, 0, 0}, {0, 0, 238}, {0, 238, 0}}), Greys(pictures::EncodeGif(gif), 3));
}

// A 1 x 1 GIF with a two-entry palette (white, black) whose one pixel is index; written by hand,
// since giflib's encoder masks indexes to the palette. gce adds a control block.
std::string OnePixelGif(int index, std::string_view gce = "") {
  // LZW with a code size of 2: clear (4), the index, end (5), three bits each, LSB first.
  const char lzw0 = static_cast<char>(4 | index << 3 | (5 & 3) << 6);
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00", 19);
  gif += gce;
  gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02", 12);
  gif += lzw0;
  gif += std::string("\x01\x00\x3b", 3);
  return gif;
}

TEST(ScaleImage, GifPixelsOutsideThePalette) {
  EXPECT_EQ((GreyMap{{0}}), Greys(OnePixelGif(1), 1));
  EXPECT_EQ(kFallback, Render(OnePixelGif(3), 2));
  // A transparent index of 3 enlarges the palette to four entries, the new ones transparent.
  const std::string gce("\x21\xf9\x04\x01\x00\x00\x03\x00", 8);
  EXPECT_EQ((GreyMap{{0}}), Greys(OnePixelGif(3, gce), 1));
  EXPECT_EQ((GreyMap{{238}}), Greys(OnePixelGif(0, gce), 1));
}

TEST(ScaleImage, GifWithADamagedLaterFrameFails) {
  pictures::Gif gif{.width = 4, .height = 4, .palette = {kWhite, kBlack}};
  gif.frames.push_back({.width = 4, .height = 4, .pixels = std::vector<uint8_t>(16, 0)});
  gif.frames.push_back({.width = 4, .height = 4, .pixels = std::vector<uint8_t>(16, 1)});
  const std::string file = pictures::EncodeGif(gif);
  ASSERT_EQ(U"\u283F\u283F||", U32(Render(file, 4)));
  EXPECT_EQ(kFallback, Render(file.substr(0, file.size() - 6), 4));
}

TEST(ScaleImage, JpegKeepsShapeAndNearGrey) {
  // A mid grey picture: decoders differ by a few levels at most.
  std::vector<uint8_t> grey(64 * 48, 150);
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    const GreyMap got = Greys(pictures::EncodeJpeg(64, 48, 1, grey, 95, progressive), 16);
    ASSERT_EQ(12u, got.size());
    for (const auto& row : got) {
      ASSERT_EQ(16u, row.size());
      for (int v : row) EXPECT_NEAR(140, v, 3);  // 150 * 2.8 / 3
    }
  }
  // Colour goes through YCbCr: (200, 100, 50) is 108 in the model.
  const GreyMap orange = Greys(SolidJpeg(64, 48, {200, 100, 50, 255}), 16);
  ASSERT_EQ(12u, orange.size());
  for (const auto& row : orange) {
    for (int v : row) EXPECT_NEAR(108, v, 3);
  }
  // CMYK is stored inverted: all 255 is no ink at all, a key of 0 is full black.
  std::vector<uint8_t> cmyk;
  for (int i = 0; i < 16 * 8; ++i) cmyk.insert(cmyk.end(), {255, 255, 255, static_cast<uint8_t>(i < 64 ? 255 : 0)});
  const GreyMap inks = Greys(pictures::EncodeJpeg(16, 8, 4, cmyk), 2);
  ASSERT_EQ(1u, inks.size());
  EXPECT_NEAR(238, inks[0][0], 3);
  EXPECT_NEAR(238, inks[0][1], 3);
  const GreyMap black = Greys(pictures::EncodeJpeg(16, 8, 4, std::vector<uint8_t>(512, 0)), 2);
  ASSERT_EQ(1u, black.size());
  EXPECT_NEAR(0, black[0][0], 3);
  // A large photo is decoded at a reduced scale and keeps the full picture's proportions.
  const std::string photo = pictures::EncodeJpeg(1600, 1200, 3, pictures::PhotoLike(1600, 1200, 3));
  const GreyMap big = Greys(photo, 148);
  EXPECT_EQ(111u, big.size());
  EXPECT_EQ(148u, big[0].size());
}

}  // namespace
}  // namespace tdiv
