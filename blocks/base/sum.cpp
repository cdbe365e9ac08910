// sum: adds and subtracts its inputs element by element. Its one parameter
// is a row of signs, '+' or '-', one per input port: "+-" gives u1 - u2,
// "++-" gives u1 + u2 - u3. With a single sign the block has one input and
// sums its elements into one output. The sum runs left to right from 0,
// with IEEE arithmetic (an infinity or NaN goes through as such).
#include "textparam.h"

namespace {

const char kSignsMsg[] =
    "Signs must be a text of '+' and '-', one per input, such as \"+-\" (at most %d of them).";

void mdlInitializeSizes(BlockContext* S) { declareSignedInputs(S, "+-", kSignsMsg); }

void mdlInitializeConditions(double*, BlockContext* S) { storeSigns(S, "+-", kSignsMsg); }

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  foldInputs(y, u, S, 0.0, [](double acc, int32_t sign, double v) { return sign == '+' ? acc + v : acc - v; });
}

}  // namespace

const Level1Block kivrelBlock = {.mdlInitializeSizes = mdlInitializeSizes,
                                 .mdlInitializeSampleTimes = inheritSampleTime,
                                 .mdlInitializeConditions = mdlInitializeConditions,
                                 .mdlOutputs = mdlOutputs};
