// TIMER: "Today's Date: Saturday, December 5, 2026   Current Time: 4:05:07pm", centred on row 25
// in light cyan on red. Each part reads the clock for itself (the time three times: seconds,
// am/pm, hours and minutes), so a line drawn just as the minute turns can mix two readings.
#include "shell/timer.h"

#include "services/base/format.h"

namespace qb {

namespace {

class Timer : Procedure {
 public:
  using Procedure::Procedure;

  void run() {
    Clock& clock = ui.clock();
    dayNumber = clock.today() % 7;
    dayName = formatText(pic::text(32), qb::dayName(dayNumber));
    seconds = parseNumber(pic::twoDigits, sub(formatTime(pic::time24, clock.timeOfDay()), 7, 2));
    timeValue = clock.timeOfDay();
    ampm = formatText(pic::text(32), timeValue > TwelveHours ? "pm" : "am");
    ui.setColour(colour::of(colour::LightCyan, colour::Red));
    ui.colourRect({25, 1, 1, 80}, colour::of(colour::LightCyan, colour::Red));
    std::string line =
        join({"Today's Date: ", clip(dayName), ", ", clip(formatDate(pic::longDate, clock.today())),
              "   Current Time:", sub(formatTime(pic::time12, clock.timeOfDay()), 1, 5), ":",
              formatNumber(pic::twoDigits, seconds), ampm});
    ui.show(25, 1, centre(line, 80));
    ui.cancelColour();
  }

 private:
  std::int64_t dayNumber = 0;
  std::string dayName;
  std::int64_t seconds = 0;
  std::int64_t timeValue = 0;
  std::string ampm;
};

}  // namespace

void TIMER(App& app) {
  Timer(app).run();
}

}  // namespace qb
