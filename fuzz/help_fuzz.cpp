// Fuzz target for the help file: any bytes parse, every topic is found again by its name, and the
// help viewer shows a topic, paging through it, and closes at Esc with the screen as it was.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "services/base/clock.h"
#include "services/screen/help.h"
#include "services/screen/terminal.h"
#include "services/screen/ui.h"

namespace {

// The viewer's keys: the paging keys in turn, then Esc for ever, so that no wait lasts.
class PagingKeys final : public qb::KeySource {
 public:
  explicit PagingKeys(std::uint8_t seed) {
    using namespace qb::key;
    const qb::KeyCode paging[] = {Down, PgDn, End, Up, PgUp, Home, CtrlEnd, 'x', CtrlPgUp, Down};
    for (int i = 0; i < 6; ++i) keys_.push_back(paging[(seed + i * 3) % 10]);
  }
  bool poll(std::int64_t) override { return true; }
  std::optional<qb::KeyCode> peek() override {
    return keys_.empty() ? qb::key::Esc : keys_.front();
  }
  qb::KeyCode take() override {
    qb::KeyCode k = peek().value();
    if (!keys_.empty()) keys_.pop_front();
    return k;
  }
  bool used() const { return keys_.empty(); }

 private:
  std::deque<qb::KeyCode> keys_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qb::HelpText help = qb::HelpText::parse(text);

  // Invariant: topic names are 1-8 characters without lower-case letters, each found by itself
  // and by its lower-case form, and no topic ends in a blank line.
  const auto topics = help.topics();
  for (const std::string& name : topics) {
    check(!name.empty() && name.size() <= 8);
    for (char c : name) check(!(c >= 'a' && c <= 'z'));
    const qb::HelpTopic* t = help.find(name);
    check(t != nullptr);
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    check(help.find(lower) == t);
    check(t->lines.empty() || t->lines.back().find_first_not_of(' ') != std::string::npos);
  }

  // One topic, or one that is not there, shown over a screen of known contents, with paging
  // keys: both picked by a hash of the whole input, so that any topic of a file (not only its
  // first) is shown, and a mutation anywhere may show another topic with other keys. The viewer
  // is given the text parsed above, as it is given a help file's text once it has read it.
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  const std::size_t pick = hash % (topics.size() + 1);
  const std::string shown = pick < topics.size() ? topics[pick] : "NOTTHERE";
  qb::HeadlessDisplay display;
  qb::FakeClock clock(0, 1);
  PagingKeys keys(static_cast<std::uint8_t>(hash >> 24));
  qb::Ui viewer(display, keys, clock);
  viewer.setHelpText(std::move(help));
  viewer.show(1, 1, "before the help");
  // The screen before the help is the same for every input: saved from the first one.
  static const std::vector<qb::Cell> before = viewer.screen().save(qb::TextScreen::Whole);
  const qb::Cursor cursor = viewer.screen().cursor;
  const qb::DrawnArea drawn = viewer.screen().drawn;
  viewer.help(shown);
  // The viewer read every paging key (it closes at Esc alone), and gave back the screen, the
  // cursor and the area drawn last as they were.
  check(keys.used());
  check(viewer.depth() == 0);
  check(viewer.screen().save(qb::TextScreen::Whole) == before);
  check(viewer.screen().cursor == cursor);
  const qb::DrawnArea after = viewer.screen().drawn;
  check(after.row == drawn.row && after.col == drawn.col && after.width == drawn.width);
  return 0;
}
