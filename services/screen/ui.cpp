// The keyboard, idle procedure, direct output, help viewer and stop message services.
#include "services/screen/ui.h"

#include <algorithm>
#include <cassert>
#include <fstream>
#include <sstream>

#include "services/base/cp437.h"
#include "services/base/paths.h"
#include "services/base/video.h"

namespace qb {

namespace {
std::int64_t memAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::int64_t kb = 0;
  std::string unit;
  while (in >> name >> kb) {
    std::getline(in, unit);
    if (name == "MemAvailable:") return kb * 1024;
  }
  return 0;
}
}  // namespace

Ui::Ui(Display& display, KeySource& keys, Clock& clock)
    : display_(display), keys_(keys), clock_(clock), freeMemory_(memAvailable) {}

Ui::~Ui() = default;

void Ui::alert(KeyCode k) {
  if (alerted(k)) return;
  assert(alerts_.size() < 16);
  if (alerts_.size() < 16) alerts_.push_back(k);
}

bool Ui::alerted(KeyCode k) const {
  return std::find(alerts_.begin(), alerts_.end(), k) != alerts_.end();
}

void Ui::setIdle(std::function<void()> procedure, int ticks) {
  if (!idle_) {  // the first registration: the first run comes after a full period
    idleSeen_ = windowChanges_;
    idleWaited_ = 0;
    idleRan_ = false;
  }
  idle_ = std::move(procedure);
  idlePeriod_ = std::max<std::int64_t>(1, ticksToHundredths(ticks));
}

void Ui::runIdle(bool keepDrawn) {
  const DrawnArea drawn = screen_.drawn;
  idleSeen_ = windowChanges_;
  idleWaited_ = 0;
  idleRan_ = true;
  idle_();
  if (keepDrawn) screen_.drawn = drawn;
}

KeyCode Ui::readKey() {
  if (idle_ && idleRan_ && idleSeen_ != windowChanges_) runIdle(true);
  for (;;) {
    if (held_.empty()) {
      present();
      const std::int64_t wait = idle_ ? std::max<std::int64_t>(0, idlePeriod_ - idleWaited_) : 100;
      const std::int64_t start = clock_.elapsed();
      const bool got = keys_.poll(wait);
      if (idle_) {
        idleWaited_ += std::max<std::int64_t>(0, clock_.elapsed() - start);
        if (idleWaited_ >= idlePeriod_) runIdle(false);
      }
      if (!got) continue;
      held_.push_back({keys_.take(), clock_.elapsed()});
    }
    if (paste::is(held_.front().code)) {  // typed into the field being edited, never a key
      pasted(held_.front().code);
      held_.pop_front();
      continue;
    }
    if (std::optional<KeyCode> k = takeHeld()) {
      assert(!idle_ || (idleWaited_ >= 0 && idleWaited_ < idlePeriod_));
      return *k;
    }
  }
}

std::optional<KeyCode> Ui::takeHeld() {
  assert(!held_.empty());
  const Input in = held_.front();
  held_.pop_front();
  KeyCode k = in.code;
  if (k == 0) {  // a character code page 437 lacks
    beep();
    return std::nullopt;
  }
  if (paste::is(k)) return std::nullopt;  // a paste goes to a field only (readKey hands it on)
  if (mouse::is(k)) {
    auto key = click(in);
    if (!key) return std::nullopt;
    k = *key;
  }
  keycode_ = k;
  return k;
}

bool Ui::dropKeysUntil(KeyCode stop) {
  for (;;) {
    peekKey(Ask::Glance);
    if (held_.empty()) return false;
    if (takeHeld() == stop) return true;
  }
}

KeySource::Woke Ui::waitForKeyOr(int fd, short events, std::int64_t hundredths) {
  present();
  peekKey();
  if (!held_.empty()) return KeySource::Woke::Key;
  return keys_.pollWith(fd, events, hundredths);
}

std::optional<KeyCode> Ui::click(const Input& in) {
  const mouse::Event e = mouse::event(in.code);
  const bool press = e.kind == mouse::Kind::Press;
  if (press) {
    const bool again = lastPress_ && lastPress_->row == e.row && lastPress_->col == e.col &&
                       in.at - lastPress_->at <= mouse::DoubleClick;
    const bool actedBefore = again && lastPress_->acted;
    lastPress_ = Press{e.row, e.col, in.at};
    if (actedBefore) return std::nullopt;  // the second press of a double click that acted
  }
  Window* w = top();
  if (!w || !w->rect().contains(e.row, e.col)) return std::nullopt;
  std::optional<KeyCode> key = w->click(e);
  if (press) lastPress_->acted = key.has_value();
  return key;
}

