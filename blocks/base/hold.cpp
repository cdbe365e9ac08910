// hold: sample and hold at a sample time of its own, [period] or [period
// offset]. At each of its hits the output takes the input as it is then and
// keeps it until the next hit, so a signal of another rate crosses into this
// block's rate (a rate transition). The width follows the input; before the
// first hit the output is 0.
#include "ownrate.h"

namespace {

enum { RateParam = 0 };

void mdlInitializeSizes(BlockContext* S) {
  checkParamCount(S, 1);
  checkOwnRate(blockParam(S, RateParam), false);
  setSizes(S, {.outputs = -1, .inputs = -1, .directFeedthrough = 1, .sampleTimes = 1, .params = 1});
}

void mdlInitializeSampleTimes(BlockContext* S) { setOwnRate(S, RateParam, false); }

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  if (!majorHit(S)) return;
  // Both widths alike in a real run; a host that settles them apart gets
  // the elements that have both.
  const int32_t inputs = S->SizesVector[NumInputs];
  const int32_t outputs = S->SizesVector[NumOutputs];
  const int32_t n = inputs < outputs ? inputs : outputs;
  for (int32_t i = 0; i < n; ++i) y[i] = u[i];
}

}  // namespace

const Level1Block kivrelBlock = {
    .mdlInitializeSizes = mdlInitializeSizes, .mdlInitializeSampleTimes = mdlInitializeSampleTimes,
    .mdlOutputs = mdlOutputs};
