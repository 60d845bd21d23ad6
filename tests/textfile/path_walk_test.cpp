#include "textfile/path_walk.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

constexpr uid_t kRoot = 0, kRunner = 1000, kOther = 2000, kThird = 3000;

TEST(LinkRule, FollowsOnlyLinksNoOneElseCouldHaveMadeToLeadAstray) {
  struct Case {
    const char* what;
    LinkSighting link;
    bool followed;
  };
  const Case cases[] = {
      {"root's link anywhere", {kOther, 01777, kRoot, kThird}, true},
      {"the runner's own link", {kOther, 0777, kRunner, kThird}, true},
      {"owner owns the target", {kOther, 0777, kOther, kOther}, true},
      {"in root's closed directory", {kRoot, 0755, kOther, kThird}, true},
      {"in the runner's closed directory", {kRunner, 0700, kOther, std::nullopt}, true},
      {"in a directory of someone else's", {kOther, 0755, kOther, kThird}, false},
      {"in root's group-writable directory", {kRoot, 0775, kOther, kThird}, false},
      {"in root's directory only others may write", {kRoot, 0757, kOther, kThird}, false},
      {"in root's sticky world-writable directory", {kRoot, 01777, kOther, kThird}, false},
      {"dangling, in someone else's directory", {kOther, 0755, kOther, std::nullopt}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(linkMayBeFollowed(c.link, kRunner), c.followed) << c.what;
}

}  // namespace
}  // namespace tamrik
