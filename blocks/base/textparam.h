// The text parameters of the base library's blocks with several inputs: a
// row of sign characters, one per input port (sum, product), or the name of
// an operator (compare, logic). Also the elementwise fold over the ports that
// sum and product share.
#ifndef KIVREL_BASE_TEXTPARAM_H
#define KIVREL_BASE_TEXTPARAM_H

#include "kivrel.h"

// The most input ports a block takes, as many as the host allows.
const int32_t kMaxInputs = 1024;

// Parameter k as text in buf (size bytes, the terminating zero included):
// false when it is no character array or has more than size - 1 characters.
inline bool readText(const BlockContext* S, int k, char* buf, int size) {
  const axArray* a = blockParam(S, k);
  if (axGetClassID(a) != axCHAR_CLASS || axGetNumberOfElements(a) > size - 1) return false;
  return axGetString(a, buf, size) == 0;
}

// The number of signs in parameter k, 1 to kMaxInputs characters each one
// of `allowed`, or 0 when it is anything else. The signs go to `signs` (room
// for kMaxInputs + 1) when it is given.
inline int32_t readSigns(const BlockContext* S, int k, const char* allowed, char* signs = nullptr) {
  char text[kMaxInputs + 1];
  if (!readText(S, k, text, sizeof text)) return 0;
  int32_t n = 0;
  for (; text[n] != '\0'; ++n) {
    bool known = false;
    for (const char* a = allowed; *a != '\0'; ++a) known = known || text[n] == *a;
    if (!known) return 0;
    if (signs != nullptr) signs[n] = text[n];
  }
  return n;
}

// The sizes of a block whose one parameter has a sign per input (sum,
// product): one port per sign, ports of the input's width w and w outputs,
// or with one sign one input of any width and one output. The signs are
// checked here, with the block's message (badSignsFormat takes kMaxInputs).
inline void declareSignedInputs(BlockContext* S, const char* allowed, const char* badSignsFormat) {
  checkParamCount(S, 1);
  const int32_t n = readSigns(S, 0, allowed);
  if (n == 0) blockError(badSignsFormat, kMaxInputs);
  setSizes(S, {.outputs = n == 1 ? 1 : -1, .inputs = -1, .directFeedthrough = 1, .sampleTimes = 1, .params = 1,
               .iwork = n, .inputPorts = n});
}

// At the start: the signs into IWork (one character code per port), read
// again since the parameter may have been replaced after the sizes call; it
// must still have one sign per port. The run then keeps these signs.
inline void storeSigns(BlockContext* S, const char* allowed, const char* badSignsFormat) {
  char signs[kMaxInputs + 1];
  const int32_t n = readSigns(S, 0, allowed, signs);
  if (n != S->SizesVector[NumInputPortsL1]) blockError(badSignsFormat, kMaxInputs);
  for (int32_t p = 0; p < n; ++p) S->IWork[p] = signs[p];
}

// y = start op u(port 1) op u(port 2) ..., element by element, each port's
// operator the sign IWork holds for it; with one port the elements of u
// are folded into y[0] instead, in order.
template <typename Op>
void foldInputs(double* y, const double* u, const BlockContext* S, double start, Op op) {
  const int32_t ports = inputPortCount(S), width = inputPortWidth(S);
  const int32_t* signs = S->IWork;
  if (ports == 1) {
    double acc = start;
    for (int32_t i = 0; i < width; ++i) acc = op(acc, signs[0], u[i]);
    y[0] = acc;
    return;
  }
  for (int32_t i = 0; i < width; ++i) {
    double acc = start;
    for (int32_t p = 0; p < ports; ++p) acc = op(acc, signs[p], u[p * width + i]);
    y[i] = acc;
  }
}

#endif
