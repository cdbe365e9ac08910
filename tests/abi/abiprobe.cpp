// abiprobe: a plug-in built to break the ABI floor, for the test that the ABI
// check rejects such a plug-in: its output calls exp2, whose default version
// is newer than the floor (and which the floor header leaves alone), and it
// is linked so that libstdc++ stays needed.
#include <math.h>

#include "kivrel.h"

namespace {

void mdlInitializeSizes(BlockContext* S) {
  setSizes(S, {.outputs = 1, .inputs = 1, .directFeedthrough = 1, .sampleTimes = 1});
}

void mdlOutputs(double* y, double*, double* u, BlockContext*, int32_t) { y[0] = exp2(u[0]); }

}  // namespace

const Level1Block kivrelBlock = {
    .mdlInitializeSizes = mdlInitializeSizes, .mdlInitializeSampleTimes = inheritSampleTime,
    .mdlOutputs = mdlOutputs};