void Ui::pasted(KeyCode k) {
  if (k == paste::End) {
    pasteRefused_ = false;
    return;
  }
  Window* w = top();
  if (!w || w->paste(paste::character(k)) || pasteRefused_) return;
  pasteRefused_ = true;
  beep();
}

std::optional<KeyCode> Ui::peekKey(Ask ask) {
  auto first = [&]() -> std::optional<KeyCode> {
    for (const Input& in : held_)
      if (!mouse::is(in.code)) return in.code;
    return std::nullopt;
  };
  bool found = first().has_value();
  for (;;) {
    const std::optional<KeyCode> next = found && ask != Ask::All ? keys_.queued()
                                        : ask == Ask::Glance     ? keys_.glance()
                                                                 : keys_.peek();
    if (!next) break;
    const KeyCode k = keys_.take();
    if (paste::is(k)) continue;
    held_.push_back({k, clock_.elapsed()});
    found = found || !mouse::is(k);
  }
  return first();
}

KeyCode Ui::keyWaiting() {
  return peekKey().value_or(0);
}

void Ui::discardKeys() {
  // Each key is read and dropped: the last one stays the current key code, as after any read
  // (a logo dismissed with Esc leaves Esc for the main menu's first pass). A click is no key.
  peekKey(Ask::All);
  for (const Input& in : held_)
    if (in.code != 0 && !mouse::is(in.code)) keycode_ = in.code;
  held_.clear();
}

bool Ui::waitForKey(std::int64_t hundredths) {
  present();
  std::int64_t deadline = clock_.elapsed() + hundredths;
  for (;;) {
    if (peekKey()) return true;
    std::int64_t left = deadline - clock_.elapsed();
    if (left < 0) return false;
    keys_.poll(std::min<std::int64_t>(left + 1, 100));
  }
}

void Ui::show(int row, int col, std::string_view cp437) {
  screen_.show(row, col, cp437);
  present();
}

void Ui::show(int row, int col, std::string_view cp437, Picture picture) {
  show(row, col, formatText(picture, cp437));
}

void Ui::placeCursor(int row, int col) {
  screen_.cursor = {row, col, true};
  screen_.touch();
}

void Ui::present() {
  if (graphics_ && graphics_->graphicsMode()) {
    if (!inGraphics_ || graphics_->version() != graphicsShown_) {
      display_.showGraphics(graphics_->display(), graphics_->captions());
      graphicsShown_ = graphics_->version();
      inGraphics_ = true;
    }
    return;  // the text screen stays as it is underneath, unseen
  }
  if (inGraphics_) {
    display_.endGraphics();  // the text screen comes back exactly as it was
    inGraphics_ = false;
    presented_ = ~std::uint64_t{0};
  }
  if (screen_.version() == presented_) return;
  display_.present(screen_);
  presented_ = screen_.version();
}

void Ui::beep() {
  display_.beep();
}

std::int64_t Ui::freeMemory() {
  return freeMemory_ ? freeMemory_() : 0;
}

void Ui::pop(Window* w) {
  assert(!windows_.empty() && windows_.back() == w && "windows close in reverse order");
  if (!windows_.empty() && windows_.back() == w) windows_.pop_back();
  ++windowChanges_;
}

void Ui::endProgram(int status) {
  throw ProgramExit{status};
}

// ---- Help ----

void Ui::setHelpFile(std::string name) {
  helpFile_ = std::move(name);
  helpText_.reset();
  missingHelpFile_ = false;
}

void Ui::setHelpText(HelpText text) {
  helpText_ = std::make_unique<HelpText>(std::move(text));
  missingHelpFile_ = false;
}

namespace {

constexpr int HelpRows = 21, HelpCols = 72;
constexpr int HelpTop = 3, HelpPage = HelpRows - 4;  // the topic's lines: window rows 3-19
constexpr int HelpRight = HelpCols - 1;              // the frame's right side
constexpr Colour HelpColour = colour::of(colour::Black, colour::LightGray);

// The help window pops up where every window without a position does: by the area drawn last.
// Its frame is the same for every topic (made once); the title is the topic's.
ScreenTable helpScreen(const std::string& title) {
  static const ScreenTable frame = [] {
    ScreenTable t{.rows = HelpRows, .cols = HelpCols, .colour = HelpColour};
    t.areas = {{1, 1, HelpRows - 1, HelpCols - 1, HelpColour}};
    ui::add(t.areas, ui::shadow(HelpRows, HelpCols));
    t.texts.push_back(ui::hline(1, 1, HelpCols - 1, "╔═╗"));
    ui::add(t.texts, ui::sides(2, HelpRows - 2, 1, HelpCols - 1, "║"));
    t.texts.push_back(ui::hline(HelpRows - 1, 1, HelpCols - 1, "╚═╝"));
    t.texts.push_back({HelpRows - 1, 4, " ↑↓ PgUp PgDn scroll   Esc closes "});
    return t;
  }();
  ScreenTable t = frame;
  std::string head = " Help: " + title + " ";
  t.texts.push_back({1, std::max(2, (HelpCols - 1 - static_cast<int>(head.size())) / 2 + 1), head});
  return t;
}

}  // namespace

