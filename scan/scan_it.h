// The scanner hand-off: the program steps aside for the user's scanner utility.
#pragma once

#include <string_view>

#include "app/app.h"
#include "services/system/child.h"

namespace qb {

// Runs the command through the command interpreter on a blank blue screen, and comes back. The
// command is cut to MaxScanCommand characters and its leading and trailing blanks removed.
void SCAN_IT(App& app, const CommandLine& command);

// The scanner menu's command: the directory, "\" and the name. The program is the directory
// as it stands (blanks and all), "\" and the name up to its first blank; what follows in the
// name is the arguments.
CommandLine scannerCommand(std::string_view directory, std::string_view name);

// The longest command: a full scanner directory, "\" and a full program name.
inline constexpr std::size_t MaxScanCommand = 41;

}  // namespace qb
