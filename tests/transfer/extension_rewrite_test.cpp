#include "transfer/extension_rewrite.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

struct RewriteCase {
  std::string before;
  const char* archiveExt;
  std::string after;
};

TEST(ExtensionRewrite, OnlyTheFileNamesExtension) {
  const RewriteCase cases[] = {
      {"FILE.ARC  A demo archive", "ZIP", "FILE.ZIP  A demo archive"},
      {"FILE.ZIP  A demo archive", "ZIP", "FILE.ZIP  A demo archive"},
      {"file.zip  A demo archive", "ZIP", "file.ZIP  A demo archive"},
      {"FILE.C", "ZIP", "FILE.Z"},
      {"FILE.C\tC source", "ZIP", "FILE.Z\tC source"},
      {"FILE.ZI", "ZIP", "FILE.ZI"},
      {"FILE.ARC", "ZI", "FILE.ZIC"},
      {"FILE.ZIP", "Z", "FILE.ZIP"},
      {"FILE.ARC", "ARJX", "FILE.ARJ"},
      {"FILE.ARC", ".ZIP", "FILE..ZI"},
      {"A.B.C", "ZIP", "A.ZIP"},
      {".PROFILE x", "ZIP", ".ZIPFILE x"},
      {"FILE.AB  x.y", "ZIP", "FILE.ZI  x.y"},
      // Lines without an extension in their first word stay as they are.
      {"README   Read this. Now", "ZIP", "README   Read this. Now"},
      {"README   No dot here", "ZIP", "README   No dot here"},
      {"AB", "ZIP", "AB"},
      {std::string(25, ' ') + "More text", "ZIP", std::string(25, ' ') + "More text"},
      {"\tcontinued.txt", "ZIP", "\tcontinued.txt"},
      {"FILE.", "ZIP", "FILE."},
      {"FILE.  x", "ZIP", "FILE.  x"},
      {"", "ZIP", ""},
      {"FILE.ARC", "", "FILE.ARC"},
      {"FILE.", "", "FILE."},
  };
  for (const RewriteCase& c : cases) {
    std::string line = c.before;
    rewriteExtension(line, c.archiveExt);
    EXPECT_EQ(line, c.after) << "'" << c.before << "' with " << c.archiveExt;
  }
}

TEST(ExtensionRewrite, EverySlotInOrderAndNothingRaised) {
  LineTable table{"FILE.ARC", "", "DATA.ARC", "  desc"};
  rewriteExtensions(table, "ZIP");
  const std::vector<std::string_view> expected = {"FILE.ZIP", "", "DATA.ZIP", "  desc"};
  ASSERT_EQ(table.count(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table.line(i), expected[i]);
}

}  // namespace
}  // namespace tamrik
