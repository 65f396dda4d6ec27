// The program as wiring/ puts it together: pictures by their DOS names with the logo found among
// the data files, the character sets among the data files, the graphics driver's display shown by
// the screen services, and the printer named by the setting asking its error prompt on the screen.
#include "wiring/wiring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scan/graph.h"
#include "support/harness.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::readBytes;

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
}

TEST(Wiring, PicturesByTheirDosNamesAndTheLogoAmongTheDataFiles) {
  test::TempDir dir;
  const std::string logo = readBytes(QB_SOURCE_DIR "/data/QHS.PCX");
  ASSERT_FALSE(logo.empty());
  // Not in the current directory: a bare name is looked for among the data files.
  EXPECT_EQ(text(loadPicture("QHS.PCX")), logo);
  EXPECT_EQ(text(loadPicture("qhs.pcx")), logo);
  // A name with a directory is that file or none.
  EXPECT_EQ(text(loadPicture("PCX\\QHS.PCX")), "(none)");
  fs::create_directory("pcx");
  test::writeBytes("pcx/card1.pcx", "card");
  EXPECT_EQ(text(loadPicture("PCX\\CARD1.PCX")), "card");
  // One in the current directory comes first.
  test::writeBytes("QHS.PCX", "here");
  EXPECT_EQ(text(loadPicture("QHS.PCX")), "here");

  const GraphicsDriver::Options o = driverOptions();
  EXPECT_EQ(text(o.pictures("PCX\\CARD1.PCX")), "card");
  EXPECT_EQ(text(o.charsets("SMALL.FNT")), readBytes(QB_SOURCE_DIR "/data/SMALL.FNT"));
  EXPECT_EQ(text(o.charsets("NONE.FNT")), "(none)");
}

TEST(Wiring, TheScreenServicesShowTheGraphicsDriversDisplay) {
  test::Harness h;
  Program p(h.display, h.keys, h.clock);
  EXPECT_EQ(p.app.outside.video, &p.video);
  EXPECT_EQ(p.app.outside.runner, &p.runner);
  Graph g(*p.app.outside.video);
  g.SETHIRES(0);
  p.ui.present();
  EXPECT_TRUE(h.display.inGraphics);
  EXPECT_EQ(h.display.graphics.width, p.video.display().width);
  g.SETTEXT();
  p.ui.present();
  EXPECT_FALSE(h.display.inGraphics);
}

TEST(Wiring, ThePrinterIsTheSettingsDestinationWithItsPromptOnTheScreen) {
  test::TempDir dir;
  test::Harness h;
  Program p(h.display, h.keys, h.clock, "out.prn");
  ASSERT_EQ(p.app.outside.printer, p.printer.get());
  Errors errors;
  ASSERT_TRUE(p.printer->open(errors));
  ASSERT_TRUE(p.printer->write("listing", errors));
  p.printer->close(errors);
  EXPECT_EQ(readBytes("out.prn"), "listing");

  Program missing(h.display, h.keys, h.clock, "nodir/out.prn");
  bool shown = false;
  h.keys
      .probe([&] {
        shown = test::rowText(missing.ui.screen(), 10).find("Cannot print to nodir/out.prn") !=
                std::string::npos;
      })
      .key('F');
  EXPECT_FALSE(missing.printer->open(errors));
  EXPECT_TRUE(shown);
  EXPECT_EQ(errors.code(), err::FileNotFound);
}

}  // namespace
}  // namespace qb
