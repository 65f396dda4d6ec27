// The card browse table: the cards in name order, six at a time, with a search by last name.
#pragma once

#include "app/app.h"

namespace qb {

void CARD_TABLE(App& app);
ScreenTable cardTableScreen(CardRecord& CAR, int& highlight, Str<20>& locator);

}  // namespace qb
