// The real program on a pseudo-terminal for tests: started in a directory of its own, driven
// through its menus by the bytes a terminal sends for the keys, and its data files read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/pty_terminal.h"

namespace qb::test {

// Key bytes as a terminal sends them.
namespace bytes {
inline const std::string Home = "\x1b[H";
inline const std::string Ins = "\x1b[2~";
inline const std::string CtrlEnter = "\n";  // Ctrl-J
}  // namespace bytes

// `program` on a 25x80 xterm in `dir`, with the data files of `dataDir` and the symbols graphics
// mode.
PtyProgram::Options programOptions(const std::filesystem::path& dir, const std::string& program,
                                   const std::string& dataDir);

// `program` run in the current directory with `args` (split by the shell), standard input from
// the file `input`, without a terminal: its exit status (-1 when it did not exit) and what it
// wrote to standard output and to standard error. Sanitizer reports it left fail the test.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};
ProgramRun runBinary(const std::string& program, const std::string& args, const std::string& input);

// Success when `program` is there to be started; a test that needs it asserts this, so that a
// program that was not built fails the test instead of letting it pass unrun.
::testing::AssertionResult programBuilt(const std::string& program);

// In the test executables, which know where the build and the sources are: the program of the
// same build (built before the tests), with the source tree's data files.
#ifdef QB_PROGRAM_PATH
inline const std::string ProgramPath = QB_PROGRAM_PATH;
inline PtyProgram::Options programOptions(const std::filesystem::path& dir) {
  return programOptions(dir, ProgramPath, QB_SOURCE_DIR "/data");
}
inline ProgramRun runProgram(const std::string& args, const std::string& input = "/dev/null") {
  return runBinary(ProgramPath, args, input);
}
inline ::testing::AssertionResult programBuilt() {
  return programBuilt(ProgramPath);
}
#endif

bool mainMenuShown(const VtScreen& s);
bool formShown(const VtScreen& s);
// The browse's six rows show `name` and no form covers them: the card was written.
bool browseShows(const VtScreen& s, const std::string& name);

// How long the program may take to show its first screens: generous, for a loaded machine and a
// build with the sanitizers; only a program that never gets there waits this long.
inline constexpr std::chrono::seconds StartTimeout{30};

// From the start to the main menu: a key ends each of the logo's two waits. False when the menu
// did not show within StartTimeout.
bool toMainMenu(PtyProgram& p);
// The card browse: the main menu, then "Access Files" and "Display File Listing". `empty` is set
// when the form for a first card opened instead (the file is empty).
bool openBrowse(PtyProgram& p, bool& empty);

// CARDS.DAT and FIGURATE.DAT in `dir`, the card file holding `n` cards made in one transaction
// (names in an order unrelated to their record numbers); with `damaged` its key must be rebuilt.
void makeBulkFile(const std::filesystem::path& dir, int n, bool damaged);

// The data files in `dir` after SQLite's integrity check and an open through the service
// (rebuilding a key that must be rebuilt, as the program does at start): the cards in key order
// as "LASTNAME/FIRSTNAME", their last names, and what was wrong ("" when nothing).
struct FileState {
  std::string problem;
  std::multiset<std::string> names;
  std::vector<std::string> cards;
};
FileState readCards(const std::filesystem::path& dir);

}  // namespace qb::test
