// delay: every element of the output is its input N samples before, at the
// block's sample time: the inherited one (-1) or a period of its own. Until
// N samples have gone in, the output shows the initial values (one for
// every element, or one per element). N is a whole number from 1 on; the
// output does not depend on the current input (no direct feedthrough).
//
// Discrete states: N slots of w elements (history.h), IWork[0] the oldest.
#include <math.h>

#include "history.h"
#include "ownrate.h"

namespace {

enum { DelayParam = 0, InitialParam = 1, RateParam = 2 };

void mdlInitializeSizes(BlockContext* S) {
  checkParamCount(S, 3);
  const axArray* d = blockParam(S, DelayParam);
  const axArray* init = blockParam(S, InitialParam);
  const int32_t count = axGetNumberOfElements(init);
  const double N = axGetNumberOfElements(d) == 1 ? axGetPr(d)[0] : NAN;
  // The negated comparison also refuses NaN.
  if (!(N >= 1.0 && N <= largestSlots(count) && N == floor(N)))
    blockError("The delay N must be one whole number from 1 to %d.", largestSlots(count));
  checkOwnRate(blockParam(S, RateParam), true);
  setHistorySizes(S, init, static_cast<int32_t>(N), 0, 3);
}

void mdlInitializeSampleTimes(BlockContext* S) { setOwnRate(S, RateParam, true); }

void mdlInitializeConditions(double*, BlockContext* S) { fillHistory(S, blockParam(S, InitialParam)); }

void mdlOutputs(double* y, double*, double*, BlockContext* S, int32_t) {
  const History h = history(S);
  if (h.slots == 0) return;
  const double* oldest = slotBack(h, h.slots);
  const int32_t n = outputCount(S, h.w);
  for (int32_t i = 0; i < n; ++i) y[i] = oldest[i];
}

void mdlUpdate(double*, double* u, BlockContext* S, int32_t) { pushHistory(S, u); }

}  // namespace

const Level1Block kivrelBlock = {
    .mdlInitializeSizes = mdlInitializeSizes, .mdlInitializeSampleTimes = mdlInitializeSampleTimes,
    .mdlInitializeConditions = mdlInitializeConditions, .mdlOutputs = mdlOutputs, .mdlUpdate = mdlUpdate};
