// The date and time line on the bottom row, the program's idle procedure.
#pragma once

#include "app/app.h"

namespace qb {

// Rewrites row 25 with today's date and the time; never waits and opens no window.
void TIMER(App& app);

}  // namespace qb
