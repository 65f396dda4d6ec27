// The real program on a pseudo-terminal for tests: started in a directory of its own, driven
// through its menus by the bytes a terminal sends for the keys, and its data files read back.
#pragma once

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

// In the test executables, which know where the build and the sources are: the program as built
// beside the tests, with the source tree's data files.
#ifdef QB_BINARY_DIR
inline const std::string ProgramPath = QB_BINARY_DIR "/shell/quellbase";
inline PtyProgram::Options programOptions(const std::filesystem::path& dir) {
  return programOptions(dir, ProgramPath, QB_SOURCE_DIR "/data");
}
#endif

bool mainMenuShown(const VtScreen& s);
bool formShown(const VtScreen& s);
// The browse's six rows show `name` and no form covers them: the card was written.
bool browseShows(const VtScreen& s, const std::string& name);

// From the start to the main menu: a key ends each of the logo's two waits.
bool toMainMenu(PtyProgram& p);
// The card browse: the main menu, then "Access Files" and "Display File Listing". `empty` is set
// when the form for a first card opened instead (the file is empty).
bool openBrowse(PtyProgram& p, bool& empty);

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
