// Lists as Linux boards keep them, moved by the program itself: a DOS list
// that a Unix tool added to, behind its Ctrl-Z or not.
#include <gtest/gtest.h>
#include <string>

#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::runCommand;
using testing::ScratchDir;
using testing::shellQuote;

TEST(ListForms, AnUploadAddedBehindACtrlZReachesTheScannedList) {
  ScratchDir area;
  area.write("upload/FILES.BBS", "OLD.ARJ  Sent from a DOS board\r\n\x1A");
  area.write("files/FILES.BBS", "KEPT.ZIP  Already here\r\n\x1A" "HIDDEN.ZIP  Behind the end\n");
  const std::string inArea = "cd " + shellQuote(area.path()) + " && ";
  // The usual Linux way to add an upload.
  runCommand(inArea + "echo 'NEW.ARJ  Added by a Unix tool' >>upload/FILES.BBS");
  const std::string status =
      runCommand(inArea + kProgram + " upload files zip </dev/null >/dev/null; echo $?");
  EXPECT_EQ(status, "0\n");
  EXPECT_EQ(area.read("files/FILES.BBS"),
            "KEPT.ZIP  Already here\r\n"
            "OLD.ZIP  Sent from a DOS board\r\n"
            "NEW.ZIP  Added by a Unix tool\r\n"
            "\x1A" "HIDDEN.ZIP  Behind the end\n");
  EXPECT_EQ(area.read("upload/FILES.BBS"), "");
}

}  // namespace
}  // namespace tamrik
