// The printer: a destination that receives the listing's bytes unchanged, one job per listing.
#pragma once

#include <memory>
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
  // be empty.
  virtual Choice ask(std::string_view destination, std::string_view reason,
                     std::string_view detail) = 0;
};

class Printer {
 public:
  virtual ~Printer() = default;
  // Begins a job (if none is open). Each call clears the last error first; on failure it sets it
  // and returns false.
  virtual bool open(Errors& errors) = 0;
  // Sends bytes to the open job, exactly as they are.
  virtual bool write(std::string_view bytes, Errors& errors) = 0;
  // Ends the job: the bytes are delivered (a file flushed and closed, a command's input closed
  // and the command waited for).
  virtual void close(Errors& errors) = 0;
  // True once the user has stopped the open job (a destination that is gone for good): every
  // operation of it fails at once, without asking, until close().
  virtual bool stopped() const { return false; }
};

// The destination named by a setting: a file or device path (bytes appended), or "|command", a
// command run by /bin/sh -c that receives the bytes on its standard input. A destination that
// fails asks `prompt`: Retry tries again, Fail lets that one operation fail (the next one tries
// again, and asks again if it fails too), Stop stops the job.
std::unique_ptr<Printer> makePrinter(std::string destination, PrinterPrompt& prompt);

// The destination used when none is set: a file in the current directory.
inline constexpr const char* DefaultPrinterFile = "LISTING.PRN";

}  // namespace qb
