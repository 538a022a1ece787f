#include "base/plugin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Entry = int (*)();

constexpr char kEntry[] = "sk_test_plugin_entry";
constexpr char kMissing[] = "no/such/module.so";

bool Any(void*) { return true; }

TEST(OpenPlugin, TakesTheFirstPlaceWhoseModuleIsAccepted) {
  // Installed beside the program (relative to its directory) comes first.
  auto beside =
      base::OpenPlugin({SK_TEST_PLUGIN_REL, "/no/such/module.so", SK_TEST_BUILD_TREE}, kEntry, Any);
  ASSERT_TRUE(beside) << beside.error().message;
  EXPECT_EQ(42, reinterpret_cast<Entry>(*beside)());

  // This test runs from inside the build tree, so the module where the build made it will do.
  auto built = base::OpenPlugin({kMissing, SK_TEST_PLUGIN_PATH, SK_TEST_BUILD_TREE}, kEntry, Any);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(42, reinterpret_cast<Entry>(*built)());

  // A module of another build is passed over for the next place.
  int asked = 0;
  auto second = base::OpenPlugin({SK_TEST_PLUGIN_REL, SK_TEST_PLUGIN_PATH, SK_TEST_BUILD_TREE},
                                 kEntry, [&asked](void*) { return ++asked == 2; });
  ASSERT_TRUE(second);
  EXPECT_EQ(2, asked);
}

TEST(OpenPlugin, OnlyProgramsOfTheBuildTreeLoadFromIt) {
  // As for an installed copy of the program: the build folder is not its own.
  for (const char* tree : {"/no/such/tree", "/usr", "", SK_TEST_BUILD_TREE "-other"}) {
    SCOPED_TRACE(tree);
    auto got = base::OpenPlugin({kMissing, SK_TEST_PLUGIN_PATH, tree}, kEntry, Any);
    ASSERT_FALSE(got);
    EXPECT_NE(std::string::npos, got.error().message.find(kMissing));
  }
}

TEST(OpenPlugin, SaysWhyNoneWasTaken) {
  auto missing =
      base::OpenPlugin({kMissing, "/no/such/either.so", SK_TEST_BUILD_TREE}, kEntry, Any);
  ASSERT_FALSE(missing);
  EXPECT_NE(std::string::npos, missing.error().message.find(kMissing));

  auto refused = base::OpenPlugin({kMissing, SK_TEST_PLUGIN_PATH, SK_TEST_BUILD_TREE}, kEntry,
                                  [](void*) { return false; });
  ASSERT_FALSE(refused);
  auto other = base::OpenPlugin({SK_TEST_PLUGIN_REL, "/no/such/either.so", SK_TEST_BUILD_TREE},
                                kEntry, [](void*) { return false; });
  ASSERT_FALSE(other);
  EXPECT_EQ(std::string(SK_TEST_PLUGIN_PATH_BESIDE) + " belongs to another build",
            other.error().message);

  auto no_entry =
      base::OpenPlugin({kMissing, SK_TEST_PLUGIN_PATH, SK_TEST_BUILD_TREE}, "no_such_entry", Any);
  ASSERT_FALSE(no_entry);
}

}  // namespace
