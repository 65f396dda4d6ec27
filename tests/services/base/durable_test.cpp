// Files put in place: a replaced file is whole or untouched and leaves no ".part" behind, the
// no-replace rename keeps an existing file, and a directory that cannot be synced is reported.
#include "services/base/durable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

using test::readBytes;

TEST(Durable, ReplaceFileWritesOrReplacesTheWholeFile) {
  test::TempDir dir;
  EXPECT_EQ(durable::replaceFile("cards.csv", "first\n"), 0);
  EXPECT_EQ(readBytes("cards.csv"), "first\n");
  EXPECT_EQ(durable::replaceFile("cards.csv", std::string(100000, 'x')), 0);
  EXPECT_EQ(readBytes("cards.csv"), std::string(100000, 'x'));
  EXPECT_EQ(durable::replaceFile("cards.csv", ""), 0);
  EXPECT_EQ(fs::file_size("cards.csv"), 0u);
  EXPECT_FALSE(fs::exists("cards.csv.part"));
}

TEST(Durable, AFailedReplaceLeavesTheTargetAndNoPartFile) {
  test::TempDir dir;
  fs::create_directory("folder");
  std::ofstream("folder/kept") << "kept";
  EXPECT_EQ(durable::replaceFile("folder", "text"), EISDIR);
  EXPECT_EQ(readBytes("folder/kept"), "kept");
  EXPECT_FALSE(fs::exists("folder.part"));
  EXPECT_EQ(durable::replaceFile("missing/cards.csv", "text"), ENOENT);
  EXPECT_FALSE(fs::exists("missing"));
}

TEST(Durable, RenameNoReplaceKeepsAnExistingFile) {
  test::TempDir dir;
  std::ofstream("new") << "new";
  std::ofstream("old") << "old";
  EXPECT_EQ(durable::renameNoReplace("new", "old"), EEXIST);
  EXPECT_EQ(readBytes("old"), "old");
  EXPECT_EQ(readBytes("new"), "new");
  EXPECT_EQ(durable::renameNoReplace("new", "fresh"), 0);
  EXPECT_EQ(readBytes("fresh"), "new");
  EXPECT_FALSE(fs::exists("new"));
}

TEST(Durable, SyncsReportWhatCannotBeSynced) {
  test::TempDir dir;
  std::ofstream("file") << "x";
  EXPECT_EQ(durable::syncFile("file"), 0);
  EXPECT_EQ(durable::syncDirectoryOf("file"), 0);
  EXPECT_EQ(durable::syncDirectoryOf((dir.path() / "file").string()), 0);
  EXPECT_EQ(durable::syncDirectoryOf("/file"), 0);  // the root directory
  EXPECT_EQ(durable::syncFile("absent"), ENOENT);
  EXPECT_EQ(durable::syncDirectoryOf("absent/file"), ENOENT);
  EXPECT_EQ(durable::syncDirectoryOf("file/inside"), ENOTDIR);
}

}  // namespace
}  // namespace qb