void Ui::help(std::string_view topic) {
  if (!helpText_) {
    auto path = findDataFile(helpFile_);
    auto text = path ? readFile(*path, 1 << 20) : std::nullopt;
    setHelpText(HelpText::parse(text ? *text : ""));
    missingHelpFile_ = !text;
  }
  const HelpTopic* t = helpText_->find(topic);
  std::vector<std::string> lines;
  std::string title = t ? t->title : std::string(topic);
  if (missingHelpFile_) {
    lines = {"", "  No help is available: the help file " + helpFile_ + " was not found",
             "  in the current directory or in Quellbase's data directory."};
  } else if (!t) {
    lines = {"", "  The help file has no topic \"" + std::string(topic) + "\"."};
  } else {
    lines = t->lines;
  }
  // The title stands in the frame's top line between its corners, as " Help: title ": a longer
  // one (the help file's own text) is cut, so that nothing is drawn outside the window.
  constexpr std::size_t MaxTitle = HelpCols - 3 - 8;
  if (title.size() > MaxTitle) title.resize(MaxTitle);
  Window w(*this, helpScreen(cp437::toUtf8(title)));
  hideCursor();
  // The topic is written into the window, not shown as the program's own output: the area drawn
  // last stays the one the program drew, by which its next window is placed.
  auto put = [&](int row, int col, std::string_view cp437) {
    screen_.write(w.screenRow(row), w.screenCol(col), cp437, HelpColour);
  };
  const int width = HelpCols - 4;
  const int last = std::max(0, static_cast<int>(lines.size()) - HelpPage);
  // The page from line `first`, with arrows in the frame's side while more is above or below.
  auto draw = [&](int top) {
    for (int i = 0; i < HelpPage; ++i) {
      std::size_t n = static_cast<std::size_t>(top + i);
      put(HelpTop + i, 3, formatText(pic::text(width), n < lines.size() ? lines[n] : ""));
    }
    put(HelpTop, HelpRight, top > 0 ? "\x1e" : "\xba");                    // ▲ or ║
    put(HelpTop + HelpPage - 1, HelpRight, top < last ? "\x1f" : "\xba");  // ▼ or ║
  };
  int first = 0;
  int drawn = -1;  // the first line of the page on the screen; -1 before the first page
  for (;;) {
    if (first != drawn) draw(first);
    drawn = first;
    KeyCode k = readKey();
    switch (k) {
      case key::Esc:
      case key::CtrlEsc:
      case key::Enter:
        return;
      case key::Up:
        first = std::max(0, first - 1);
        break;
      case key::Down:
        first = std::min(last, first + 1);
        break;
      case key::PgUp:
        first = std::max(0, first - HelpPage);
        break;
      case key::PgDn:
        first = std::min(last, first + HelpPage);
        break;
      case key::Home:
      case key::CtrlHome:
      case key::CtrlPgUp:
        first = 0;
        break;
      case key::End:
      case key::CtrlEnd:
      case key::CtrlPgDn:
        first = last;
        break;
      default:
        beep();
    }
  }
}

// ---- The stop message ----

void Ui::stop(std::string_view text) {
  constexpr Colour c = colour::of(colour::White, colour::Red);
  ScreenTable t{.rows = 7, .cols = 50, .top = 10, .left = 16, .colour = c};
  t.areas = {{1, 1, 7, 50, c}};
  t.texts = {ui::hline(1, 1, 50, "╔═╗"), ui::hline(7, 1, 50, "╚═╝")};
  ui::add(t.texts, ui::sides(2, 6, 1, 50, "║"));
  t.texts.push_back({2, 20, "Program Stop"});
  t.texts.push_back({6, 4, "Press Esc to quit program, Enter to continue"});
  std::string quoted = "'" + std::string(text.substr(0, 44)) + "'";
  Window w(*this, std::move(t));
  hideCursor();
  // The text takes the box's colours even while a colour override is set (start-up sets one).
  const std::optional<Colour> kept = screen_.colourOverride();
  screen_.cancelColour();
  w.show(4, 1 + (50 - static_cast<int>(quoted.size()) + 1) / 2, quoted);
  if (kept) screen_.setColour(*kept);
  for (;;) {
    KeyCode k = readKey();
    if (k == key::Esc || k == key::CtrlEsc) endProgram(StoppedStatus);
    if (k == key::Enter) break;
    beep();
  }
}

}  // namespace qb
