// The printer destinations: a file or device that receives the listing's bytes appended, a
// command fed on its standard input, or a descriptor open already. The bytes are held and sent a
// block at a time in writes that never block, waiting where the wiring says; the prompt is asked
// when a destination fails.
#include "services/system/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "services/base/durable.h"

extern char** environ;

namespace qb {

namespace {

// The longest error text the program shows for a printer failure.
constexpr std::size_t MaxErrorText = 37;
// A job holds at most this much before it sends what it holds on its own.
constexpr std::size_t HoldAtMost = 64 * 1024;
// How long an abandoned command has to end after SIGTERM before it is killed.
constexpr int EndMillis = 1000;
// send()'s result when the user stopped the job while it waited for the destination.
constexpr int StoppedWaiting = -1;

constexpr std::string_view NoCommand = "no command after the '|'";

// Blocks SIGPIPE while it lives, so that writing to a command that has ended fails with EPIPE
// instead of killing the program, and takes back a SIGPIPE raised meanwhile.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlocked() {
    if (!wasPending_) {
      timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

class PollWait final : public PrinterWait {
 public:
  Outcome wait(int fd, short events) override {
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return Outcome::Ready;
  }
};

// What went wrong: the short text the program's last error keeps, and more for the prompt.
struct Failure {
  int code = err::WriteFault;
  std::string text;     // e.g. "No such file or directory", "command exit status 127"
  std::string detail;   // a further line for the prompt, may be empty
  bool byUser = false;  // the user stopped the job while it waited: nothing to ask
};

Failure systemFailure(int errnum) {
  Failure f{err::WriteFault, std::strerror(errnum), {}};
  if (errnum == ENOSPC || errnum == EDQUOT) f.code = err::DiskFull;
  if (errnum == EACCES || errnum == EPERM || errnum == EROFS) f.code = err::AccessDenied;
  if (errnum == ENOENT || errnum == ENOTDIR) f.code = err::FileNotFound;
  if (errnum == EPIPE) f.detail = "It ended early: R runs it again for the rest.";
  return f;
}

Failure stoppedWaiting() {
  return {err::WriteFault, "stopped while waiting", {}, true};
}

void setError(Errors& errors, const Failure& f) {
  std::string text = "PRINTER: " + f.text;
  if (text.size() > MaxErrorText) text.resize(MaxErrorText);
  errors.set(f.code, std::move(text));
}

using Choice = PrinterPrompt::Choice;
using Outcome = PrinterWait::Outcome;

enum class Kind { File, Command, Descriptor };

// One destination and its job.
//
// Invariant: while a job is open and not stopped, the destination is held: fd_ >= 0, and for a
// command pid_ > 0 with fd_ its standard input (non-blocking); held_ holds the bytes written and
// not sent yet, less than HoldAtMost after every operation. A write the user lets fail drops its
// block and leaves the job as it is, so the next one meets the fault again and asks again; an
// open the user lets fail leaves no job open, so the next write opens again. A stopped job (the
// user chose to stop at the prompt, or while the job waited) holds nothing and keeps failing,
// without asking, until close() ends it.
class DestinationPrinter final : public Printer {
 public:
  DestinationPrinter(Kind kind, std::string target, std::string shown, int fd,
                     PrinterPrompt& prompt, PrinterWait& wait)
      : prompt_(prompt),
        wait_(wait),
        kind_(kind),
        target_(std::move(target)),
        shown_(std::move(shown)),
        given_(fd) {}
  ~DestinationPrinter() override {
    if (open_ && !stopped_) abandon();
    release();
    if (errFile_) std::fclose(errFile_);
  }
  DestinationPrinter(const DestinationPrinter&) = delete;
  DestinationPrinter& operator=(const DestinationPrinter&) = delete;

  bool open(Errors& errors) override {
    errors.clear();
    if (stopped_) return fail(errors);
    if (open_) return true;
    open_ = true;
    sigpipe_.emplace();  // once for the whole job, not around every write
    for (;;) {
      Failure f;
      if (begin(f)) break;
      switch (ask(f, true)) {
        case Choice::Retry:
          continue;
        case Choice::Fail:
          release();
          setError(errors, f);
          return false;
        case Choice::Stop:
          return stop(f, errors);
      }
    }
    check();
    return true;
  }

  bool write(std::string_view bytes, Errors& errors) override {
    errors.clear();
    if (!open_ && !open(errors)) return false;
    if (stopped_) return fail(errors);
    held_.append(bytes);
    return held_.size() < HoldAtMost || deliver(errors);
  }

  bool flush(Errors& errors) override {
    errors.clear();
    if (!open_) return true;
    if (stopped_) return fail(errors);
    return deliver(errors);
  }

  // Leaves the last error alone unless delivering or ending the job fails.
  void close(Errors& errors) override {
    if (!open_) return;
    if (!stopped_) deliver(errors);
    if (!stopped_) {
      Failure f;
      if (!finish(f)) {
        // A command that failed at its end has taken the whole job: nothing can be tried again.
        if (!f.byUser) ask(f, false);
        setError(errors, f);
      }
    }
    release();
  }

  bool stopped() const override { return stopped_; }

 private:
  Choice ask(const Failure& f, bool canRetry) {
    return prompt_.ask(shown_, f.text, f.detail, canRetry);
  }

  bool fail(Errors& errors) const {
    setError(errors, failure_);
    return false;
  }

  bool stop(Failure f, Errors& errors) {
    abandon();
    held_.clear();
    failure_ = std::move(f);
    stopped_ = true;
    return fail(errors);
  }

  void check() const {
    assert(open_ && !stopped_ && fd_ >= 0);
    assert(kind_ != Kind::Command || pid_ > 0);
    assert(held_.size() < HoldAtMost);
  }

  // Takes hold of the destination for a job. False with the reason when it cannot be had.
  bool begin(Failure& f) {
    int e = 0;
    switch (kind_) {
      case Kind::File:
        e = openFile();
        break;
      case Kind::Command:
        if (printerSettingProblem("|" + target_)) {
          f = {err::WriteFault, std::string(NoCommand), {}};
          return false;
        }
        e = startCommand();
        break;
      case Kind::Descriptor:
        fd_ = given_;
        break;
    }
    if (e != 0) f = systemFailure(e);
    behind_.start(e == 0 && kind_ == Kind::Descriptor ? fd_ : -1);
    return e == 0;
  }

  // Sends what is held; asks when the destination fails. Precondition: a job open, not stopped.
  bool deliver(Errors& errors) {
    std::string_view rest = held_;
    int e = send(rest);
    while (e != 0) {
      if (e == StoppedWaiting) return stop(stoppedWaiting(), errors);
      Failure f = systemFailure(e);
      switch (ask(f, true)) {
        case Choice::Retry:
          break;
        case Choice::Fail:
          held_.clear();
          setError(errors, f);
          return false;
        case Choice::Stop:
          return stop(f, errors);
      }
      // A command that ended (or would not take its input) is started again for the rest.
      e = kind_ == Kind::Command ? restartCommand() : 0;
      if (e == 0) e = send(rest);
    }
    held_.clear();
    check();
    return true;
  }

  // Writes all of `bytes` to the destination, waiting whenever it cannot take them now; on
  // failure returns the errno (or StoppedWaiting), with `bytes` cut to what is left. Precondition:
  // SIGPIPE is blocked (the job holds it blocked while it is open).
  int send(std::string_view& bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        behind_.wrote(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return EIO;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      if (wait_.wait(fd_, POLLOUT) == Outcome::Stop) return StoppedWaiting;
    }
    return 0;
  }

  int openFile() {
    // Opened without waiting (a serial line without carrier would block), and written so.
    int fd = ::open(target_.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return errno;
    fd_ = fd;
    struct stat st {};
    if (fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) && isatty(fd_) &&
        tcgetattr(fd_, &cooked_) == 0) {
      termios raw = cooked_;
      cfmakeraw(&raw);
      if (tcsetattr(fd_, TCSADRAIN, &raw) == 0) raw_ = true;
    }
    return 0;
  }

  // Starts /bin/sh -c command in a process group of its own, with a pipe on its standard input;
  // its output is thrown away and its error output kept in a temporary file for the prompt.
  int startCommand() {
    if (!errFile_ && (errFile_ = std::tmpfile()) != nullptr)
      fcntl(fileno(errFile_), F_SETFD, FD_CLOEXEC);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return errno;
    int flags = fcntl(p[1], F_GETFL);
    if (flags < 0 || fcntl(p[1], F_SETFL, flags | O_NONBLOCK) != 0) {
      int e = errno;
      ::close(p[0]);
      ::close(p[1]);
      return e;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errFile_) {
      std::fflush(errFile_);
      if (ftruncate(fileno(errFile_), 0) != 0) std::clearerr(errFile_);
      std::rewind(errFile_);
      posix_spawn_file_actions_adddup2(&actions, fileno(errFile_), STDERR_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own group, so that ending it ends the commands its shell started too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string sh = "/bin/sh", dashC = "-c";
    char* argv[] = {sh.data(), dashC.data(), target_.data(), nullptr};
    pid_t pid = 0;
    int e = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[0]);
    if (e != 0) {
      ::close(p[1]);
      return e;
    }
    pid_ = pid;
    // A descriptor that is readable once the command has ended, for waiting beside the keyboard:
    // -1 on a kernel without it, and waitpid() then waits blindly. (Called directly: glibc 2.36
    // declares its wrapper without C linkage for C++.)
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    fd_ = p[1];
    return 0;
  }

  // Ends the command that is running (if any) and starts it again. 0 or an errno.
  int restartCommand() {
    abandon();
    return startCommand();
  }

  // Delivers the end of the job: a file closed (a terminal back in its own mode), a command's
  // input closed and the command waited for. False with the reason when that did not succeed.
  bool finish(Failure& f) {
    behind_.stop();
    switch (kind_) {
      case Kind::Descriptor:
        fd_ = -1;
        return true;
      case Kind::File: {
        if (fd_ < 0) return true;
        if (raw_) tcsetattr(fd_, TCSANOW, &cooked_);  // what is queued was written raw already
        raw_ = false;
        int r = ::close(fd_);
        int e = errno;
        fd_ = -1;
        if (r != 0 && e != EINTR) {
          f = systemFailure(e);
          return false;
        }
        return true;
      }
      case Kind::Command:
        break;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return true;
    if (pidfd_ >= 0 && wait_.wait(pidfd_, POLLIN) == Outcome::Stop) {
      abandon();
      f = stoppedWaiting();
      return false;
    }
    std::optional<int> status = reap(true);
    if (!status) return true;  // nothing left to wait for
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;
    f.code = err::WriteFault;
    f.text = WIFEXITED(*status) ? "command exit status " + std::to_string(WEXITSTATUS(*status))
                                : "command ended by signal " + std::to_string(WTERMSIG(*status));
    f.detail = lastErrorLine();
    return false;
  }

  // Gives the destination up without delivering what it has not taken: a device's unsent bytes
  // dropped, a command ended (SIGTERM to its group, SIGKILL when it has not ended after
  // EndMillis) and reaped.
  void abandon() {
    if (kind_ == Kind::File && fd_ >= 0 && raw_) {
      tcflush(fd_, TCOFLUSH);
      tcsetattr(fd_, TCSANOW, &cooked_);
      raw_ = false;
    }
    if (kind_ != Kind::Descriptor && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return;
    if (reap(false)) return;
    ::kill(-pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(EndMillis);
    for (;;) {
      if (reap(false)) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
      } else {
        ::usleep(10000);
      }
    }
    ::kill(-pid_, SIGKILL);
    reap(true);
  }

  // The command's wait status once it has ended (waiting for that when `block`), or nullopt
  // while it runs; the command is then forgotten. Nullopt also when there is none.
  std::optional<int> reap(bool block) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return std::nullopt;  // still running
    pid_ = -1;
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    if (r < 0) return std::nullopt;
    return status;
  }

  // The last line the command wrote on its error output.
  std::string lastErrorLine() const {
    if (!errFile_) return {};
    std::fflush(errFile_);
    std::rewind(errFile_);
    std::string all;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, errFile_)) > 0) all.append(buf, n);
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
    std::size_t nl = all.find_last_of('\n');
    return nl == std::string::npos ? all : all.substr(nl + 1);
  }

  // Forgets the job. Precondition: the destination is given up (finished or abandoned).
  void release() {
    assert(fd_ < 0 || kind_ == Kind::Descriptor);
    assert(pid_ <= 0);
    behind_.stop();
    fd_ = -1;
    open_ = false;
    stopped_ = false;
    held_.clear();
    sigpipe_.reset();
  }

  PrinterPrompt& prompt_;
  PrinterWait& wait_;
  Kind kind_;
  std::string target_;  // the path, or the command without its '|'
  std::string shown_;   // the destination as the prompt names it
  int given_ = -1;      // the descriptor of a Descriptor destination
  bool open_ = false;
  bool stopped_ = false;
  Failure failure_;  // why the job was stopped, while stopped_
  int fd_ = -1;
  pid_t pid_ = -1;
  int pidfd_ = -1;  // the command's, while it runs
  bool raw_ = false;
  termios cooked_{};
  std::string held_;  // bytes written and not yet sent
  // A descriptor given (the listing command's file, which its owner syncs once the listing is
  // whole) is synced as it grows.
  durable::WriteBehind behind_;
  std::optional<SigpipeBlocked> sigpipe_;  // while a job is open
  std::FILE* errFile_ = nullptr;
};

}  // namespace

PrinterWait& waitOnDestinationOnly() {
  static PollWait wait;
  return wait;
}

std::optional<std::string> printerSettingProblem(std::string_view setting) {
  if (setting.empty() || setting.front() != '|') return std::nullopt;
  const bool blank = std::all_of(setting.begin() + 1, setting.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
  if (blank) return std::string(NoCommand);
  return std::nullopt;
}

std::unique_ptr<Printer> makePrinter(std::string destination, PrinterPrompt& prompt,
                                     PrinterWait& wait) {
  if (destination.empty()) destination = DefaultPrinterFile;
  const bool command = destination.front() == '|';
  std::string target = command ? destination.substr(1) : destination;
  return std::make_unique<DestinationPrinter>(command ? Kind::Command : Kind::File,
                                              std::move(target), std::move(destination), -1, prompt,
                                              wait);
}

std::unique_ptr<Printer> makeDescriptorPrinter(int fd, std::string shown, PrinterPrompt& prompt,
                                               PrinterWait& wait) {
  return std::make_unique<DestinationPrinter>(Kind::Descriptor, std::string(), std::move(shown), fd,
                                              prompt, wait);
}

}  // namespace qb
