// The system clock and the fake clock.
#include "services/base/clock.h"

#include <ctime>

#include "services/base/format.h"

namespace qb {

namespace {
std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace

std::int64_t SystemClock::today() {
  std::tm tm = localNow();
  // tm counts years from 1900 and months from 0, hence the two additions.
  return dayNumber({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
}

std::int64_t SystemClock::timeOfDay() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  // Seconds and hundredths come from the same reading, so they cannot straddle a second;
  // 10,000,000 ns make one hundredth, giving 0 to 99.
  return timeValue(tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 10000000));
}

std::int64_t SystemClock::elapsed() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
}

void SystemClock::sleep(std::int64_t hundredths) {
  if (hundredths <= 0) return;
  timespec ts{static_cast<time_t>(hundredths / 100),
              static_cast<long>(hundredths % 100) * 10000000};
  nanosleep(&ts, nullptr);
}

void FakeClock::advance(std::int64_t hundredths) {
  elapsed_ += hundredths;
  constexpr std::int64_t Day = 24LL * 3600 * 100;
  // time_ starts at 1, so the sum is done from 0 and the one put back after: from 8640000, the
  // day's last hundredth, one more gives t = 8640000, hence the next day and time 1.
  std::int64_t t = time_ - 1 + hundredths;
  day_ += t / Day;
  time_ = t % Day + 1;
}

}  // namespace qb
