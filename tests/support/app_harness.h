// A whole program under test: the harness's screen, keys and clock, both data files created in
// a temporary directory, and recording stand-ins for the printer, the child runner and video.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "services/base/video.h"
#include "services/system/child.h"
#include "services/system/printer.h"
#include "support/harness.h"

namespace qb {

// For the tests' messages: the program's path, then the arguments.
inline void PrintTo(const CommandLine& c, std::ostream* os) {
  *os << '[' << c.programPath() << ']' << c.arguments();
}

}  // namespace qb

namespace qb::test {

class RecordingPrinter final : public Printer {
 public:
  bool open(Errors& e) override {
    e.clear();
    ++opens;
    return true;
  }
  bool write(std::string_view bytes, Errors& e) override {
    e.clear();
    out += bytes;
    return true;
  }
  void close(Errors& e) override {
    e.clear();
    ++closes;
  }
  std::string out;
  int opens = 0, closes = 0;
};

class RecordingRunner final : public CommandRunner {
 public:
  bool run(const CommandLine& command, Display&) override {
    commands.push_back(command);
    return true;
  }
  std::vector<CommandLine> commands;
};

class RecordingVideo final : public VideoSink {
 public:
  void put(std::uint8_t b) override { bytes += static_cast<char>(b); }
  std::string bytes;
};

struct AppHarness : Harness {
  AppHarness() {
    app.data.CARDS.create();
    app.data.FIGURATE.create();
  }
  TempDir dir;
  RecordingPrinter printer;
  RecordingRunner runner;
  RecordingVideo video;
  App app{ui, Outside{&printer, &runner, &video}};

  // Adds a card through the file service.
  void addCard(std::string_view last, std::string_view first = "", std::int64_t year = 0,
               std::string_view company = "");
};

}  // namespace qb::test
