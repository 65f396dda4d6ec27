// The printer: a destination that receives the listing's bytes unchanged, one job per listing,
// without ever blocking the program while the destination is slow or stuck.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/base/errors.h"

namespace qb {

// Where a destination that fails asks what to do: the program's user, through the printer error
// prompt (report/printer_prompt.h), or a test.
class PrinterPrompt {
 public:
  enum class Choice { Retry, Fail, Stop };
  virtual ~PrinterPrompt() = default;
  // `destination` is the setting as it was given, `reason` why it failed in the system's words
  // ("No such file or directory", "command exit status 127"), `detail` a further line, which may
  // be empty. `canRetry` false: there is nothing to try again (a command that failed after it
  // took the whole job); Retry is then not offered and never returned.
  virtual Choice ask(std::string_view destination, std::string_view reason, std::string_view detail,
                     bool canRetry) = 0;
};

// What a destination waits with when it cannot take bytes at once (a pipe or FIFO whose reader is
// slow or stuck, a device holding back) and while a command finishes: the printer never blocks
// in a system call, it waits here. The wiring gives one that watches the keyboard and the signals
// beside the destination (report/printer_prompt.h), so that a destination that never reads holds
// nobody.
class PrinterWait {
 public:
  enum class Outcome {
    Ready,  // fd is ready, or has failed (the next system call on it says why)
    Stop,   // the user stopped the job meanwhile
  };
  virtual ~PrinterWait() = default;
  // Waits until `fd` is ready for `events` (POLLOUT: it can be written; POLLIN: readable, as a
  // process's pidfd is once the process has ended). A signal that ends the program may end it
  // from in here (an exception), leaving the job to the printer's destructor.
  virtual Outcome wait(int fd, short events) = 0;
};

// Waits on the destination alone, in poll(2): for the listing command and tests, where nobody is
// at a keyboard.
PrinterWait& waitOnDestinationOnly();

class Printer {
 public:
  virtual ~Printer() = default;
  // Begins a job (if none is open). Each call clears the last error first; on failure it sets it
  // and returns false.
  virtual bool open(Errors& errors) = 0;
  // Sends bytes to the open job, exactly as they are. A destination may hold them and send them
  // with the next ones, at the latest at flush() or close(); a failure is then met there.
  virtual bool write(std::string_view bytes, Errors& errors) = 0;
  // Sends what the job holds. False, with the last error, when the destination did not take it
  // and the user let that fail (those bytes are dropped) or stopped the job.
  virtual bool flush(Errors& errors) {
    errors.clear();
    return !stopped();
  }
  // Ends the job: the bytes are delivered (a file flushed and closed, a command's input closed
  // and the command waited for).
  virtual void close(Errors& errors) = 0;
  // True once the user has stopped the open job (a destination that is gone for good, or one
  // that would not take the bytes while the user waited): every operation of it fails at once,
  // without asking, until close().
  virtual bool stopped() const { return false; }
};

// Why a printer setting names no destination, or nullopt when it names one: "|" followed by
// nothing but blanks is no command. (An empty setting is the default file.)
std::optional<std::string> printerSettingProblem(std::string_view setting);

// The destination named by a setting: a file or device path (bytes appended), or "|command", a
// command run by /bin/sh -c that receives the bytes on its standard input. The bytes are held
// and sent a block at a time (at flush(), at close(), or when 64 KiB are held), in writes that
// never block: a destination that cannot take them waits in `wait`.
//
// A destination that fails asks `prompt`: Retry sends the failed block again (what the
// destination took of it is not sent twice), Fail drops that block and lets that one operation
// fail (the next one tries again, and asks again if it fails too), Stop stops the job. A command
// that has ended is started again by Retry and gets the rest of the job from the failed block on;
// what the command before it took is not sent again, so that the job is never kept whole. A
// command that fails at its end (exit status, signal) took the whole job: the prompt then offers
// no retry. A job that is stopped, or left open when the printer is destroyed, is abandoned: a
// command is ended (SIGTERM), a device's unsent bytes are dropped.
std::unique_ptr<Printer> makePrinter(std::string destination, PrinterPrompt& prompt,
                                     PrinterWait& wait = waitOnDestinationOnly());

// A destination that is a descriptor open already (the listing command's file or standard
// output): neither opened nor closed by the printer, otherwise as makePrinter. `shown` names it
// to the prompt.
std::unique_ptr<Printer> makeDescriptorPrinter(int fd, std::string shown, PrinterPrompt& prompt,
                                               PrinterWait& wait = waitOnDestinationOnly());

// The destination used when none is set: a file in the current directory.
inline constexpr const char* DefaultPrinterFile = "LISTING.PRN";

}  // namespace qb
