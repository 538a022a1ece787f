/*
 * Tables of inputs and expected results for cleaning, joining and splitting paths. The named paths
 * need not exist, because the functions under test work on text alone. The row checks don't stop
 * the test, so one run reports every row that fails.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string_view in, want;
};

// In "a/../../b" the first ".." removes "a"; the second finds nothing left to remove and is kept,
// giving "../b".
TEST(CleanPath, ResolvesElementsLexically) {
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"/a/./b/", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../..", "/"},
      {"/..", "/"},  // the root's parent is the root
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"a/..", "."},
      {"..", ".."},  // a relative path keeps the ".." it cannot resolve
      {"../..", "../.."},
      {"../a/..", ".."},
      {"a/../../b", "../b"},
      {"../a/../../b/./c/..", "../../b"},
      {"/a/b/c/../../..", "/"},
      {"abc/def/../..x", "abc/..x"},  // "..x" is a name
      {"/a/b/./docs/../img", "/a/b/img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(c.want, base::CleanPath(c.in));
  }
}

TEST(JoinPath, JoinsWithOneSeparatorAndCleans) {
  struct JoinCase {
    std::string_view dir, name, want;
  };
  // The result is not confined to dir: a ".." in name climbs out of it, as "/save" with
  // "../etc/passwd" shows.
  const JoinCase cases[] = {
      {"/save", "report.pdf", "/save/report.pdf"},
      {"/save/", "report.pdf", "/save/report.pdf"},
      {"/save//", "./report.pdf", "/save/report.pdf"},
      {"/save", "", "/save"},
      {"/save", "../etc/passwd", "/etc/passwd"},
      {"", "x", "x"},  // no directory: the name stays relative
      {"", "", "."},
      {"rel", "x", "rel/x"},
      {"/", "..", "/"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + std::string(c.name));
    EXPECT_EQ(c.want, base::JoinPath(c.dir, c.name));
  }
}

TEST(DirNameAndBaseName, SplitAtTheLastElement) {
  const Case dirs[] = {{"/a/b/c", "/a/b"}, {"/x", "/"}, {"x", "."}, {"a/b", "a"}, {"a//b", "a"}};
  for (const Case& c : dirs) EXPECT_EQ(c.want, base::DirName(c.in)) << c.in;
  // Unlike DirName, BaseName does not turn an empty path into ".", and the root comes back as "/".
  const Case bases[] = {{"/a/b/c", "c"}, {"/a/b/c/", "c"}, {"x", "x"}, {"/", "/"}, {"", ""}};
  for (const Case& c : bases) EXPECT_EQ(c.want, base::BaseName(c.in)) << c.in;
}

}  // namespace
