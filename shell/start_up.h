// The program's main procedure and the opening of its data files.
#pragma once

#include "app/app.h"

namespace qb {

// Prepares the screen and help, opens the data files, shows the logo, runs the main menu.
void START_UP(App& app);
// Opens CARDS and FIGURATE, creating a missing file and rebuilding keys that must be rebuilt.
void G_OPENFILES(App& app);

}  // namespace qb
