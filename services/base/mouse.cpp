// The mouse setting.
#include "services/base/mouse.h"

#include "services/base/cp437.h"

namespace qb::mouse {

// Checks that mouse codes fit their range and reads the setting that disables the mouse.
static_assert(Rows * Cols <= 0x800, "a cell fits in 11 bits");
// The highest code is 0xD000 + 1999 = 0xD7CF.
static_assert(code({Kind::WheelDown, Rows, Cols}) <= Last);

bool wanted(const char* setting) {
  return !setting || !cp437::asciiEqualNoCase(setting, "off");
}

}  // namespace qb::mouse
