// The card listing: every card in name order sent to the printer as a paged listing, with a
// heading on every page and the page number at the foot.
#pragma once

#include "app/app.h"

namespace qb {

// Prints the listing on app.outside.printer. Ctrl-Esc during printing, or a printer job stopped
// at the printer's prompt, ends it early (the page is still padded and gets its footer, which a
// stopped job lets fail). Afterwards the card buffer holds the last card read.
void PRT_REPORT(App& app);

}  // namespace qb
