// logic: a logical operator applied element by element to 0/1 inputs; any
// nonzero value (NaN too) is true. Parameters: the operator ("and", "or",
// "xor", "not", "nand", "nor") and the number of inputs (2 or more; "not"
// takes 1). "xor" of several inputs holds where an odd number of them is
// true. Outputs are 1 and 0.
#include <string.h>

#include "textparam.h"

namespace {

enum { OperatorParam = 0, InputsParam = 1 };
enum Operator : int32_t { And, Or, Xor, Not, Nand, Nor };

const char* const kOperatorNames[] = {"and", "or", "xor", "not", "nand", "nor"};

int32_t readOperator(const BlockContext* S) {
  char name[5];
  if (readText(S, OperatorParam, name, sizeof name))
    for (int32_t op = And; op <= Nor; ++op)
      if (strcmp(name, kOperatorNames[op]) == 0) return op;
  blockError("The operator must be one of \"and\", \"or\", \"xor\", \"not\", \"nand\", \"nor\".");
}

// The number of inputs: 1 for "not", 2 to kMaxInputs for the others.
int32_t readInputs(const BlockContext* S, int32_t op) {
  const axArray* a = blockParam(S, InputsParam);
  const double n = axGetNumberOfElements(a) == 1 && axIsNumeric(a) && !axIsComplex(a) ? axGetPr(a)[0] : -1.0;
  if (op == Not) {
    if (n != 1.0) blockError("\"not\" takes 1 input: the number of inputs must be 1.");
    return 1;
  }
  if (!(n >= 2.0 && n <= kMaxInputs) || n != static_cast<int32_t>(n))
    blockError("The number of inputs must be a whole number from 2 to %d.", kMaxInputs);
  return static_cast<int32_t>(n);
}

void mdlInitializeSizes(BlockContext* S) {
  checkParamCount(S, 2);
  const int32_t ports = readInputs(S, readOperator(S));
  setSizes(S, {.outputs = -1, .inputs = -1, .directFeedthrough = 1, .sampleTimes = 1, .params = 2, .iwork = 1,
               .inputPorts = ports});
}

// The operator as it is at the start, kept for the run; the number of
// inputs must be the one the sizes call saw.
void mdlInitializeConditions(double*, BlockContext* S) {
  const int32_t op = readOperator(S);
  if (readInputs(S, op) != S->SizesVector[NumInputPortsL1])
    blockError("The number of inputs must not change during the simulation.");
  S->IWork[0] = op;
}

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  const int32_t op = S->IWork[0], ports = inputPortCount(S), w = inputPortWidth(S);
  for (int32_t i = 0; i < w; ++i) {
    int32_t ones = 0;
    for (int32_t p = 0; p < ports; ++p) ones += u[p * w + i] != 0.0;
    bool v;
    switch (op) {
      case And: v = ones == ports; break;
      case Or: v = ones > 0; break;
      case Xor: v = (ones & 1) != 0; break;
      case Not: v = ones == 0; break;
      case Nand: v = ones != ports; break;
      default: v = ones == 0; break;  // Nor
    }
    y[i] = v ? 1.0 : 0.0;
  }
}

}  // namespace

const Level1Block kivrelBlock = {.mdlInitializeSizes = mdlInitializeSizes,
                                 .mdlInitializeSampleTimes = inheritSampleTime,
                                 .mdlInitializeConditions = mdlInitializeConditions,
                                 .mdlOutputs = mdlOutputs};
