// The scanner hand-off: the program steps aside for the user's scanner utility.
#pragma once

#include <string_view>

#include "app/app.h"

namespace qb {

// Runs the command through the command interpreter on a blank blue screen, and comes back.
void SCAN_IT(App& app, std::string_view command);

// The longest command: a full scanner directory, "\" and a full program name.
inline constexpr std::size_t MaxScanCommand = 41;

}  // namespace qb
