#include "base/plugin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Entry = int (*)();

bool Any(void*) { return true; }

TEST(OpenPlugin, TakesTheFirstPlaceWhoseModuleIsAccepted) {
  // Installed beside the program (relative to its directory) comes first.
  auto beside =
      base::OpenPlugin({SK_TEST_PLUGIN_REL, "/no/such/module.so"}, "sk_test_plugin_entry", Any);
  ASSERT_TRUE(beside) << beside.error().message;
  EXPECT_EQ(42, reinterpret_cast<Entry>(*beside)());

  auto built =
      base::OpenPlugin({"no/such/module.so", SK_TEST_PLUGIN_PATH}, "sk_test_plugin_entry", Any);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(42, reinterpret_cast<Entry>(*built)());

  // A module of another build is passed over for the next place.
  int asked = 0;
  auto second = base::OpenPlugin({SK_TEST_PLUGIN_REL, SK_TEST_PLUGIN_PATH}, "sk_test_plugin_entry",
                                 [&asked](void*) { return ++asked == 2; });
  ASSERT_TRUE(second);
  EXPECT_EQ(2, asked);
}

TEST(OpenPlugin, SaysWhyNoneWasTaken) {
  auto missing =
      base::OpenPlugin({"no/such/module.so", "/no/such/either.so"}, "sk_test_plugin_entry", Any);
  ASSERT_FALSE(missing);
  EXPECT_NE(std::string::npos, missing.error().message.find("no/such/module.so"));

  auto refused = base::OpenPlugin({"no/such/module.so", SK_TEST_PLUGIN_PATH},
                                  "sk_test_plugin_entry", [](void*) { return false; });
  ASSERT_FALSE(refused);
  auto other = base::OpenPlugin({SK_TEST_PLUGIN_REL, "/no/such/either.so"}, "sk_test_plugin_entry",
                                [](void*) { return false; });
  ASSERT_FALSE(other);
  EXPECT_EQ(std::string(SK_TEST_PLUGIN_PATH_BESIDE) + " belongs to another build",
            other.error().message);

  auto no_entry =
      base::OpenPlugin({"no/such/module.so", SK_TEST_PLUGIN_PATH}, "no_such_entry", Any);
  ASSERT_FALSE(no_entry);
}

}  // namespace
