#include "base/bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

char* Block(std::string_view text, size_t capacity) {
  char* p = static_cast<char*>(std::malloc(capacity));
  std::memcpy(p, text.data(), text.size());
  return p;
}

TEST(Bytes, TakesBlocksAndStringsOverAndHandsThemOn) {
  char* block = Block("reply", 64);
  base::Bytes adopted = base::Bytes::Adopt(block, 5, 64);
  EXPECT_EQ(block, adopted.data());
  EXPECT_EQ("reply", adopted);
  EXPECT_EQ(64u, adopted.capacity());
  base::Bytes moved = std::move(adopted);
  EXPECT_EQ(block, moved.data());
  EXPECT_TRUE(adopted.empty());

  std::string text(1000, 's');
  const char* data = text.data();
  const base::Bytes taken(std::move(text));
  EXPECT_EQ(data, taken.data());

  // A copy is the same text in memory of its own.
  const base::Bytes copy = moved;
  EXPECT_EQ(moved, copy);
  EXPECT_NE(moved.data(), copy.data());
  EXPECT_EQ("reply", std::string(copy));
  EXPECT_EQ("reply", std::move(moved).TakeString());
  EXPECT_TRUE(moved.empty());

  // Assigning a short text frees the long one that was held.
  base::Bytes big = base::Bytes::Adopt(Block("", 1 << 20), 0, 1 << 20);
  big = base::Bytes("short");
  EXPECT_LT(big.capacity(), 1000u);
  big = base::Bytes();
  EXPECT_LT(big.capacity(), 100u);
}

TEST(Bytes, GrowsByAppendingEvenFromItself) {
  base::Bytes grown;
  std::string want;
  for (int i = 0; i < 10000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    grown += piece;
    want += piece;
  }
  grown += ';';
  want += ';';
  grown.append(grown.data(), 5);  // what is appended moves with the block it lies in
  want.append(want.data(), 5);
  EXPECT_EQ(want, grown);
  grown.shrink_to_fit();
  EXPECT_EQ(want.size(), grown.capacity());
  EXPECT_EQ(want, std::move(grown).TakeString());

  // A string taken over goes on growing as one.
  base::Bytes text(std::string("abc"));
  text += "def";
  EXPECT_EQ("abcdef", text);
}

}  // namespace
