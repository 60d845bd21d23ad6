// The pictures of the screens in the README are drawn from real runs of the
// program in a terminal. This test draws them again and fails when they
// differ from the ones kept in docs/screens; tools/pictures writes them anew.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::ScratchDir;
using testing::Screen;
using testing::ScreenCell;
using testing::TmuxWindow;

const std::string kPictures = std::string(TAMRIK_SOURCE_DIR) + "/docs/screens/";

// The PC display's palette, by SGR code.
std::string colourOf(int code, bool background) {
  static const std::array<const char*, 8> normal = {"#000000", "#AA0000", "#00AA00", "#AA5500",
                                                    "#0000AA", "#AA00AA", "#00AAAA", "#AAAAAA"};
  static const std::array<const char*, 8> bright = {"#555555", "#FF5555", "#55FF55", "#FFFF55",
                                                    "#5555FF", "#FF55FF", "#55FFFF", "#FFFFFF"};
  if (code >= 30 && code <= 37) return normal[static_cast<std::size_t>(code - 30)];
  if (code >= 40 && code <= 47) return normal[static_cast<std::size_t>(code - 40)];
  if (code >= 90 && code <= 97) return bright[static_cast<std::size_t>(code - 90)];
  return background ? "#000000" : "#AAAAAA";
}

std::string escaped(const std::string& glyph) {
  if (glyph == "&") return "&amp;";
  if (glyph == "<") return "&lt;";
  if (glyph == ">") return "&gt;";
  return glyph;
}

// An SVG of the screen's first `rows` rows: one cell 9 by 16 units, the
// advance of a 15-unit monospace glyph.
std::string svgOf(const Screen& screen, int rows) {
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"" << rows * 16
      << "\" viewBox=\"0 0 720 " << rows * 16 << "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"15\">\n"
      << "<rect width=\"720\" height=\"" << rows * 16 << "\" fill=\"#000000\"/>\n";
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= 80;) {
      const ScreenCell& first = screen.at(row, column);
      std::string text;
      int end = column;
      for (; end <= 80; ++end) {
        const ScreenCell& cell = screen.at(row, end);
        if (cell.foreground != first.foreground || cell.background != first.background ||
            cell.blink != first.blink)
          break;
        text += escaped(cell.glyph);
      }
      const int x = (column - 1) * 9, y = (row - 1) * 16;
      if (colourOf(first.background, true) != "#000000")
        svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << (end - column) * 9
            << "\" height=\"16\" fill=\"" << colourOf(first.background, true) << "\"/>\n";
      if (text.find_first_not_of(' ') != std::string::npos) {
        svg << "<text x=\"" << x << "\" y=\"" << y + 12 << "\" fill=\""
            << colourOf(first.foreground, false) << "\" xml:space=\"preserve\">" << text;
        if (first.blink)
          svg << "<animate attributeName=\"opacity\" values=\"1;0\" dur=\"1s\" "
                 "calcMode=\"discrete\" repeatCount=\"indefinite\"/>";
        svg << "</text>\n";
      }
      column = end;
    }
  }
  svg << "</svg>\n";
  return svg.str();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Runs `words` on a sample area whose inbound list holds `inbound` (none
// when empty) and checks (or writes) the picture: the screen alone, as the
// line an error writes under it names the scratch directory.
void checkPicture(const std::string& name, const std::string& words, int rows,
                  const std::string& inbound) {
  ScratchDir area;
  area.makeDirectory("in");
  if (!inbound.empty()) area.write("in/FILES.BBS", inbound);
  area.write("files/FILES.BBS", "OLDGAME.ZIP   An older game that everyone liked\r\n");
  TmuxWindow window("clear; " + kProgram + " " + words + " 2>/dev/null", area.path());
  ASSERT_TRUE(window.waitDone());
  const std::string svg = svgOf(window.screen(), rows);
  const std::string path = kPictures + name + ".svg";
  if (std::getenv("TAMRIK_UPDATE_PICTURES") != nullptr) {
    std::ofstream(path, std::ios::binary) << svg;
    return;
  }
  EXPECT_EQ(readFile(path), svg) << path << " no longer shows the screen: run tools/pictures";
}

TEST(ScreenPictures, MatchTheScreens) {
  checkPicture("run", "in files zip", 8,
               "NEWGAME.ARC   A brand new adventure game, uploaded today\r\n\x1a");
  checkPicture("nothing-to-do", "in files zip", 8, "\x1a");
  checkPicture("error", "in files zip", 18, "");  // no inbound list: error 53
}

}  // namespace
}  // namespace tamrik
