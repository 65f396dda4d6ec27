// Whether the program has been asked to end (by a signal): long operations look here now and then
// and stop early, so that the end comes promptly. The layer that catches the signals sets the
// probe; without one nothing ever asks to stop.
#pragma once

namespace qb {

using StopProbe = bool (*)();

// Sets the probe that stopRequested asks; nullptr for none. The probe must be cheap and safe to
// call at any time (it reads a flag a signal handler sets).
void setStopProbe(StopProbe probe);
bool stopRequested();

}  // namespace qb
