// The field kinds of the field editor, each a small key handler that accept drives. Private to
// the screen services.
#pragma once

#include <memory>
#include <optional>

#include "services/screen/ui.h"

namespace qb {

// How a field's editing ended.
enum class Step {
  Continue,  // the key was handled; the field goes on
  Forward,   // the field completed forward
  Back,      // the user went back
  Alerted,   // an alerted key was pressed (set by accept, not by the kinds)
};

class FieldRunner {
 public:
  FieldRunner(Window& w, int n) : w_(w), n_(n) {}
  virtual ~FieldRunner() = default;
  virtual void arrive() = 0;         // shows the field as the one being worked on
  virtual Step key(KeyCode k) = 0;   // handles one key (not alerted, not F1)
  virtual void leave(Step how) = 0;  // stores what completed and shows the field at rest
  // A mouse event on the window (at window row and column) while the field is edited: the key
  // it acts as, or nullopt once the field has done what the event asks of it (or nothing). By
  // default a field takes no clicks: its keys are the way through it.
  virtual std::optional<KeyCode> click(mouse::Kind, int /*row*/, int /*col*/) {
    return std::nullopt;
  }
  // A pasted character (code page 437, 32-255; 0 for one the code page lacks), typed as the
  // character it is and never acting as a key. False when the field refuses it. By default a
  // field takes no text, and a paste does nothing in it.
  virtual bool paste(std::uint8_t /*c*/) { return true; }

  static std::unique_ptr<FieldRunner> make(Window& w, int n);

 protected:
  const Field& field() const { return w_.f(n_); }
  Window::FieldState& state() { return w_.state_[static_cast<std::size_t>(n_ - 1)]; }
  TextScreen& screen() { return w_.ui().screen(); }
  Ui& ui() { return w_.ui(); }
  Colour normal() const { return w_.fieldColour(n_); }
  Colour selected() const { return colour::reverse(w_.fieldColour(n_)); }
  std::string text(int line) const { return w_.fieldText(n_, line); }
  void store(std::string_view t) { w_.store(n_, t); }
  void redisplay() { w_.display(n_); }
  void setChoice(int c) { w_.choice_ = c; }
  int row(int r) const { return w_.screenRow(r); }
  int col(int c) const { return w_.screenCol(c); }
  void noteDrawn(int r, int c, int width) { screen().drawn = {row(r), col(c), width}; }

  Window& w_;
  const int n_;
};

}  // namespace qb
