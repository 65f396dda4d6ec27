// Test harness: scripted keys on a fake clock, a headless display, and screen dumps, so tests
// drive whole procedures and compare the text and colours the screens show. The file helpers of
// support/files.h come with it.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/base/clock.h"
#include "services/base/format.h"
#include "services/base/keys.h"
#include "services/screen/terminal.h"
#include "services/screen/ui.h"
#include "support/files.h"

namespace qb::test {

// Thrown when the program waits for a key and the script has none left.
struct ScriptEnded {};

// The name of a key code as tests write it: "Esc", "Ctrl-Esc", "F1", "'a'".
std::string keyName(KeyCode k);

// Keys typed by the test, with pauses (time passing on the fake clock while the program waits)
// and probes (looks at the screen at the moment the program waits for the next key).
//
// Every item of the script must be used: when the script is destroyed (at the end of the test
// that owns it) with items left, the test fails, naming each item and the line that scripted it.
// A probe left unrun means the check it holds never ran; a key left unread means the program
// stopped before the test thought it would. A test whose script holds items the program may
// rightly leave (a pause longer than the wait it outlasts, a look at a screen that shows only
// when a write fails) says so with dropUnused("why") once the program has run, and checks the
// count it returns.
class ScriptedKeys final : public KeySource {
 public:
  using Where = std::source_location;
  explicit ScriptedKeys(FakeClock& clock) : clock_(clock) {}
  ~ScriptedKeys() override;
  ScriptedKeys(const ScriptedKeys&) = delete;
  ScriptedKeys& operator=(const ScriptedKeys&) = delete;

  ScriptedKeys& key(KeyCode k, Where where = Where::current());
  ScriptedKeys& keys(std::initializer_list<KeyCode> ks, Where where = Where::current());
  ScriptedKeys& type(std::string_view cp437, Where where = Where::current());  // each character
  // A paste of the characters (32-255; 0 for one code page 437 lacks), as the key decoder gives
  // it: each as a pasted character, then the paste's end.
  ScriptedKeys& paste(std::string_view cp437, Where where = Where::current());
  ScriptedKeys& pause(std::int64_t hundredths, Where where = Where::current());
  ScriptedKeys& probe(std::function<void()> look, Where where = Where::current());
  // Removes the items still in the script and returns how many there were. `why` says why the
  // program may leave them; the test checks the count.
  [[nodiscard]] std::size_t dropUnused(std::string_view why);
  bool empty() const { return items_.empty(); }
  std::size_t left() const { return items_.size(); }
  // The items left, one a line, with where each was scripted.
  std::string describeLeft() const;

  bool poll(std::int64_t hundredths) override;
  std::optional<KeyCode> peek() override;
  KeyCode take() override;

 private:
  struct Pause {
    std::int64_t left;
  };
  struct Item {
    std::variant<KeyCode, Pause, std::function<void()>> what;
    Where where;
  };
  FakeClock& clock_;
  std::deque<Item> items_;
};

// 5 December 2026, a Saturday, at 4:05:07 in the afternoon.
inline const std::int64_t Saturday5Dec2026 = dayNumber({2026, 12, 5});

struct Harness {
  Harness() {
    ui.setFreeMemory([] { return std::int64_t{45000}; });
  }
  FakeClock clock{Saturday5Dec2026, timeValue(16, 5, 7)};
  HeadlessDisplay display;
  ScriptedKeys keys{clock};
  Ui ui{display, keys, clock};
};

// Screen dumps: a row's text as UTF-8, and its colours as one letter a cell
// (the colour byte as two hex digits would be unreadable; see colourLetters).
std::string rowText(const TextScreen& s, int row, int col = 1, int width = TextScreen::Cols);
std::vector<std::string> screenText(const TextScreen& s);
// Colour of each cell of a row, as two hex digits "fb" (foreground, background) per cell,
// separated by nothing: "1e1e1e..." for yellow on blue.
std::string rowColours(const TextScreen& s, int row, int col = 1, int width = TextScreen::Cols);

// An expected screen written from a screen's description: 25 lines of text (UTF-8, each up to 80
// characters, the rest blank) and 25 lines of colour letters, one a cell, with a legend mapping
// each letter to a colour. Compare reports every differing cell.
struct ExpectedScreen {
  std::vector<std::string> text;
  std::vector<std::string> colours;
  std::vector<std::pair<char, Colour>> legend;
  // Writes UTF-8 text into the expected text from row, col (a value the screen shows at run
  // time, as the stop message's text).
  void write(int row, int col, std::string_view utf8);
};
// Returns an empty string when the screen matches, else a description of the differences. Cells
// whose colour letter is '.' (outside a window) are not compared.
std::string compareScreen(const TextScreen& actual, const ExpectedScreen& expected);

// Expected screens kept as data files, shared with the end-to-end suite. A file holds comment
// lines starting with "#", the 25 text lines (UTF-8, up to 80 characters, the rest blank), a line
// "--- colours", 25 lines of exactly 80 colour letters, a line "--- legend", and one line per
// letter: the letter, the foreground (0-15) and background (0-7) numbers, and a description.
// The letter '.' marks a cell that is not part of the screen (a window drawn over whatever is
// beneath); compareScreen leaves those cells out. Throws std::runtime_error naming the file and
// line when the file cannot be read or breaks these rules.
ExpectedScreen loadScreenFile(const std::filesystem::path& file);

#ifdef QB_SOURCE_DIR
// tests/fixtures/screens/<name>.screen of the source tree.
inline ExpectedScreen loadScreen(std::string_view name) {
  return loadScreenFile(std::filesystem::path(QB_SOURCE_DIR) / "tests" / "fixtures" / "screens" /
                        (std::string(name) + ".screen"));
}
#endif

}  // namespace qb::test
