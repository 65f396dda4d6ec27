// The loop of the card form and the configuration form.
#include "cards/record_form.h"

#include "services/base/format.h"

namespace qb {

namespace {

class RecordForm : Procedure {
 public:
  RecordForm(App& a, KeyedFile& f, int write, int confirm)
      : Procedure(a), file(f), writeField(write), confirmField(confirm) {}

  void run(ScreenTable table) {
    Window w(ui, std::move(table));
    ui.hideCursor();
    // Every form starts in overwrite mode, whatever an earlier one was left in: typing must not
    // act differently because of an Ins pressed in another screen.
    ui.insertMode = false;
    w.display();
    for (;;) {
      GLO.MESSAGE = centre(GLO.MESSAGE.view(), 30);
      w.displayShown(1);
      ui.clearAlerts();
      ui.alert(key::CtrlEnter);
      ui.alert(key::CtrlEsc);
      w.accept();
      const KeyCode k = ui.keycode();
      if (k == key::CtrlEsc) return;  // nothing is written
      switch (GLO.REQUEST) {
        case request::Add:
          GLO.MESSAGE = AddMessage;
          break;
        case request::Change:
          GLO.MESSAGE = ChangeMessage;
          break;
        case request::Delete:
          GLO.MESSAGE = DeleteMessage;
          break;
        default:
          break;
      }
      // The leave point and Ctrl-Enter act on keys pressed in this form; a key left over from
      // the screen that called it (the table's Ctrl-Enter that opened the form to change a
      // record) passes the form's first field without writing or leaving.
      const bool here = w.keyRead();
      int last = w.field();
      if (k == key::CtrlEnter && here) {
        w.update();
        last = w.fields();
      }
      for (int n = w.field(); n <= last; ++n) {
        if (n == 1) {
          if (k == key::Esc && here) return;  // the leave point: nothing is written
          if (GLO.REQUEST == request::Delete) w.select(confirmField);
        } else if (n == writeField) {
          write();
          return;
        } else if (n == confirmField) {
          if (k == key::Enter || k == key::CtrlEnter) {
            w.select(writeField);
          } else {
            ui.beep();
          }
        }
      }
    }
  }

 private:
  // The write point. A write the file service refused is reported in the stop message and then
  // not reported to the caller as done: GLO.REQUEST keeps its value, so the table does not look
  // for a record that is not there.
  void write() {
    switch (GLO.REQUEST) {
      case request::Add:
        file.add();
        break;
      case request::Change:
        file.put();
        break;
      case request::Delete:
        file.remove();
        break;
      default:
        break;
    }
    if (!app.errors.text().empty()) {
      ui.stop(std::string(app.errors.text()));
      return;
    }
    GLO.REQUEST = request::Done;
  }

  KeyedFile& file;
  const int writeField;
  const int confirmField;
};

}  // namespace

void runRecordForm(App& app, KeyedFile& file, ScreenTable table, int writeField, int confirmField) {
  RecordForm(app, file, writeField, confirmField).run(std::move(table));
}

}  // namespace qb
