// The program's own terminal descriptions, made with tic, and padding taken out of capabilities.
#include "services/terminal/terminal_description.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "services/terminal/curses_library.h"

// Builds a private terminfo entry that extends the user's description with more colours, and reads
// or cleans capabilities. MadeDescription::make checks the base name, creates a temporary
// directory, writes the text from descriptionSource there and has tic compile it into that same
// directory, which goes away with the object. loadDescription and unloadDescription work as a pair
// on curses' current terminal, while withoutPadding is plain text work that needs no curses.
extern char** environ;

namespace qb {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A name tic takes in a use= reference: letters, digits and . + - _ only.
bool plainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' ||
              c == '+' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Runs tic on the source file, writing into `directory`; true when it succeeded.
bool runTic(const std::string& source, const std::string& directory) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string x = "-x", o = "-o", tic = "tic";
  // argv takes pointers to non-const char, so the arguments are copied into local strings that
  // outlive the spawn call.
  std::string dir = directory, src = source;
  char* argv[] = {tic.data(), x.data(), o.data(), dir.data(), src.data(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "tic", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, and pid holds no child to wait for when it is
  // not zero.
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string withoutPadding(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      // $< digits [. digit] [*] [/] >
      std::size_t j = i + 2;
      bool digits = false;
      while (j < s.size() && isDigit(s[j])) ++j, digits = true;
      if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && isDigit(s[j])) ++j, digits = true;
      }
      while (j < s.size() && (s[j] == '*' || s[j] == '/')) ++j;
      if (digits && j < s.size() && s[j] == '>') {
        i = j + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

bool loadDescription(const std::string& name) {
  int error = 0;
  // With a non-null error pointer setupterm returns a status; with a null one it would print a
  // message and exit the program.
  return curses().setupterm(name.c_str(), STDOUT_FILENO, &error) == OK;
}

void unloadDescription() {
  const Curses& nc = curses();
  if (::term* t = nc.set_curterm(nullptr)) nc.del_curterm(t);
}

std::string descriptionSource(std::string_view name, std::string_view base, AddedColours colours) {
  std::string s = std::string(name) + "|" + std::string(base) + " as Quellbase shows it,\n";
  if (colours == AddedColours::Direct) {
    s += "\tRGB, colors#0x1000000, pairs#0x10000,\n";
    for (const char* which : {"setaf=\\E[38;2;", "setab=\\E[48;2;"}) {
      // The number is split into bytes: 0x123456 gives 18 (divided by 65536), 52 (divided by 256,
      // low byte) and 86 (low byte).
      s += std::string("\t") + which + "%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm,\n";
    }
  } else {
    s += "\tcolors#16, pairs#256,\n";
    // Colour 3 takes the first branch and gives 33; colour 12 takes the second, 9 followed by 12 -
    // 8, giving 94.
    s += "\tsetaf=\\E[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m,\n";
    s += "\tsetab=\\E[%?%p1%{8}%<%t4%p1%d%e10%p1%{8}%-%d%;m,\n";
  }
  // The terminal's palette stays as it is: nothing here can change it.
  s += "\tsetf@, setb@, initc@, initp@, ccc@, oc@, scp@,\n";
  // In terminfo the earlier entry wins, so use= comes last: the colours and cancellations above
  // override the base.
  s += "\tuse=" + std::string(base) + ",\n";
  return s;
}

std::optional<MadeDescription> MadeDescription::make(std::string_view base, AddedColours colours) {
  namespace fs = std::filesystem;
  if (!plainName(base)) return std::nullopt;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quellbase-terminfo-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  // From here the object owns the directory, so each failing return below also removes it.
  MadeDescription made(pattern,
                       colours == AddedColours::Direct ? "quellbase-direct" : "quellbase-16color");
  const std::string source = made.directory_ + "/source";
  {
    std::ofstream out(source);
    out << descriptionSource(made.name_, base, colours);
    if (!out) return std::nullopt;
  }
  if (!runTic(source, made.directory_)) return std::nullopt;
  return made;
}

MadeDescription::MadeDescription(MadeDescription&& other) noexcept
    : directory_(std::move(other.directory_)), name_(std::move(other.name_)) {
  // A moved-from string has unspecified content; clearing it keeps the old object's destructor
  // from deleting the directory.
  other.directory_.clear();
}

MadeDescription::~MadeDescription() {
  if (directory_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace qb
