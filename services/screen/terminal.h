// The two seams between the screen services and the outside: where keys come from and where the
// screen is shown. The real terminal implements both; tests replace them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "services/base/image.h"
#include "services/base/keys.h"
#include "services/screen/screen.h"

namespace qb {

// Keys in the order they were typed. A key of code 0 stands for a character that code page 437
// lacks: the reader beeps and drops it.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Waits at most `hundredths` of a second until a key is waiting; true when one is.
  virtual bool poll(std::int64_t hundredths) = 0;
  // The waiting key without reading it, or nullopt; never waits.
  virtual std::optional<KeyCode> peek() = 0;
  // Reads the waiting key. Precondition: peek() has a value.
  virtual KeyCode take() = 0;

  // peek() for a check made between the steps of a long job (the listing between its lines):
  // a key the source has read already is seen at once, as by peek(); a source that must ask the
  // system for keys may ask only every few milliseconds and answer nullopt in between. The
  // default is peek().
  virtual std::optional<KeyCode> glance() { return peek(); }
  // A key the source has read already, without asking the system for more (no system call), or
  // nullopt. The default is peek(), for sources that ask no system.
  virtual std::optional<KeyCode> queued() { return peek(); }

  // What ended a wait of pollWith.
  enum class Woke { Key, Ready, Timeout };
  // Waits at most `hundredths` until a key is waiting (Key) or the descriptor `fd` is ready for
  // `events` or has failed (Ready); Timeout when neither came. A key waiting comes first. The
  // default, for a source that reads no device, asks poll(2) about fd around its own poll().
  virtual Woke pollWith(int fd, short events, std::int64_t hundredths);
};

class Display {
 public:
  virtual ~Display() = default;
  // Shows the cells and the cursor, in its shape where the terminal can show shapes.
  virtual void present(const TextScreen& screen) = 0;
  virtual void beep() = 0;
  // The graphics display covers the screen; `captions` are the texts drawn on it.
  virtual void showGraphics(const Image& display, const std::vector<Caption>& captions) = 0;
  virtual void endGraphics() = 0;  // the text screen again, exactly as it was
  virtual void suspend() = 0;      // hands the terminal to a child program, as a normal terminal
  virtual void resume() = 0;       // takes it back and redraws everything
};

// A display for tests and benchmarks: it shows nothing and counts what it was asked to do.
class HeadlessDisplay final : public Display {
 public:
  void present(const TextScreen& screen) override {
    ++presents;
    cursor = screen.cursor;
  }
  void beep() override { ++beeps; }
  void showGraphics(const Image& display, const std::vector<Caption>& shown) override {
    graphics = display;
    captions = shown;
    inGraphics = true;
  }
  void endGraphics() override { inGraphics = false; }
  void suspend() override { ++suspends; }
  void resume() override { ++resumes; }

  int presents = 0;
  Cursor cursor;  // as last presented: where it stood, whether it showed, its shape
  int beeps = 0;
  int suspends = 0;
  int resumes = 0;
  bool inGraphics = false;
  Image graphics;
  std::vector<Caption> captions;
};

}  // namespace qb
