// Local files and directories as pages, and pictures from a hostile gopher server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "tdiv/test_pictures.h"

namespace {

using sktest::TestClient;

// The lines a page shows in place of a picture that could not be drawn. They are compared whole
// with WrappedContent, so the empty line and the leading spaces count.
const std::vector<std::string> kFallback = {"Unable to render image.", "Please download using:",
                                            "", "   :w ."};

// Editors leave backup files named "notes.txt~": their links and reloads must open them.
TEST(HandleLocal, FollowsAndReloadsNamesHoldingATilde) {
  TestClient t;
  const std::string root = t.dir.Join("files");
  mkdir(root.c_str(), 0755);
  sktest::WriteFile(root + "/notes.txt~", "backup\n");
  auto lock = t.Lock();

  t.c.Visit(root);
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  // One file gives two links: the listing puts another entry first, so the file is Links[1] and
  // the user's link "2".
  ASSERT_EQ(2u, t.c.PageState.Current()->Links.size());
  t.c.goToLink("2");
  sktest::Settle(t.c);
  ASSERT_EQ(2, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ(root + "/notes.txt~", t.c.PageState.Current()->Location.Resource);
  EXPECT_EQ("backup", t.c.PageState.Current()->WrappedContent[0]);
  EXPECT_FALSE(t.c.ReloadPage());
  sktest::Settle(t.c);
  EXPECT_EQ("backup", t.c.PageState.Current()->WrappedContent[0]) << t.c.Message;
  // Had the reload failed and left the old page in place, the text would still match, so the
  // message has to show no error as well.
  EXPECT_FALSE(t.c.MessageIsErr) << t.c.Message;
}

TEST(HandleLocal, ListsFollowsAndShowsFiles) {
  TestClient t;
  const std::string root = t.dir.Join("files");
  mkdir(root.c_str(), 0755);
  sktest::WriteFile(root + "/notes.txt", "a\033[2Jb\n");
  sktest::WriteFile(root + "/PHOTO.PNG", tdiv::pictures::SolidPng(8, 8, {255, 255, 255, 255}));
  // The same PNG bytes as above under a .txt name: the name decides how a file is opened, not its
  // contents.
  sktest::WriteFile(root + "/photo.png.txt", tdiv::pictures::SolidPng(8, 8, {255, 255, 255, 255}));
  auto lock = t.Lock();

  t.c.Visit(root);
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  const Page& listing = *t.c.PageState.Current();
  EXPECT_EQ("Current directory: " + root, listing.WrappedContent[0]);
  EXPECT_EQ("", listing.FileType);
  // Three files and the entry that comes before them.
  ASSERT_EQ(4u, listing.Links.size());
  EXPECT_EQ(root + "/PHOTO.PNG", listing.Links[1]);  // capitals first
  EXPECT_EQ("local://" + root, t.c.TopBar.url);
  EXPECT_EQ("", t.c.Message);

  // Pictures by their extension in any case: drawn whatever showimages says.
  t.c.Options["showimages"] = "false";
  t.c.Visit(listing.Links[1]);
  ASSERT_EQ(2, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ("image", t.c.PageState.Current()->FileType);
  EXPECT_NE(kFallback, t.c.PageState.Current()->WrappedContent);
  // With position 0, rfind looks at the start of the line alone, so 0 means the line begins with
  // these two bytes. They open the UTF-8 form of U+2800 to U+283F.
  EXPECT_EQ(0u, t.c.PageState.Current()->WrappedContent[0].rfind("\xE2\xA0", 0));  // braille

  // The last point gives ".txt", so the ".png" before it does not make this a picture.
  t.c.Visit(root + "/photo.png.txt");
  EXPECT_EQ("", t.c.PageState.Current()->FileType);
  // The escape in a local text file is shown, not obeyed.
  t.c.Visit(root + "/notes.txt");
  EXPECT_EQ("a\\033[2Jb", t.c.PageState.Current()->WrappedContent[0]);
  EXPECT_TRUE(t.c.PageState.Current()->Links.empty());

  // A visit that fails must leave the history at the length it had.
  const int before = t.c.PageState.Length;
  t.c.Visit(root + "/missing");
  EXPECT_EQ("Invalid system path: " + root + "/missing", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_EQ(before, t.c.PageState.Length);
}

// Counts the bytes that do not continue a UTF-8 character (10xxxxxx). A braille character is three
// bytes but one cell, so size() would give three times its width.
size_t Cells(std::string_view line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;  // code points
  return n;
}

// Black on the left half, white on the right.
std::string HalfAndHalf() {
  // Grey takes one byte a pixel, row after row. At 200 pixels the picture is wider than the 148
  // and 108 dots there is room for below, so the terminal's width decides how wide it is drawn.
  tdiv::pictures::Png p{.width = 200, .height = 100, .colour = tdiv::pictures::kGrey};
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) p.rows.push_back(x < 100 ? 0 : 255);
  }
  return tdiv::pictures::EncodePng(p);
}

TEST(ImagePage, ResizeDrawsThePictureAgainAtTheNewWidth) {
  TestClient t;
  sktest::WriteFile(t.dir.Join("half.png"), HalfAndHalf());
  {
    // The lock is let go at the end of this block, so that PollSize runs with the record free; it
    // is taken again to look at the result.
    auto lock = t.Lock();
    t.c.Visit(t.dir.Join("half.png"));
    ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
    const Page& pg = *t.c.PageState.Current();
    EXPECT_EQ(79, pg.WrapWidth);
    EXPECT_EQ(74u, Cells(pg.WrappedContent[0]));  // 148 dots
    // The black half is drawn as spaces: half of 74 cells is 37, where the white half begins.
    EXPECT_EQ(37u, pg.WrappedContent[0].find_first_not_of(' '));
  }
  // Rows come first: 60 columns wrap at 59, one less than the width, as 80 wrapped at 79.
  t.term.SetSize(24, 60);
  t.c.PollSize();
  auto lock = t.Lock();
  const Page& pg = *t.c.PageState.Current();
  EXPECT_EQ(59, pg.WrapWidth);
  EXPECT_EQ(54u, Cells(pg.WrappedContent[0]));  // (59 - 5) x 2 dots
  EXPECT_FALSE(pg.DrawnAhead);                  // taken by the re-wrap
  EXPECT_EQ(60, t.c.Width);
}

TEST(ImagePage, LinesDrawnAheadAreTakenOnlyAtTheirWidth) {
  Url u;
  u.Scheme = "local";
  Page pg = MakePage(u, HalfAndHalf(), {});
  pg.FileType = "image";
  // Lines made for width 59, with a text that decoding the picture could not give, so the checks
  // can tell which of the two was used.
  pg.DrawnAhead = Page::Drawn{59, Lines(std::vector<std::string>{"drawn ahead"})};
  pg.WrapContent(70, false);
  EXPECT_EQ(65u, Cells(pg.WrappedContent[0]));  // decoded: the lines were for another width
  EXPECT_FALSE(pg.DrawnAhead);
  // The wrap at 70 dropped the lines although it did not use them, so they are set again for the
  // wrap at 59.
  pg.DrawnAhead = Page::Drawn{59, Lines(std::vector<std::string>{"drawn ahead"})};
  pg.WrapContent(59, false);
  ASSERT_EQ(1u, pg.WrappedContent.size());
  EXPECT_EQ("drawn ahead", pg.WrappedContent[0]);
}

// The checksum PNG chunks carry, worked out bit by bit. 0u - (crc & 1) is all ones when the low
// bit is set and zero otherwise, so the polynomial is mixed in just for a set bit.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST(HostileServer, PictureClaimingTenGigapixelsFallsBack) {
  // An interlaced PNG must be held whole while decoding: 100,000 x 100,000 RGBA pixels would be
  // 40 GB. The header says so; the data are a few bytes.
  tdiv::pictures::Png small{.width = 1, .height = 1, .interlaced = true, .rows = {1, 2, 3, 4}};
  std::string png = tdiv::pictures::EncodePng(small);
  // The width is at byte 16, after the 8-byte signature and the chunk's 4-byte length and 4-byte
  // type; the height follows at 20. Both are big-endian: 100000 is written as 00 01 86 A0.
  for (size_t at : {16u, 20u}) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(100000u >> (24 - 8 * i));
  }
  // The checksum covers the chunk's type and its 13 data bytes, 17 from byte 12, and is stored
  // right after them at 29. It has to match the new size, or the picture could be turned down for
  // a bad checksum and the size never tried.
  const uint32_t crc = Crc32(std::string_view(png).substr(12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  // The handler holds png by reference, so png is declared before the server and outlives it.
  sktest::LoopbackServer server([&](std::string_view) { return png; });
  TestClient t;
  auto lock = t.Lock();
  t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/I/bomb.png");
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ(kFallback, t.c.PageState.Current()->WrappedContent);
}

}  // namespace
