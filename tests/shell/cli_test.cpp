// The command line of the real binary: --help, --version, a bad argument, standard input that is
// not a terminal, and the picture command writing PNG.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "services/image.h"
#include "services/paths.h"
#include "services/pcx.h"
#include "support/harness.h"
#include "support/program_pty.h"

namespace qb {
namespace {

struct Outcome {
  int status;
  std::string out;  // standard output and error
};

Outcome runBinary(const std::string& args) {
  test::ProgramRun r = test::runProgram(args);
  return {r.status, r.out + r.err};
}

TEST(CommandLine, HelpVersionAndErrors) {
  ASSERT_TRUE(test::programBuilt());
  Outcome help = runBinary("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--printer DEST"), std::string::npos);
  EXPECT_NE(help.out.find("picture FILE [--png OUT]"), std::string::npos);
  EXPECT_NE(help.out.find("Ctrl-J"), std::string::npos);
  Outcome version = runBinary("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quellbase 1.0.0\n");
  Outcome bad = runBinary("--frobnicate");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("unknown argument"), std::string::npos);
  test::TempDir dir;
  Outcome notTty = runBinary("");
  EXPECT_EQ(notTty.status, 2);
  EXPECT_EQ(notTty.out, "quellbase: standard input and output must be a terminal\n");
  EXPECT_FALSE(std::filesystem::exists("CARDS.DAT"));  // nothing was opened
}

TEST(CommandLine, PictureAsPng) {
  ASSERT_TRUE(test::programBuilt());
  if (std::system("command -v ppmtopcx >/dev/null 2>&1") != 0) GTEST_SKIP() << "no netpbm";
  test::TempDir dir;
  {
    std::ofstream ppm("in.ppm", std::ios::binary);
    ppm << "P6\n3 2\n255\n";
    const unsigned char px[] = {255, 0,   0, 0, 255, 0, 0,   0,   255,
                                255, 255, 0, 0, 0,   0, 200, 100, 50};
    ppm.write(reinterpret_cast<const char*>(px), sizeof px);
  }
  ASSERT_EQ(std::system("ppmtopcx -24bit in.ppm > in.pcx 2>/dev/null"), 0);
  Outcome r = runBinary("picture in.pcx --png out.png");
  ASSERT_EQ(r.status, 0) << r.out;
  // Read the PNG back and compare with what the decoder makes of the PCX.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, "out.png"));
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr));
  auto bytes = readFile("in.pcx");
  ASSERT_TRUE(bytes);
  PcxResult pcx = decodePcx({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  EXPECT_EQ(static_cast<int>(img.width), pcx.image.width);
  EXPECT_EQ(static_cast<int>(img.height), pcx.image.height);
  EXPECT_EQ(pixels, pcx.image.rgba);
  EXPECT_EQ(runBinary("picture missing.pcx --png out2.png").status, 2);
}

}  // namespace
}  // namespace qb
