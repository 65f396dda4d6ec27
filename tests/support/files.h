// Test helpers for files and the environment: a temporary directory made the current one, whole
// files read and written, files held by another process or left as a crash leaves them, an
// environment variable set for a scope, and the tools tests call.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qb::test {

// A temporary directory that becomes the current one for the test's lifetime.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// The whole contents of a file, byte for byte; empty when it cannot be read.
std::string readBytes(const std::filesystem::path& p);
// Makes `bytes` the whole contents of the file.
void writeBytes(const std::filesystem::path& p, std::string_view bytes);

// An environment variable set (or unset, for nullopt) while the object lives, and put back as it
// was afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Another running program holding files, in a child process: `hold` opens them (SQLite's locks
// are a process's own) and says whether it could, by calling held(ok); the child then keeps them
// until release(), and ends. The constructor returns once held() was called (holding() tells what
// it said, false too when the child died first); the destructor releases.
class HeldElsewhere {
 public:
  using Held = std::function<void(bool ok)>;
  explicit HeldElsewhere(const std::function<void(const Held& held)>& hold);
  ~HeldElsewhere();
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

  bool holding() const { return holding_; }
  // Lets the child end and waits for it; true when it ended normally.
  bool release();

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // the write end of the child's release pipe
  bool holding_ = false;
};

// Runs `body` in a child process that then ends at once, closing nothing, as a killed program
// ends: what it wrote and did not put away (a data file's write-ahead log) is left as a crash
// leaves it. True when the child got to its end.
bool crashAfter(const std::function<void()>& body);
// A FIFO in the current directory with a reader that does not read (until told to): a printer
// that has taken the job and never reads it. Writing to it fills its pipe, and then waits.
class StuckFifo {
 public:
  explicit StuckFifo(std::string name);
  ~StuckFifo();
  StuckFifo(const StuckFifo&) = delete;
  StuckFifo& operator=(const StuckFifo&) = delete;
  const std::string& name() const { return name_; }
  // Reads what the pipe holds now, without waiting, and appends it to `got`; false once every
  // writer has closed it and it is empty.
  bool drain(std::string& got);

 private:
  std::string name_;
  int reader_ = -1;
};

// Whether the command `tool` is on the PATH. The tools the tests call are installed by
// scripts/setup, so a missing one is a failure of the test (named in it), never a skip.
bool toolInstalled(const char* tool);

}  // namespace qb::test
