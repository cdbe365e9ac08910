// The time the host measures runs and limits with.
#ifndef BLOCKSIM_CLOCK_H
#define BLOCKSIM_CLOCK_H

#include <time.h>

namespace blocksim {

// Seconds on the monotonic clock (not set back or forth with the date).
inline double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace blocksim

#endif
