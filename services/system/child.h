// Running a child program through the command interpreter, with the terminal handed over to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class Display;

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `command` through the command interpreter and waits for it to end; false when no child
  // could be started. The display is suspended around the child.
  virtual bool run(std::string_view command, Display& display) = 0;
};

// The command runner of the real system: COMSPEC /C command when COMSPEC is set; otherwise
// /bin/sh -c with the command's program path mapped from its DOS form to a host path.
class SystemCommandRunner final : public CommandRunner {
 public:
  struct Invocation {
    std::string program;            // the file executed
    std::vector<std::string> argv;  // argv[0] onwards
  };
  // What run() would execute for the command, or nullopt when the command interpreter cannot
  // be started (COMSPEC names no executable file, or /bin/sh is missing).
  static std::optional<Invocation> invocation(std::string_view command);

  bool run(std::string_view command, Display& display) override;
};

}  // namespace qb
