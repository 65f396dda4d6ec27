// The probe that says whether the program has been asked to end.
#include "services/base/stop.h"

#include <atomic>

namespace qb {

namespace {
std::atomic<StopProbe> gProbe{nullptr};
}  // namespace

void setStopProbe(StopProbe probe) {
  gProbe.store(probe, std::memory_order_relaxed);
}

bool stopRequested() {
  StopProbe p = gProbe.load(std::memory_order_relaxed);
  return p && p();
}

}  // namespace qb
