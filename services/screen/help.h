// The help file: a plain-text file of topics, each a title and lines of text, in this format:
//   @TOPIC Title of the topic
//   text lines ...
// Lines before the first topic and lines starting with "#" are comments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct HelpTopic {
  std::string title;               // CP437
  std::vector<std::string> lines;  // CP437
};

class HelpText {
 public:
  // Parses the file's text (UTF-8). Never fails: malformed lines are taken as text.
  static HelpText parse(std::string_view utf8);
  // The topic by name (up to 8 characters, matched without regard to case).
  const HelpTopic* find(std::string_view topic) const;
  std::vector<std::string> topics() const;

 private:
  std::map<std::string, HelpTopic> topics_;
};

}  // namespace qb
