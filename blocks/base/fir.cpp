// fir: a discrete FIR filter on every element, y[n] = b0·u[n] + b1·u[n−1] +
// … + bm·u[n−m] with the taps b = Taps (m + 1 of them), at the inherited
// sample time. The inputs before the start count as the initial values (one
// for every element, or one per element). The taps are read at every call
// and may be edited during a run while their number stays.
//
// Discrete states: the last m inputs, m slots of w elements (history.h).
#include "history.h"

namespace {

enum { TapsParam = 0, InitialParam = 1 };

const char kTapsChangedMsg[] = "The number of taps must not change during the simulation.";

void mdlInitializeSizes(BlockContext* S) {
  checkParamCount(S, 2);
  const int32_t taps = axGetNumberOfElements(blockParam(S, TapsParam));
  const int32_t count = axGetNumberOfElements(blockParam(S, InitialParam));
  if (taps < 1) blockError("The taps must not be empty.");
  if (taps - 1 > largestSlots(count))
    blockError("Too many taps for this width: at most %d.", largestSlots(count) + 1);
  setHistorySizes(S, blockParam(S, InitialParam), taps - 1, 1, 2);
}

void mdlInitializeConditions(double*, BlockContext* S) { fillHistory(S, blockParam(S, InitialParam)); }

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  const History h = history(S);
  const axArray* tapsArray = blockParam(S, TapsParam);
  if (axGetNumberOfElements(tapsArray) != h.slots + 1) blockError("%s", kTapsChangedMsg);
  const double* b = axGetPr(tapsArray);
  const int32_t n = outputCount(S, h.w);
  for (int32_t i = 0; i < n; ++i) y[i] = b[0] * u[i];
  for (int32_t k = 1; k <= h.slots; ++k) {
    const double* past = slotBack(h, k);
    for (int32_t i = 0; i < n; ++i) y[i] += b[k] * past[i];
  }
}

void mdlUpdate(double*, double* u, BlockContext* S, int32_t) { pushHistory(S, u); }

}  // namespace

const Level1Block kivrelBlock = {
    .mdlInitializeSizes = mdlInitializeSizes, .mdlInitializeSampleTimes = inheritSampleTime,
    .mdlInitializeConditions = mdlInitializeConditions, .mdlOutputs = mdlOutputs, .mdlUpdate = mdlUpdate};
