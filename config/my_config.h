// The configuration table: the one configuration record, selected, created, changed or deleted.
#pragma once

#include "app/app.h"

namespace qb {

void MYCONFIG(App& app);
ScreenTable myConfigScreen(ConfigRecord& FIG, int& highlight);

}  // namespace qb
