// The sample-time parameter of the base library's blocks that have one:
// -1 (inherited from the driving block), [period] or [period offset], with
// the period positive and finite and the offset from 0 up to (not including)
// the period. Checked in the sizes call with these messages, and set from
// mdlInitializeSampleTimes.
#ifndef KIVREL_BASE_OWNRATE_H
#define KIVREL_BASE_OWNRATE_H

#include <math.h>

#include "kivrel.h"

namespace {

const char kRateShapeMsg[] = "The sample time must be -1 (inherited), [period] or [period, offset].";
const char kRatePeriodMsg[] = "The sample time's period must be positive and finite (or -1 to inherit).";
const char kRateOwnMsg[] = "The sample time must be a period of the block's own, not -1 (inherited).";
const char kRateOffsetMsg[] = "The sample time's offset must be from 0 up to (not including) the period.";

// Whether the sample time parameter a says "inherited". Refuses any other
// value that is not a valid period (and offset) with the messages above;
// mayInherit false refuses -1 as well.
inline bool checkOwnRate(const axArray* a, bool mayInherit) {
  const int32_t n = axGetNumberOfElements(a);
  if (n != 1 && n != 2) blockError("%s", kRateShapeMsg);
  const double* st = axGetPr(a);
  if (st[0] == -1.0 && n == 1) {
    if (!mayInherit) blockError("%s", kRateOwnMsg);
    return true;
  }
  // The negated comparison also refuses NaN.
  if (!(st[0] > 0.0 && st[0] < INFINITY)) blockError("%s", mayInherit ? kRatePeriodMsg : kRateOwnMsg);
  if (n == 2 && !(st[1] >= 0.0 && st[1] < st[0])) blockError("%s", kRateOffsetMsg);
  return false;
}

// Sets the block's one sample time from parameter k, checked again since an
// edit may have come after the sizes call: inherited (-1 with offset 1, fixed
// in minor steps) or the period and offset (0 when not given).
inline void setOwnRate(BlockContext* S, int k, bool mayInherit) {
  const axArray* a = blockParam(S, k);
  if (checkOwnRate(a, mayInherit)) {
    inheritSampleTime(S);
    return;
  }
  const double* st = axGetPr(a);
  S->SampleTimes[0] = st[0];
  S->OffsetTimes[0] = axGetNumberOfElements(a) == 2 ? st[1] : 0.0;
}

}  // namespace

#endif
