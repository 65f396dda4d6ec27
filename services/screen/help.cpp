// The help file's parser.
#include "services/screen/help.h"

#include "services/base/cp437.h"

namespace qb {

// Reads the help text in one pass into a map of topics, and looks them up there. A line whose '@'
// is followed at once by a letter or digit opens a topic, which takes the lines below it until the
// next one opens. Storing and finding both upper-case the name and cut it to 8 characters, so the
// two must change together.
HelpText HelpText::parse(std::string_view text) {
  HelpText h;
  HelpTopic* current = nullptr;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    const char first = line.size() > 1 ? cp437::asciiUpper(line[1]) : '\0';
    const bool alnum = (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9');
    if (alnum && line[0] == '@') {
      std::size_t sp = line.find(' ');
      std::string name =
          cp437::asciiUpper(line.substr(1, sp == std::string_view::npos ? line.npos : sp - 1));
      std::string title = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
      // Names that agree in their first 8 characters share one entry, and the later topic replaces
      // the earlier one's title and lines.
      current = &h.topics_[name.substr(0, 8)];
      current->title = cp437::fromUtf8(title);
      current->lines.clear();
      continue;
    }
    if (!current || (!line.empty() && line[0] == '#')) continue;
    current->lines.push_back(cp437::fromUtf8(line));
    if (end == text.size()) break;
  }
  // Trailing blank lines of each topic carry nothing.
  for (auto& [name, t] : h.topics_)
    while (!t.lines.empty() && t.lines.back().find_first_not_of(' ') == std::string::npos)
      t.lines.pop_back();
  return h;
}

const HelpTopic* HelpText::find(std::string_view topic) const {
  auto it = topics_.find(cp437::asciiUpper(topic).substr(0, 8));
  return it == topics_.end() ? nullptr : &it->second;
}

std::vector<std::string> HelpText::topics() const {
  std::vector<std::string> r;
  for (const auto& [name, t] : topics_) r.push_back(name);
  return r;
}

}  // namespace qb
