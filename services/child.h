// Running a child program through the command interpreter, with the terminal handed over to it.
#pragma once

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

}  // namespace qb
