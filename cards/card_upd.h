// The card entry form: one card added, changed or deleted, as GLO.REQUEST asks.
#pragma once

#include "app/app.h"

namespace qb {

void CARD_UPD(App& app);
ScreenTable cardUpdScreen(CardRecord& CAR, Globals& GLO);

}  // namespace qb
