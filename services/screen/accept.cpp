// The field editor's engine: accept runs the fields of the top window.
//
// States of a window's editor:
//   selected_  the field the next accept starts from, set by select(); 0 when none
//   resume_    where the next accept starts when none was selected: the field after the one that
//              completed last, or that field itself when it is the last one; after an alerted
//              key, the field the key came in
//   current_   the field that completed (or in which the alerted key was pressed): field()
//   visited    per field: the user has been in it since the window opened
//
// One accept:
//   1. f := selected_ if set, else resume_; the selection is used up.
//   2. Arrive at f: it is visited. Reached going forward, it becomes the area drawn last (a field
//      that takes input also does when it is drawn as the field being worked on). A field that
//      takes no input completes at once: accept returns without reading a key (keyRead() is
//      false), and the key code is still that of the last key read anywhere in the program.
//   3. Otherwise read keys into f. An alerted key returns at once (current_ = f). F1 shows help
//      on f's topic. The field's kind handles every other key until the field completes forward
//      (accept returns, current_ = f) or the user goes back.
//   4. Going back: to the nearest earlier visited field, which is entered at step 2 without
//      returning in between; when there is none, field 1 completes.
//   While keys are read into f, f is the running field: a mouse event on the window goes to it
//   (Window::click) unless it falls on a key the window's texts name, and a pasted character
//   goes to it (Window::paste).
#include <cassert>

#include "services/screen/field_runner.h"

namespace qb {

void Window::complete(int n) {
  assert(n >= 1 && n <= fields());
  current_ = n;
  resume_ = n < fields() ? n + 1 : n;
}

std::optional<KeyCode> Window::click(const mouse::Event& e) {
  assert(rect_.contains(e.row, e.col));
  const int row = e.row - rect_.row + 1, col = e.col - rect_.col + 1;
  if (e.kind == mouse::Kind::Press)
    if (auto k = keyNamedAt(table_, row, col)) return k;
  return running_ ? running_->click(e.kind, row, col) : std::nullopt;
}

bool Window::paste(std::uint8_t c) {
  return running_ ? running_->paste(c) : true;
}

void Window::accept() {
  assert(fields() > 0 && ui_.top() == this && "accept runs the top window");
  int n = selected_ ? selected_ : resume_;
  selected_ = 0;
  choice_ = 0;
  keyRead_ = false;
  bool backward = false;
  for (;;) {
    assert(n >= 1 && n <= fields());
    state_[static_cast<std::size_t>(n - 1)].visited = true;
    const Field& fd = f(n);
    if (!backward) ui_.screen().drawn = {screenRow(fd.row), screenCol(fd.col), fd.width};
    if (!fd.takesInput()) {
      complete(n);
      return;
    }
    auto runner = FieldRunner::make(*this, n);
    runner->arrive();
    // The running field, for the clicks read while it is; not past this pass, however it ends.
    running_ = runner.get();
    struct Reset {
      FieldRunner*& running;
      ~Reset() { running = nullptr; }
    } reset{running_};
    Step step = Step::Continue;
    while (step == Step::Continue) {
      KeyCode k = ui_.readKey();
      keyRead_ = true;
      if (ui_.alerted(k)) {
        step = Step::Alerted;
      } else if (k == key::F1) {
        ui_.help(helpTopicFor(n));
      } else {
        step = runner->key(k);
      }
    }
    running_ = nullptr;
    runner->leave(step);
    if (step == Step::Forward) {
      complete(n);
      return;
    }
    if (step == Step::Alerted) {
      current_ = n;
      resume_ = n;
      return;
    }
    int g = n - 1;
    while (g >= 1 && !state_[static_cast<std::size_t>(g - 1)].visited) --g;
    if (g < 1) {
      complete(1);
      return;
    }
    n = g;
    backward = true;
  }
}

}  // namespace qb
