// product: multiplies and divides its inputs element by element. Its one
// parameter is a row of operators, '*' or '/', one per input port: "**"
// gives u1 · u2, "*/" gives u1 / u2, "/" the reciprocal. With a single
// operator the block has one input and folds its elements into one output.
// The product runs left to right from 1 with IEEE arithmetic: x / 0 is an
// infinity with the sign of x (of the zero too), 0 / 0 is NaN.
#include "textparam.h"

namespace {

const char kOperatorsMsg[] =
    "Operators must be a text of '*' and '/', one per input, such as \"*/\" (at most %d of them).";

void mdlInitializeSizes(BlockContext* S) { declareSignedInputs(S, "*/", kOperatorsMsg); }

void mdlInitializeConditions(double*, BlockContext* S) { storeSigns(S, "*/", kOperatorsMsg); }

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  foldInputs(y, u, S, 1.0, [](double acc, int32_t op, double v) { return op == '*' ? acc * v : acc / v; });
}

}  // namespace

const Level1Block kivrelBlock = {.mdlInitializeSizes = mdlInitializeSizes,
                                 .mdlInitializeSampleTimes = inheritSampleTime,
                                 .mdlInitializeConditions = mdlInitializeConditions,
                                 .mdlOutputs = mdlOutputs};
