// Shared pieces of the benchmarks: the card generator, the data directory of each file size, a
// raw SQLite connection for the baselines, CPU clocks, and a key source that hands a procedure
// its keys from the benchmark loop.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/keys.h"
#include "services/screen/terminal.h"

namespace qb::bench {

// The directory that holds the generated files: $QB_BENCH_DATA, else bench-data in the build
// directory (beside the folder of the benchmark executables).
std::filesystem::path dataRoot();
// The directory of the files with `cards` cards: CARDS.DAT and FIGURATE.DAT.
std::filesystem::path sizeDir(std::int64_t cards);
// The sizes to measure: $QB_BENCH_SIZES (comma separated), else 1000, 100000 and 1000000.
std::vector<std::int64_t> sizes();

// One generated card; the same index always gives the same card.
struct CardValues {
  std::string last, first, company, number, scanImage, notes;
  std::int64_t year = 0;
  std::int64_t priceCents = 0, valueCents = 0;
};
CardValues generateCard(std::uint64_t index);
// The i-th last name of the generator's list (wrapping), for typed search names.
std::string sampleLastName(std::uint64_t i);

// Makes dir/CARDS.DAT with `cards` generated cards, their keys computed by the file service's
// own rebuild, and dir/FIGURATE.DAT, unless both are there already with that many cards.
// Returns false with a message on failure. `rebuildSeconds` receives the rebuild's time when the
// file was made.
bool generateFiles(const std::filesystem::path& dir, std::int64_t cards, std::string& message,
                   double* rebuildSeconds = nullptr);

// A raw SQLite connection opened as the file service opens its files (without SQLite's mutex on
// the connection, which one thread alone uses; exclusive locking, the write-ahead log, full
// syncing), for the baselines. Throws std::runtime_error on failure.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  sqlite3* get() const { return db_; }
  sqlite3_stmt* prepare(const std::string& sql);  // finalized when the connection closes
  void exec(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

// CPU time of the calling thread and of the whole process, in nanoseconds.
std::int64_t threadCpuNanos();
std::int64_t processCpuNanos();
// Peak resident set size of this process so far, in KiB.
std::int64_t peakRssKiB();

// Thrown by DrivenKeys when its driver has no more keys to give.
struct DriveEnded {};

// Keys for a procedure under measurement. The procedure runs inside the benchmark; whenever it
// waits for a key and none is queued, the driver is called: it queues the next keys and returns
// whether they are measured, or queues none to end the run (DriveEnded is thrown). A measured
// step lasts from that moment until the procedure next waits with an empty queue; its CPU time
// (of this thread) goes to the measured callback. A key only peeked at (typing ahead) does not
// end a step.
class DrivenKeys final : public KeySource {
 public:
  using Driver = std::function<bool(DrivenKeys&)>;
  using Measured = std::function<void(std::int64_t cpuNanos)>;

  // `started`, when given, is called as each measured step begins.
  void drive(Driver driver, Measured measured, std::function<void()> started = nullptr);

  void queue(KeyCode k) { keys_.push_back(k); }
  void queue(std::initializer_list<KeyCode> ks) { keys_.insert(keys_.end(), ks); }
  void type(std::string_view cp437);

  bool poll(std::int64_t hundredths) override;
  std::optional<KeyCode> peek() override;
  KeyCode take() override;

 private:
  // Invariant: timing_ is true exactly while a measured step runs (from the driver's true to the
  // procedure's next wait with nothing queued), and started_ is the thread's CPU time at its start.
  Driver driver_;
  Measured measured_;
  std::function<void()> startedHook_;
  std::deque<KeyCode> keys_;
  bool timing_ = false;
  std::int64_t started_ = 0;
};

}  // namespace qb::bench
