/*
 * Checks that a store of links returns exactly the addresses put in, however each was split into a
 * shared beginning and a rest. A list of plain strings serves as the expected value, and All
 * rebuilds every link by index for comparison. The cases then push the table of 255 beginnings
 * past its room, merge stores numbered differently, copy and move them, and bound the memory used.
 */
#include "base/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::Links;

// Links of every form a page gives: on a few servers, on none, odd and hostile ones.
std::vector<std::string> Assorted() {
  // The 300-letter server passes the 255-byte limit on a beginning and the 40-letter scheme hides
  // its "://" past the first 32 bytes, so both are held whole. The explicit length 31 keeps the
  // bytes from the embedded NUL on.
  std::vector<std::string> v = {
      "gopher://example.org:70/1/phlog",
      "gopher://example.org:70/0/about.txt",
      "gopher://example.org:70/",
      "gemini://[::1]:1965/a b?q#f",
      "telnet://bbs.example:23",
      "telnet://bbs.example:23",
      "http://example.com",
      "local:///home/u/notes.txt",
      "",
      "no scheme at all",
      "://no/scheme",
      "x://",
      std::string("gopher://example.org:70/0/\0nul\xff", 31),
      "gopher://" + std::string(300, 'h') + ":70/1/long server",
      "gopher://example.org:70/1/" + std::string(5000, 's'),
      std::string(40, 'a') + "://far/scheme",
  };
  return v;
}

std::vector<std::string> All(const Links& links) {
  std::vector<std::string> out;
  for (size_t i = 0; i < links.size(); ++i) out.push_back(links[i]);
  return out;
}

TEST(Links, EveryLinkReadsBackAsItWasAdded) {
  const std::vector<std::string> v = Assorted();
  Links added;
  for (const std::string& link : v) added.Add(link);
  EXPECT_EQ(v, All(added));
  EXPECT_EQ(v, All(Links(v)));
  Links joined;
  joined.AddJoined({"gopher://", "example.org", ":", "70", "/", "1", "/phlog"});
  // No parts still make one link, the empty one.
  joined.AddJoined({});
  EXPECT_EQ((std::vector<std::string>{"gopher://example.org:70/1/phlog", ""}), All(joined));
  EXPECT_TRUE(Links().empty());
}

TEST(Links, ServersPastTheSharedOnesAreHeldWhole) {
  std::vector<std::string> v;
  // Hosts 0 to 254 take every number, so host255 onward is stored whole, while host0 must still be
  // found in the full table.
  for (int i = 0; i < 600; ++i) {
    v.push_back("gopher://host" + std::to_string(i) + ".example:70/1/x");
    v.push_back("gopher://host0.example:70/0/again" + std::to_string(i));
  }
  const Links links(v);
  EXPECT_EQ(v, All(links));
}

TEST(Links, AddAllRenumbersTheServersOfAnotherStore) {
  // The parts of a page arrive in stores of their own, whose servers are numbered in another
  // order, and may come when this store has no room left for a new one.
  std::vector<std::string> first, second;
  for (int i = 0; i < 300; ++i) first.push_back("gemini://a" + std::to_string(i) + "/p");
  // Counting down makes a9 number 1 in the second store but 10 in the first.
  for (int i = 0; i < 10; ++i) second.push_back("gemini://a" + std::to_string(9 - i) + "/q");
  for (int i = 0; i < 10; ++i) second.push_back("gemini://new" + std::to_string(i) + "/r");
  for (const std::string& link : Assorted()) second.push_back(link);
  Links whole(first);
  whole.AddAll(Links(second));
  std::vector<std::string> want = first;
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(want, All(whole));

  Links doubled(second);
  // Adding a store to itself goes through a copy, as appending may move the text being read.
  doubled.AddAll(doubled);
  want = second;
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(want, All(doubled));
  EXPECT_TRUE(doubled == want);
  EXPECT_FALSE(doubled == second);
  EXPECT_TRUE(Links(second) == Links(second));
}

TEST(Links, CopiesAndMovesHoldTheSameLinks) {
  const std::vector<std::string> v = Assorted();
  Links a(v);
  Links b = a;
  Links c = std::move(a);
  EXPECT_EQ(v, All(b));
  EXPECT_EQ(v, All(c));
  b = Links(std::vector<std::string>{"gopher://other:70/1/"});
  // The old table had example.org as number 1, now other:70; a leftover entry would read back
  // under the wrong server.
  b.Add("gopher://example.org:70/1/after");
  EXPECT_EQ((std::vector<std::string>{"gopher://other:70/1/", "gopher://example.org:70/1/after"}),
            All(b));
  c = b;
  EXPECT_EQ(All(b), All(c));
}

TEST(Links, AMenusServerIsHeldOnce) {
  // A hundred thousand items of one server: each link costs its own selector and a few bytes,
  // not the server's name again.
  constexpr int kItems = 100000;
  Links links;
  size_t selectors = 0;
  for (int i = 0; i < kItems; ++i) {
    const std::string selector = "/dir/" + std::to_string(i);
    selectors += selector.size() + 1;
    links.AddJoined({"gopher://", "gopher.example.org", ":", "7070", "/", "1", selector});
  }
  EXPECT_EQ("gopher://gopher.example.org:7070/1/dir/99999", links[kItems - 1]);
  links.ShrinkToFit();
  EXPECT_EQ("gopher://gopher.example.org:7070/1/dir/0", links[0]);
  // Beyond its selector and the "1", a link costs a number byte and a 4-byte start, 5 in all
  // against the 8 allowed; the 33-byte beginning repeated would exceed that. Footprint counts
  // capacity, hence the shrink beforehand.
  EXPECT_LT(links.footprint(), selectors + kItems * 8);
}

}  // namespace
