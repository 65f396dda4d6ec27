// Terminal descriptions of the program's own: the user's description with the colour forms the
// terminal showed it takes (24-bit colour, or sixteen colours where the description has eight),
// compiled by tic into a private directory for the moment curses loads it; and terminfo strings
// without their padding, for the program's own writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

// The capability without its padding delays ($<5>, $<2*/>, ...): for the strings the
// program writes itself, raw (the signal handlers' resets, the cursor moves before a picture's
// rows). A terminal emulator needs no delays, and a "$<" that is not padding is kept.
std::string withoutPadding(std::string_view capability);

// Loads the description `name` for reading its capabilities (tigetstr and the like) without
// writing anything to the terminal; false when there is none. unloadDescription() frees it
// before a screen is made. Precondition: ncursesw is loaded (loadCurses).
bool loadDescription(const std::string& name);
void unloadDescription();

// What the made description adds to the user's.
enum class AddedColours {
  Direct,   // 24-bit colour: RGB, colour numbers as 0xRRGGBB sent as SGR 38;2;r;g;b and 48;2
  Sixteen,  // sixteen colours: 8-15 as SGR 90-97 and 100-107
};

// The terminfo source of the made description `name`: `base` with the colours added (the
// description's own colour-changing capabilities cancelled).
std::string descriptionSource(std::string_view name, std::string_view base, AddedColours colours);

// A made description: the directory it was compiled into, removed with the object. For the life
// of a newterm() call: TERMINFO set to directory() while it loads name().
class MadeDescription {
 public:
  // Compiles `base` with the colours added; nullopt when it cannot (the name is not one tic
  // takes, tic is missing or fails, no directory can be made).
  static std::optional<MadeDescription> make(std::string_view base, AddedColours colours);
  ~MadeDescription();
  MadeDescription(MadeDescription&& other) noexcept;
  MadeDescription& operator=(MadeDescription&&) = delete;
  MadeDescription(const MadeDescription&) = delete;

  const std::string& directory() const { return directory_; }
  const std::string& name() const { return name_; }

 private:
  MadeDescription(std::string directory, std::string name)
      : directory_(std::move(directory)), name_(std::move(name)) {}
  std::string directory_;  // empty once moved from
  std::string name_;
};

}  // namespace qb
