// Running a child program through the command interpreter, with the terminal handed over to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class Display;

// A command for the command interpreter: its text, whose first `program` characters name the
// program to run, as one path whatever characters they hold (blanks, quotes, "$(...)"); the rest
// of the text is its arguments, which the interpreter parses.
// Invariant: program <= text.size().
struct CommandLine {
  std::string text;
  std::size_t program = 0;

  // A command whose program is its first word: the text up to its first blank.
  static CommandLine firstWord(std::string_view text);
  // The command's first n characters.
  CommandLine cut(std::size_t n) const;
  // The command without its leading and trailing blanks.
  CommandLine trimmed() const;
  std::string_view programPath() const { return std::string_view(text).substr(0, program); }
  std::string_view arguments() const { return std::string_view(text).substr(program); }
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `command` through the command interpreter and waits for it to end; false when no child
  // could be started. The display is suspended around the child.
  virtual bool run(const CommandLine& command, Display& display) = 0;
};

// The command runner of the real system: COMSPEC /C and the command's text, as one argument,
// when COMSPEC is set (run directly, no shell between); otherwise /bin/sh -c with the program's
// path mapped from its DOS form to a host path and quoted as one word, and the arguments after
// it as the shell's own words.
class SystemCommandRunner final : public CommandRunner {
 public:
  struct Invocation {
    std::string program;            // the file executed
    std::vector<std::string> argv;  // argv[0] onwards
  };
  // What run() would execute for the command, or nullopt when the command interpreter cannot
  // be started (COMSPEC names no executable file, or /bin/sh is missing).
  static std::optional<Invocation> invocation(const CommandLine& command);

  bool run(const CommandLine& command, Display& display) override;
};

}  // namespace qb
