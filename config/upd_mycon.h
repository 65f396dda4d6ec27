// The configuration form: the picture directory and the scanner's directory and name.
#pragma once

#include "app/app.h"

namespace qb {

void UPD_MYCON(App& app);
ScreenTable updMyconScreen(ConfigRecord& FIG, Globals& GLO);

}  // namespace qb
