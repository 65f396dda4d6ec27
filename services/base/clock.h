// The one clock of the program: today as a day number, the time of day, and a monotonic count
// of hundredths of a second that waits and the idle procedure's ticks are measured in.
#pragma once

#include <cstdint>

namespace qb {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t today() = 0;      // days since 28 December 1800
  virtual std::int64_t timeOfDay() = 0;  // hundredths of a second since midnight, plus one
  virtual std::int64_t elapsed() = 0;    // monotonic hundredths of a second
  // Sleeps without reading keys (only the idle loop of a key source should need this).
  virtual void sleep(std::int64_t hundredths) = 0;
};

// 18.2 clock ticks a second, as the PC's timer counted them.
constexpr std::int64_t ticksToHundredths(std::int64_t ticks) {
  return (ticks * 1000 + 181) / 182;
}

// The system's local time.
class SystemClock final : public Clock {
 public:
  std::int64_t today() override;
  std::int64_t timeOfDay() override;
  std::int64_t elapsed() override;
  void sleep(std::int64_t hundredths) override;
};

// A clock that moves only when told: tests and benchmarks.
class FakeClock final : public Clock {
 public:
  FakeClock(std::int64_t day, std::int64_t time) : day_(day), time_(time) {}
  std::int64_t today() override { return day_; }
  std::int64_t timeOfDay() override { return time_; }
  std::int64_t elapsed() override { return elapsed_; }
  void sleep(std::int64_t hundredths) override { advance(hundredths); }
  // Moves time on, across midnight into the next day where it falls.
  void advance(std::int64_t hundredths);
  void set(std::int64_t day, std::int64_t time) {
    day_ = day;
    time_ = time;
  }

 private:
  std::int64_t day_;
  std::int64_t time_;
  std::int64_t elapsed_ = 0;
};

}  // namespace qb
