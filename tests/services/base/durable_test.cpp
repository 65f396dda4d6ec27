// Files put in place: an output file is whole or untouched, leaves no temporary file behind and
// writes what its target is (a link followed, a FIFO directly, a directory refused), the
// no-replace rename keeps an existing file, and a directory that cannot be synced is reported.
#include "services/base/durable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

using test::readBytes;

// Writes `bytes` to `path` through an OutputFile; 0 or the errno of open, write or commit.
int writeOut(const std::string& path, std::string_view bytes) {
  durable::OutputFile out;
  if (int e = out.open(path)) return e;
  if (int e = out.write(bytes)) return e;
  return out.commit();
}

TEST(Durable, AnOutputFileIsWrittenWholeOrNotAtAll) {
  test::TempDir dir;
  EXPECT_EQ(writeOut("cards.csv", "first\n"), 0);
  EXPECT_EQ(readBytes("cards.csv"), "first\n");
  fs::permissions("cards.csv",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(writeOut("cards.csv", std::string(100000, 'x')), 0);
  EXPECT_EQ(readBytes("cards.csv"), std::string(100000, 'x'));
  EXPECT_EQ(fs::status("cards.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the replaced file's permissions were not kept";
  {
    durable::OutputFile out;  // not committed: nothing changes
    ASSERT_EQ(out.open("cards.csv"), 0);
    EXPECT_FALSE(out.direct());
    EXPECT_EQ(out.write("half"), 0);
  }
  EXPECT_EQ(readBytes("cards.csv"), std::string(100000, 'x'));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"cards.csv"}) << "a temporary file was left";
}

// The threads and descriptors of this process.
std::size_t entries(const char* dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename() != "";
  return n;
}

// A file large enough to be synced as it grows (in writes of every size the writer makes:
// buffered, and whole when large) is written whole, and the syncing thread with its descriptor
// is gone once the file is committed, and when it is given up instead.
TEST(Durable, AFileSyncedAsItGrowsIsWholeAndLeavesNothingRunning) {
  test::TempDir dir;
  const std::size_t threads = entries("/proc/self/task"), fds = entries("/proc/self/fd");
  std::string expected;
  {
    durable::OutputFile out;
    ASSERT_EQ(out.open("big.prn"), 0);
    for (int i = 0; expected.size() < (24u << 20); ++i) {
      // Lines, and now and then a block larger than the buffer.
      const std::string piece =
          i % 97 == 0 ? std::string(200000, static_cast<char>('a' + i % 26))
                      : "line " + std::to_string(i) +
                            std::string(static_cast<std::size_t>(i % 50), '.') + "\r\n";
      expected += piece;
      ASSERT_EQ(out.write(piece), 0);
    }
    EXPECT_GT(entries("/proc/self/task"), threads) << "no thread synced the file as it grew";
    EXPECT_EQ(out.commit(), 0);
    EXPECT_EQ(entries("/proc/self/task"), threads) << "the syncing thread outlived the commit";
  }
  EXPECT_EQ(entries("/proc/self/fd"), fds);
  EXPECT_TRUE(readBytes("big.prn") == expected) << "the file is not what was written";
  {
    durable::OutputFile out;  // given up half way: the old file stays
    ASSERT_EQ(out.open("big.prn"), 0);
    ASSERT_EQ(out.write(std::string(20u << 20, 'z')), 0);
  }
  EXPECT_EQ(entries("/proc/self/task"), threads);
  EXPECT_EQ(entries("/proc/self/fd"), fds);
  EXPECT_EQ(fs::file_size("big.prn"), expected.size());
}

// What the target is decides how it is written: a directory is refused, a symbolic link is
// followed (and stays), a FIFO is written directly, a planted temporary name is not written
// through.
TEST(Durable, AnOutputFileWritesWhatItsTargetIs) {
  test::TempDir dir;
  fs::create_directory("folder");
  std::ofstream("folder/kept") << "kept";
  EXPECT_EQ(writeOut("folder", "text"), EISDIR);
  EXPECT_EQ(readBytes("folder/kept"), "kept");
  EXPECT_EQ(writeOut("missing/cards.csv", "text"), ENOENT);
  EXPECT_FALSE(fs::exists("missing"));

  std::ofstream("real.csv") << "old";
  fs::create_symlink("real.csv", "link.csv");
  EXPECT_EQ(writeOut("link.csv", "through the link"), 0);
  EXPECT_TRUE(fs::is_symlink("link.csv"));
  EXPECT_EQ(readBytes("real.csv"), "through the link");
  fs::create_symlink("folder/new.csv", "dangling.csv");
  EXPECT_EQ(writeOut("dangling.csv", "made"), 0);
  EXPECT_TRUE(fs::is_symlink("dangling.csv"));
  EXPECT_EQ(readBytes("folder/new.csv"), "made");

  // The temporary file's first name planted as a link to another file.
  std::ofstream("victim") << "victim";
  fs::create_symlink("victim", "out.csv.part");
  EXPECT_EQ(writeOut("out.csv", "output"), 0);
  EXPECT_EQ(readBytes("out.csv"), "output");
  EXPECT_EQ(readBytes("victim"), "victim") << "written through the planted link";
  EXPECT_TRUE(fs::is_symlink("out.csv.part"));

  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  std::string read;
  std::thread reader([&] { read = readBytes("fifo"); });
  {
    durable::OutputFile out;
    ASSERT_EQ(out.open("fifo"), 0);
    EXPECT_TRUE(out.direct());
    EXPECT_EQ(out.write("down the pipe"), 0);
    EXPECT_EQ(out.commit(), 0);
  }
  reader.join();
  EXPECT_EQ(read, "down the pipe");
  EXPECT_TRUE(fs::is_fifo("fifo"));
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
