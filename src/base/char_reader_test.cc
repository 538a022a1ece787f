/*
 * Checks that pushback undoes a whole multi-byte character and that the end is sticky.
 */
#include "base/char_reader.h"

#include <gtest/gtest.h>

namespace {

TEST(CharReader, PushesBackTheLastCharacter) {
  base::CharReader r("\xc3\xa9z");
  EXPECT_EQ(U'\u00e9', r.Read());
  r.Unread();
  EXPECT_EQ(U'\u00e9', r.Read());
  EXPECT_EQ(U'z', r.Read());
  EXPECT_EQ(0u, r.Read());
  r.Unread();
  EXPECT_EQ(0u, r.Read());
}

TEST(CharReader, StopsAtANul) {
  // The explicit length keeps the "b"; a plain literal would already end at the NUL.
  base::CharReader r(std::string_view("a\0b", 3));
  EXPECT_EQ(U'a', r.Read());
  EXPECT_EQ(0u, r.Read());
  EXPECT_EQ(0u, r.Read());
}

}  // namespace
