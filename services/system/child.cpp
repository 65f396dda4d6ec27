// The command runner of the real system: the command interpreter started as a child with the
// terminal handed over to it, waited for as system() waits.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "services/base/paths.h"
#include "services/screen/terminal.h"
#include "services/system/child.h"

namespace qb {

namespace {

bool executableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file a program name stands for: itself when it holds a '/', else the first match on PATH.
std::optional<std::string> findExecutable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executableFile(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// The word as one sh word, whatever characters it holds.
std::string shellQuote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

constexpr const char* Shell = "/bin/sh";

}  // namespace

CommandLine CommandLine::firstWord(std::string_view text) {
  return {std::string(text), std::min(text.find(' '), text.size())};
}

CommandLine CommandLine::cut(std::size_t n) const {
  assert(program <= text.size());
  return {text.substr(0, n), std::min(program, n)};
}

CommandLine CommandLine::trimmed() const {
  assert(program <= text.size());
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(' ') + 1;
  std::size_t p = std::clamp(program, begin, end);
  return {text.substr(begin, end - begin), p - begin};
}

std::optional<SystemCommandRunner::Invocation> SystemCommandRunner::invocation(
    const CommandLine& command) {
  assert(command.program <= command.text.size());
  if (const char* comspec = std::getenv("COMSPEC")) {
    // The interpreter is started directly, the command one argument of it: no shell sees it.
    auto program = findExecutable(comspec);
    if (!program) return std::nullopt;
    return Invocation{*program, {comspec, "/C", command.text}};
  }
  if (!executableFile(Shell)) return std::nullopt;
  // The program's path is one quoted word, whatever it holds; the arguments after it are the
  // shell's to parse.
  const std::string_view path = command.programPath();
  std::string script;
  if (!path.empty()) {
    std::string program = mapDosPath(path).string();
    // A bare name is looked for in the current directory first, as the DOS interpreter did;
    // one that is not there is left to the shell's search.
    if (program.find('/') == std::string::npos && executableFile(program)) program = "./" + program;
    script = shellQuote(program);
  }
  script += command.arguments();
  return Invocation{Shell, {"sh", "-c", script}};
}

bool SystemCommandRunner::run(const CommandLine& command, Display& display) {
  std::optional<Invocation> inv = invocation(command);
  if (!inv) return false;
  std::vector<char*> argv;
  for (std::string& a : inv->argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  display.suspend();
  // While the child runs, the keyboard's signals are the child's business, as with system().
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);

  pid_t pid = ::fork();
  if (pid == 0) {
    // The child: every signal at its default and none blocked, then the interpreter.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
      if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(inv->program.c_str(), argv.data());
    ::_exit(127);
  }
  bool ran = pid > 0;
  if (ran) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child's exit status is its own affair: a failing child is no error of ours.
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  display.resume();
  return ran;
}

}  // namespace qb
