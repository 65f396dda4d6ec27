// Fuzz target for the help file: any bytes parse, every topic is found again by its name, and the
// help viewer shows a topic, paging through it, and closes with the screen as it was.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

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

 private:
  std::deque<qb::KeyCode> keys_;
};

// The viewer reads the help file by its name: a file in a directory of the fuzzer's own (the
// current directory is left alone: libFuzzer's corpus paths may be relative to it), removed at
// exit.
std::string gHelpFile;
void removeHelpFile() {
  std::remove(gHelpFile.c_str());
  rmdir(gHelpFile.substr(0, gHelpFile.rfind('/')).c_str());
}
bool makeHelpFile() {
  char dir[] = "/tmp/qb-help-fuzz-XXXXXX";
  if (!mkdtemp(dir)) return false;
  gHelpFile = std::string(dir) + "/FUZZHELP.HLP";
  return std::atexit(removeHelpFile) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = makeHelpFile();
  check(ready);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qb::HelpText help = qb::HelpText::parse(text);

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

  std::FILE* f = std::fopen(gHelpFile.c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  // One topic, or one that is not there, shown over a screen of known contents, with paging
  // keys: both picked by a hash of the whole input, so that any topic of a file (not only its
  // first) is shown, and a mutation anywhere may show another topic with other keys.
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  const std::size_t pick = hash % (topics.size() + 1);
  const std::string shown = pick < topics.size() ? topics[pick] : "NOTTHERE";
  qb::HeadlessDisplay display;
  qb::FakeClock clock(0, 1);
  PagingKeys keys(static_cast<std::uint8_t>(hash >> 24));
  qb::Ui viewer(display, keys, clock);
  viewer.setHelpFile(gHelpFile);
  viewer.show(1, 1, "before the help");
  const qb::TextScreen before = viewer.screen();
  viewer.help(shown);
  check(viewer.depth() == 0);
  for (int r = 1; r <= qb::TextScreen::Rows; ++r)
    for (int c = 1; c <= qb::TextScreen::Cols; ++c)
      check(viewer.screen().at(r, c) == before.at(r, c));
  return 0;
}
