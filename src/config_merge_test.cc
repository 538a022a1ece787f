/*
 * Checks how one copy's changes are merged into what the file holds now, and how parsed text
 * becomes the state that the merge takes. The merge cases sit in a table: base is what this copy
 * last saw, mine its present state, disk what the file holds and want the outcome. A loop merges
 * the first three and compares options, bookmarks and pins apart, so that a failure shows which
 * part differs.
 */
#include "config_merge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Marks = std::vector<std::pair<std::string, std::string>>;
using Pins = std::map<std::string, std::string>;

ConfigState State(OptionMap options, Marks marks = {}, Pins pins = {}) {
  return ConfigState{std::move(options), std::move(marks), std::move(pins)};
}

TEST(MergeConfig, AppliesOnlyThisCopysOwnChangesToTheDisk) {
  struct Case {
    std::string name;
    ConfigState base, mine, disk, want;
  };
  const OptionMap o = {{"configlocation", "/c"}, {"theme", "normal"}, {"webmode", "none"}};
  // Works on a fresh copy of o, so a change made for one case cannot leak into the next.
  auto with = [&](std::string key, std::string value) {
    OptionMap m = o;
    m[key] = value;
    return m;
  };
  const std::pair<std::string, std::string> a{"A", "gopher://a/"}, b{"B", "gopher://b/"},
      c{"C", "gopher://c/"};
  // With base {a} and mine {a, b} the change is b; put after the disk's {a, c} it gives {a, c, b}.
  // Repeats are counted: {a, b, a} cut to {a, b} drops a single a, so a disk of {a, b, a, c} ends
  // as {a, b, c}.
  const Case cases[] = {
      {"nothing changed anywhere", State(o, {a}), State(o, {a}), State(o, {a}), State(o, {a})},
      {"both add a bookmark", State(o, {a}), State(o, {a, b}), State(o, {a, c}),
       State(o, {a, c, b})},
      {"mine deletes, theirs adds", State(o, {a, b}), State(o, {b}), State(o, {a, b, c}),
       State(o, {b, c})},
      {"theirs deleted what mine deletes too", State(o, {a, b}), State(o, {b}), State(o, {b}),
       State(o, {b})},
      {"mine keeps what theirs deleted", State(o, {a, b}), State(o, {a, b}), State(o, {b}),
       State(o, {b})},
      {"the deleted one of two equal entries", State(o, {a, b, a}), State(o, {a, b}),
       State(o, {a, b, a, c}), State(o, {a, b, c})},
      {"delete then add the same", State(o, {a, b}), State(o, {b, a}), State(o, {a, b}),
       State(o, {b, a})},
      {"mine sets an option", State(o), State(with("theme", "color")), State(o),
       State(with("theme", "color"))},
      {"theirs set an option", State(o), State(o), State(with("webmode", "lynx")),
       State(with("webmode", "lynx"))},
      {"both set the same option: mine wins", State(o), State(with("theme", "color")),
       State(with("theme", "inverse")), State(with("theme", "color"))},
      {"an option the disk lacks keeps mine", State(o), State(o), State({{"theme", "inverse"}}),
       State(with("theme", "inverse"))},
      {"configlocation is always mine", State(o), State(o), State(with("configlocation", "/x")),
       State(o)},
      {"pins: mine adds, theirs adds, mine purges, theirs changes",
       State(o, {}, {{"old", "1"}, {"kept", "2"}}), State(o, {}, {{"kept", "2"}, {"mine", "3"}}),
       State(o, {}, {{"old", "1"}, {"kept", "9"}, {"theirs", "4"}}),
       State(o, {}, {{"kept", "9"}, {"mine", "3"}, {"theirs", "4"}})},
      {"mine changes a pin", State(o, {}, {{"h", "1"}}), State(o, {}, {{"h", "2"}}),
       State(o, {}, {{"h", "1"}}), State(o, {}, {{"h", "2"}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ConfigState got = MergeConfig(k.base, k.mine, k.disk);
    EXPECT_EQ(k.want.options, got.options);
    EXPECT_EQ(k.want.bookmarks, got.bookmarks);
    EXPECT_EQ(k.want.pins, got.pins);
  }
}

TEST(StateFromConfig, ReadsTheFileAsStartUpDoes) {
  config::Config cfg;
  // theme=blue is no valid value and leaves the earlier color in place. The result has no
  // configlocation although known does, so a caller must not expect a full set of options back.
  cfg.Settings = {{"THEME", "color"},
                  {"theme", "blue"},
                  {"colour", "yes"},
                  {"configlocation", "/x"},
                  {"WebMode", "LYNX"}};
  cfg.Bookmarks.Titles = {"T1", "T2"};
  cfg.Bookmarks.Links = {"l1", "l2"};
  // Hosts that differ in case share one lower-case pin, and the later line wins.
  cfg.Certs = {{"Host", "1"}, {"host", "2"}};
  const OptionMap known = {{"theme", "normal"}, {"webmode", "none"}, {"configlocation", "/c"}};
  const ConfigState s = StateFromConfig(cfg, known);
  EXPECT_EQ((OptionMap{{"theme", "color"}, {"webmode", "LYNX"}}), s.options);
  EXPECT_EQ((Marks{{"T1", "l1"}, {"T2", "l2"}}), s.bookmarks);
  EXPECT_EQ((Pins{{"host", "2"}}), s.pins);
}

}  // namespace
