// What every procedure works on: the screen services, the two data files with their record
// buffers, the program-wide variables, and the outside pieces (printer, child programs, video).
#pragma once

#include <functional>

#include "app/files.h"
#include "services/base/errors.h"
#include "services/screen/ui.h"

namespace qb {

class Printer;
class CommandRunner;
class VideoSink;

struct Outside {
  Printer* printer = nullptr;
  CommandRunner* runner = nullptr;
  VideoSink* video = nullptr;
};

struct App {
  explicit App(Ui& ui, Outside outside = {}) : ui(ui), data(errors), outside(outside) {}

  Ui& ui;
  Errors errors;  // the program's last error, shared by the files and the printer
  DataFiles data;
  Globals GLO;
  Outside outside;
  std::function<void()> TIMER;  // the date and time line, made the idle procedure by the menus
};

// The base of the procedures: the shared state under the names the procedures use.
class Procedure {
 public:
  explicit Procedure(App& a)
      : app(a),
        ui(a.ui),
        CAR(a.data.CAR),
        FIG(a.data.FIG),
        GLO(a.GLO),
        CARDS(a.data.CARDS),
        FIGURATE(a.data.FIGURATE) {}

 protected:
  App& app;
  Ui& ui;
  CardRecord& CAR;
  ConfigRecord& FIG;
  Globals& GLO;
  KeyedFile& CARDS;
  KeyedFile& FIGURATE;
};

}  // namespace qb
