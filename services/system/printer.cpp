// The printer destinations: a file or device that receives the listing's bytes appended, or a
// command fed on its standard input, asking the prompt what to do when a destination fails.
#include "services/system/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

extern char** environ;

namespace qb {

namespace {

// The longest error text the program shows for a printer failure.
constexpr std::size_t MaxErrorText = 37;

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

// What went wrong: the short text the program's last error keeps, and more for the prompt.
struct Failure {
  int code = err::WriteFault;
  std::string text;    // e.g. "No such file or directory", "command exit status 127"
  std::string detail;  // a further line for the prompt, may be empty
};

Failure systemFailure(int errnum) {
  Failure f{err::WriteFault, std::strerror(errnum), {}};
  if (errnum == ENOSPC || errnum == EDQUOT) f.code = err::DiskFull;
  if (errnum == EACCES || errnum == EPERM || errnum == EROFS) f.code = err::AccessDenied;
  if (errnum == ENOENT || errnum == ENOTDIR) f.code = err::FileNotFound;
  if (errnum == EPIPE) f.detail = "The command ended before it took all the bytes.";
  return f;
}

void setError(Errors& errors, const Failure& f) {
  std::string text = "PRINTER: " + f.text;
  if (text.size() > MaxErrorText) text.resize(MaxErrorText);
  errors.set(f.code, std::move(text));
}

using Choice = PrinterPrompt::Choice;

// Writes all of `bytes` to fd; on failure returns the errno, with `bytes` cut to what is left.
// Precondition: SIGPIPE is blocked (the job holds it blocked while it is open).
int writeAll(int fd, std::string_view& bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// One destination and its job.
//
// Invariant: while a job is open and not stopped, the destination is held: fd_ >= 0, and for a
// command pid_ > 0 with fd_ its standard input. A write the user lets fail leaves the job as it
// is, so the next write meets the fault again and asks again; an open the user lets fail leaves
// no job open, so the next write opens again. A stopped job (the user chose to stop at the
// prompt) holds nothing and keeps failing, without asking, until close() ends it.
class DestinationPrinter final : public Printer {
 public:
  DestinationPrinter(std::string destination, PrinterPrompt& prompt) : prompt_(prompt) {
    if (destination.empty()) destination = DefaultPrinterFile;
    command_ = destination.front() == '|';
    target_ = command_ ? destination.substr(1) : destination;
    shown_ = std::move(destination);
  }
  ~DestinationPrinter() override {
    release();
    if (errFile_) std::fclose(errFile_);
  }
  DestinationPrinter(const DestinationPrinter&) = delete;
  DestinationPrinter& operator=(const DestinationPrinter&) = delete;

  bool open(Errors& errors) override {
    errors.clear();
    if (stopped_) return fail(errors);
    if (open_) return true;
    job_.clear();
    open_ = true;
    sigpipe_.emplace();  // once for the whole job, not around every write
    for (;;) {
      int e = command_ ? startCommand() : openFile();
      if (e == 0) break;
      switch (ask(systemFailure(e))) {
        case Choice::Retry:
          continue;
        case Choice::Fail:
          release();
          setError(errors, systemFailure(e));
          return false;
        case Choice::Stop:
          return stop(systemFailure(e), errors);
      }
    }
    check();
    return true;
  }

  bool write(std::string_view bytes, Errors& errors) override {
    errors.clear();
    if (!open_ && !open(errors)) return false;
    if (stopped_) return fail(errors);
    std::string_view rest = bytes;
    int e = writeAll(fd_, rest);
    while (e != 0) {
      Failure f = systemFailure(e);
      switch (ask(f)) {
        case Choice::Retry:
          break;
        case Choice::Fail:
          setError(errors, f);
          return false;
        case Choice::Stop:
          return stop(f, errors);
      }
      if (command_) {
        // A command that ended is started again and given the whole job so far.
        e = restartCommand(bytes.substr(0, bytes.size() - rest.size()));
        if (e != 0) continue;
      }
      e = writeAll(fd_, rest);
    }
    if (command_) job_.append(bytes);
    check();
    return true;
  }

  // Leaves the last error alone unless ending the job fails.
  void close(Errors& errors) override {
    if (!open_) return;
    Failure f;
    bool ok = finish(f) || stopped_;
    // A file's failed close cannot be repeated; a command that failed can be run again.
    if (!ok && !command_) setError(errors, f);
    while (!ok && command_) {
      if (ask(f) != Choice::Retry) {
        setError(errors, f);
        break;
      }
      int e = restartCommand({});
      if (e != 0) {
        f = systemFailure(e);
        continue;
      }
      ok = finish(f);
    }
    release();
  }

  bool stopped() const override { return stopped_; }

 private:
  Choice ask(const Failure& f) { return prompt_.ask(shown_, f.text, f.detail); }

  bool fail(Errors& errors) const {
    setError(errors, failure_);
    return false;
  }

  bool stop(Failure f, Errors& errors) {
    Failure ignored;
    finish(ignored);
    failure_ = std::move(f);
    stopped_ = true;
    return fail(errors);
  }

  void check() const {
    assert(open_ && !stopped_ && fd_ >= 0);
    assert(!command_ || pid_ > 0);
  }

  int openFile() {
    // Opened without waiting (a serial line without carrier would block), then made blocking.
    int fd = ::open(target_.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return errno;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

  // Starts /bin/sh -c command with a pipe on its standard input; its output is thrown away and
  // its error output kept in a temporary file for the prompt.
  int startCommand() {
    if (!errFile_ && (errFile_ = std::tmpfile()) != nullptr)
      fcntl(fileno(errFile_), F_SETFD, FD_CLOEXEC);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return errno;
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
    fd_ = p[1];
    return 0;
  }

  // Stops the command that is running (if any), starts it again, and sends it the job so far
  // followed by `pending`, the part of the current write that had been sent. 0 or an errno.
  int restartCommand(std::string_view pending) {
    if (pid_ > 0) kill(pid_, SIGTERM);
    Failure ignored;
    finish(ignored);
    int e = startCommand();
    if (e != 0) return e;
    std::string_view again = job_;
    if ((e = writeAll(fd_, again)) != 0) return e;
    again = pending;
    return writeAll(fd_, again);
  }

  // Delivers the job's bytes: a file closed (a terminal back in its own mode), a command's input
  // closed and the command waited for. False with the reason when that did not succeed.
  bool finish(Failure& f) {
    if (!command_) {
      if (fd_ < 0) return true;
      if (raw_) tcsetattr(fd_, TCSADRAIN, &cooked_);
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
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (r < 0) return true;  // nothing left to wait for
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    f.code = err::WriteFault;
    f.text = WIFEXITED(status) ? "command exit status " + std::to_string(WEXITSTATUS(status))
                               : "command ended by signal " + std::to_string(WTERMSIG(status));
    f.detail = lastErrorLine();
    return false;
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

  void release() {
    Failure ignored;
    finish(ignored);
    open_ = false;
    stopped_ = false;
    job_.clear();
    sigpipe_.reset();
  }

  PrinterPrompt& prompt_;
  bool command_ = false;
  std::string target_;  // the path, or the command without its '|'
  std::string shown_;   // the destination as the prompt names it
  bool open_ = false;
  bool stopped_ = false;
  Failure failure_;  // why the job was stopped, while stopped_
  int fd_ = -1;
  pid_t pid_ = -1;
  bool raw_ = false;
  termios cooked_{};
  std::string job_;  // a command's bytes of this job, sent again when a retry restarts it
  std::optional<SigpipeBlocked> sigpipe_;  // while a job is open
  std::FILE* errFile_ = nullptr;
};

}  // namespace

std::unique_ptr<Printer> makePrinter(std::string destination, PrinterPrompt& prompt) {
  return std::make_unique<DestinationPrinter>(std::move(destination), prompt);
}

}  // namespace qb
