// The mouse setting.
#include "services/mouse.h"

#include "services/cp437.h"

namespace qb::mouse {

static_assert(TextScreen::Rows * TextScreen::Cols <= 0x800, "a cell fits in 11 bits");
// A larger screen whose bottom-right wheel-down code passes Last fails to build.
static_assert(code({Kind::WheelDown, TextScreen::Rows, TextScreen::Cols}) <= Last);

// Null (no setting) means wanted; only "off", in any letter case, gives false.
bool wanted(const char* setting) {
  return !setting || !cp437::asciiEqualNoCase(setting, "off");
}

}  // namespace qb::mouse
