// gain: multiplies its input by the parameter K. A K of one element scales
// every element of an input of any width; a K with one row or one column
// multiplies elementwise (the input has as many elements as K); a K of m rows
// and n columns (both above 1) is a matrix: n inputs, y = K·u with m outputs.
// K is read at every call, so it may be edited during a run while its shape
// still fits the widths settled at the start.
#include "kivrel.h"

namespace {

enum { GainParam = 0 };

const char kGainEmptyMsg[] = "The gain K must not be empty.";
const char kGainShapeChangedMsg[] =
    "The gain K no longer fits the widths set at the start: keep one element, or its shape.";

enum GainKind { ScalarGain, ElementwiseGain, MatrixGain };

GainKind gainKind(const axArray* k) {
  if (axGetNumberOfElements(k) == 1) return ScalarGain;
  return axGetM(k) == 1 || axGetN(k) == 1 ? ElementwiseGain : MatrixGain;
}

void mdlInitializeSizes(BlockContext* S) {
  checkParamCount(S, 1);
  const axArray* k = blockParam(S, GainParam);
  const int32_t n = axGetNumberOfElements(k);
  if (n < 1) blockError("%s", kGainEmptyMsg);
  switch (gainKind(k)) {
    case ScalarGain:
      setSizes(S, {.outputs = -1, .inputs = -1, .directFeedthrough = 1, .sampleTimes = 1, .params = 1});
      break;
    case ElementwiseGain:
      setSizes(S, {.outputs = n, .inputs = n, .directFeedthrough = 1, .sampleTimes = 1, .params = 1});
      break;
    case MatrixGain:
      setSizes(S, {.outputs = axGetM(k), .inputs = axGetN(k), .directFeedthrough = 1, .sampleTimes = 1,
                   .params = 1});
      break;
  }
}

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  const int32_t m = S->SizesVector[NumOutputs];
  const int32_t n = S->SizesVector[NumInputs];
  const axArray* k = blockParam(S, GainParam);
  const double* K = axGetPr(k);
  const int32_t count = axGetNumberOfElements(k);
  if (count == 1) {
    if (m != n) blockError("%s", kGainShapeChangedMsg);
    for (int32_t i = 0; i < m; ++i) y[i] = K[0] * u[i];
    return;
  }
  if (count < 1 || gainKind(k) == ElementwiseGain) {
    if (count != n || m != n) blockError("%s", kGainShapeChangedMsg);
    for (int32_t i = 0; i < m; ++i) y[i] = K[i] * u[i];
    return;
  }
  if (axGetM(k) != m || axGetN(k) != n) blockError("%s", kGainShapeChangedMsg);
  // Column by column (K is stored so), each y[i] summed over j in order; a
  // matrix has at least two columns.
  for (int32_t i = 0; i < m; ++i) y[i] = K[i] * u[0];
  for (int32_t j = 1; j < n; ++j) {
    const double* column = K + static_cast<ptrdiff_t>(m) * j;
    for (int32_t i = 0; i < m; ++i) y[i] += column[i] * u[j];
  }
}

}  // namespace

const Level1Block kivrelBlock = {
    .mdlInitializeSizes = mdlInitializeSizes, .mdlInitializeSampleTimes = inheritSampleTime,
    .mdlOutputs = mdlOutputs};
