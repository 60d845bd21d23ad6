// The system's file-system seam: what every caller may rely on, whatever
// flags it passes.
#include "textfile/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "textfile/scratch_dir.h"

namespace tamrik {
namespace {

using testing::ScratchDir;

// A create that could open what stands under the name (a link someone
// planted there) is refused, so only O_EXCL ever makes a file.
TEST(SystemFileSystem, CreatesOnlyWhatIsNew) {
  ScratchDir dir;
  dir.write("target", "kept\n");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "planted").c_str()), 0);
  FileSystem& fs = systemFileSystem();
  for (const char* name : {"planted", "missing"}) {
    for (const int flags : {O_WRONLY | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC,
                            O_RDWR | O_CREAT | O_NOFOLLOW}) {
      const int fd = fs.open(dir / name, flags, 0600);
      if (fd >= 0) fs.close(fd);
      EXPECT_EQ(fd, -EINVAL) << name << " with flags " << flags;
    }
  }
  EXPECT_EQ(dir.read("target"), "kept\n");
  EXPECT_FALSE(dir.exists("missing"));
  EXPECT_EQ(fs.open(dir / "planted", O_WRONLY | O_CREAT | O_EXCL, 0600), -EEXIST);
  const int made = fs.open(dir / "missing", O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(made, 0);
  if (made >= 0) fs.close(made);
}

}  // namespace
}  // namespace tamrik
