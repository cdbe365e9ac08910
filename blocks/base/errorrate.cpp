// errorrate: counts the samples where a received signal (input 2) differs
// from a transmitted one (input 1). A vector is consecutive samples of one
// stream, element 0 first. The received stream lags the transmitted one by
// the receive delay D (the one parameter, a whole number of samples): the
// received sample n is compared with the transmitted sample n - D, and the
// first D received samples are compared with nothing. Two samples differ
// where they are not equal as numbers (a NaN differs from everything).
//
// Outputs [error rate, errors, samples compared], counted from the start of
// the run up to and including the current step: mdlOutputs counts the
// current inputs on top of the totals without keeping them, mdlUpdate adds
// them. The counts are 64-bit integers in IWork, which no run reaches the
// end of (2^64 samples); as outputs they are doubles, exact up to 2^53 and
// rounded to the nearest double beyond. The rate is 0 while nothing has been
// compared.
//
// IWork: the samples received and the errors (two words each, low first),
// then where the oldest of the last D transmitted samples lies in RWork.
// RWork: the last D transmitted samples, a ring.
#include "kivrel.h"

namespace {

enum { kReceivedLow = 0, kErrorsLow = 2, kRingAt = 4, kIWorkWords = 5 };
const int32_t kMaxDelay = 1 << 22;

uint64_t count(const BlockContext* S, int at) {
  return static_cast<uint64_t>(static_cast<uint32_t>(S->IWork[at])) |
         static_cast<uint64_t>(static_cast<uint32_t>(S->IWork[at + 1])) << 32;
}

void setCount(BlockContext* S, int at, uint64_t v) {
  S->IWork[at] = static_cast<int32_t>(static_cast<uint32_t>(v));
  S->IWork[at + 1] = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
}

int32_t readDelay(const BlockContext* S) {
  const axArray* a = blockParam(S, 0);
  const double d = axGetNumberOfElements(a) == 1 && axIsNumeric(a) && !axIsComplex(a) ? axGetPr(a)[0] : -1.0;
  if (!(d >= 0.0 && d <= kMaxDelay) || d != static_cast<int32_t>(d))
    blockError("The receive delay must be a whole number of samples from 0 to %d.", kMaxDelay);
  return static_cast<int32_t>(d);
}

void mdlInitializeSizes(BlockContext* S) {
  checkParamCount(S, 1);
  const int32_t delay = readDelay(S);
  setSizes(S, {.outputs = 3, .inputs = -1, .directFeedthrough = 1, .sampleTimes = 1, .params = 1,
               .iwork = kIWorkWords, .rwork = delay, .inputPorts = 2});
}

void mdlInitializeConditions(double*, BlockContext* S) {
  for (int i = 0; i < kIWorkWords; ++i) S->IWork[i] = 0;
  for (int32_t i = 0; i < S->SizesVector[NumRWork]; ++i) S->RWork[i] = 0.0;
}

// The errors among the current samples, and (keep) the current samples
// added to the totals and the ring.
uint64_t countStep(BlockContext* S, const double* u, bool keep) {
  const int32_t w = inputPortWidth(S), delay = S->SizesVector[NumRWork];
  const double* tx = u;
  const double* rx = u + inputPortStart(S, 1);
  const uint64_t received = count(S, kReceivedLow);
  int32_t at = S->IWork[kRingAt];
  uint64_t errors = 0;
  for (int32_t i = 0; i < w; ++i) {
    if (received + static_cast<uint64_t>(i) < static_cast<uint64_t>(delay)) continue;
    // Transmitted sample received + i - D: in this step's vector, or the
    // ring, whose oldest entry is sample received - D.
    int32_t ring = at + i;
    if (ring >= delay) ring -= delay;
    const double sent = i >= delay ? tx[i - delay] : S->RWork[ring];
    if (!(sent == rx[i])) ++errors;
  }
  if (keep) {
    setCount(S, kReceivedLow, received + static_cast<uint64_t>(w));
    setCount(S, kErrorsLow, count(S, kErrorsLow) + errors);
    for (int32_t i = 0; i < w && delay > 0; ++i) {
      S->RWork[at] = tx[i];
      if (++at == delay) at = 0;
    }
    S->IWork[kRingAt] = at;
  }
  return errors;
}

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  const uint64_t delay = static_cast<uint64_t>(S->SizesVector[NumRWork]);
  const uint64_t received = count(S, kReceivedLow) + static_cast<uint64_t>(inputPortWidth(S));
  const uint64_t errors = count(S, kErrorsLow) + countStep(S, u, false);
  const uint64_t compared = received > delay ? received - delay : 0;
  y[0] = compared > 0 ? static_cast<double>(errors) / static_cast<double>(compared) : 0.0;
  y[1] = static_cast<double>(errors);
  y[2] = static_cast<double>(compared);
}

void mdlUpdate(double*, double* u, BlockContext* S, int32_t) { countStep(S, u, true); }

}  // namespace

const Level1Block kivrelBlock = {.mdlInitializeSizes = mdlInitializeSizes,
                                 .mdlInitializeSampleTimes = inheritSampleTime,
                                 .mdlInitializeConditions = mdlInitializeConditions,
                                 .mdlOutputs = mdlOutputs,
                                 .mdlUpdate = mdlUpdate};
