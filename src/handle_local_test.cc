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

const std::vector<std::string> kFallback = {"Unable to render image.", "Please download using:",
                                            "", "   :w ."};

TEST(HandleLocal, ListsFollowsAndShowsFiles) {
  TestClient t;
  const std::string root = t.dir.Join("files");
  mkdir(root.c_str(), 0755);
  sktest::WriteFile(root + "/notes.txt", "a\033[2Jb\n");
  sktest::WriteFile(root + "/PHOTO.PNG", tdiv::pictures::SolidPng(8, 8, {255, 255, 255, 255}));
  sktest::WriteFile(root + "/photo.png.txt", tdiv::pictures::SolidPng(8, 8, {255, 255, 255, 255}));
  auto lock = t.Lock();

  t.c.Visit(root);
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  const Page& listing = *t.c.PageState.Current();
  EXPECT_EQ("Current directory: " + root, listing.WrappedContent[0]);
  EXPECT_EQ("", listing.FileType);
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
  EXPECT_EQ(0u, t.c.PageState.Current()->WrappedContent[0].rfind("\xE2\xA0", 0));  // braille

  t.c.Visit(root + "/photo.png.txt");
  EXPECT_EQ("", t.c.PageState.Current()->FileType);
  // The escape in a local text file is shown, not obeyed.
  t.c.Visit(root + "/notes.txt");
  EXPECT_EQ("a\\033[2Jb", t.c.PageState.Current()->WrappedContent[0]);
  EXPECT_TRUE(t.c.PageState.Current()->Links.empty());

  const int before = t.c.PageState.Length;
  t.c.Visit(root + "/missing");
  EXPECT_EQ("Invalid system path: " + root + "/missing", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_EQ(before, t.c.PageState.Length);
}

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
  for (size_t at : {16u, 20u}) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(100000u >> (24 - 8 * i));
  }
  const uint32_t crc = Crc32(std::string_view(png).substr(12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  sktest::LoopbackServer server([&](std::string_view) { return png; });
  TestClient t;
  auto lock = t.Lock();
  t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/I/bomb.png");
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ(kFallback, t.c.PageState.Current()->WrappedContent);
}

}  // namespace
