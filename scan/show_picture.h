// The picture display: a card's scanned picture (SHOW_SCAN) and the logo at start (SHOW_BONE).
#pragma once

#include "app/app.h"

namespace qb {

void SHOW_SCAN(App& app);
void SHOW_BONE(App& app);

// The waits, in hundredths of a second: after the picture, and after the prompt.
inline constexpr std::int64_t PictureWait = 200;
inline constexpr std::int64_t PromptWait = 50000;

}  // namespace qb
