// Test helpers for files and the environment.
#include "support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qb::test {

// Each class here takes hold of something wider than itself when constructed (the current
// directory, an environment variable, a child process, a FIFO) and lets go of it in its
// destructor, so a test leaves the process as it found it by going out of scope. Objects that
// change the same state must therefore end in reverse order of their making. The child processes
// are forked copies of the test: they leave through _exit, and the parent learns how they ended
// from waitpid.
TempDir::TempDir() {
  previous_ = std::filesystem::current_path();
  std::string tmpl = (std::filesystem::temp_directory_path() / "qbtest-XXXXXX").string();
  char* d = mkdtemp(tmpl.data());
  if (!d) std::abort();
  dir_ = d;
  std::filesystem::current_path(dir_);
}

// Steps out of the directory before deleting it; the error codes keep a failure here from throwing
// out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Keeps the pointer `name`, not a copy, so the string must outlive the object. The old value is
// copied, as setenv may invalidate what getenv returned.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_, old_->c_str(), 1);
  else
    ::unsetenv(name_);
}

HeldElsewhere::HeldElsewhere(const std::function<void(const Held& held)>& hold) {
  int ready[2], release[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  // Each side closes the pipe ends it doesn't use: the parent's read of `ready` can then end when
  // the child dies, and the child's read of `release` when the parent closes its end.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    hold([&](bool ok) {
      char c = ok ? 'r' : 'x';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // until released, or the parent is gone
    });
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char c = 0;
  holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'r';
  ::close(ready[0]);
}

// Waits at most once: a second call, or one after a failed fork, returns false.
bool HeldElsewhere::release() {
  if (release_ >= 0) ::close(release_);  // the child's read returns
  release_ = -1;
  if (pid_ <= 0) return false;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

HeldElsewhere::~HeldElsewhere() {
  release();
}

bool crashAfter(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);  // no destructor, no close: a killed program's end
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

StuckFifo::StuckFifo(std::string name) : name_(std::move(name)) {
  if (::mkfifo(name_.c_str(), 0666) != 0) ADD_FAILURE() << "mkfifo " << name_;
  // O_NONBLOCK lets the open succeed with no writer yet.
  reader_ = ::open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader_ < 0) ADD_FAILURE() << "cannot open " << name_ << " to read";
}

StuckFifo::~StuckFifo() {
  if (reader_ >= 0) ::close(reader_);
}

bool StuckFifo::drain(std::string& got) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(reader_, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    return n < 0;  // 0: no writer left and nothing in it; EAGAIN: empty for now
  }
}

bool toolInstalled(const char* tool) {
  const std::string probe = std::string("command -v '") + tool + "' >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0) return true;
  ADD_FAILURE() << tool << " is not installed (scripts/setup installs it)";
  return false;
}

}  // namespace qb::test
