// The menu tree: the main menu and its four pull-downs.
#pragma once

#include "app/app.h"

namespace qb {

void MAIN_MENU(App& app);
void CONFIG_MENU(App& app);
void FILE_MENU(App& app);
void PRT_MENU(App& app);
void SCAN_MENU(App& app);

// The screen tables, for the tests of the tables themselves.
ScreenTable mainMenuScreen(Dec<9, 0>& memory);
ScreenTable configMenuScreen(ConfigRecord& FIG);
ScreenTable fileMenuScreen();
ScreenTable prtMenuScreen();
ScreenTable scanMenuScreen();

}  // namespace qb
