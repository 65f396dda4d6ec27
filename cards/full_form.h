// The full information display of one card.
#pragma once

#include "app/app.h"

namespace qb {

void FULL_FORM(App& app);
ScreenTable fullFormScreen(CardRecord& CAR, Str<30>& blank30);

}  // namespace qb
