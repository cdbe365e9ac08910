// gaussnoise: white Gaussian noise. At every hit of its sample time each
// output element is mean + √variance · z, z standard normal from the
// element's own generator (gaussian.h), the same numbers on every machine and
// in both builds.
//
// Parameters: Mean, Variance (each one value for every element or one per
// element), Seeds (likewise: one seed, or one per element), Sample time. The
// width is the largest of the three counts. Element i starts its generator
// from its seed and its index, so one seed serves a wide output.
//
// IWork (3 per element): the generator state (low, high 32 bits) and 1 when
// the second number of the last pair waits in RWork. RWork (1 per element):
// that waiting number.
#include <math.h>
#include <string.h>

#include "gaussian.h"
#include "ownrate.h"

namespace {

enum { MeanParam = 0, VarianceParam = 1, SeedParam = 2, RateParam = 3 };
const int kParamCount = 4;
const int32_t kWordsPerElement = 3;
const int32_t kLargestWidth = INT32_MAX / kWordsPerElement;
const int kCountedParams[] = {MeanParam, VarianceParam, SeedParam};

const char kVarianceMsg[] = "Every variance must be finite and not negative.";
const char kSeedMsg[] = "Every seed must be a whole number from 0 to 4294967295.";

// The output width: the largest count of mean, variance and seeds, each of
// which must have 1 element or that many.
int32_t noiseWidth(BlockContext* S) {
  int32_t w = 0;
  for (int k : kCountedParams) {
    const int32_t n = axGetNumberOfElements(blockParam(S, k));
    if (n < 1) blockError("Mean, Variance and Seeds must not be empty.");
    if (n > w) w = n;
  }
  for (int k : kCountedParams) {
    const int32_t n = axGetNumberOfElements(blockParam(S, k));
    if (n != 1 && n != w) blockError("Mean, Variance and Seeds must each have 1 element or %d.", w);
  }
  if (w > kLargestWidth) blockError("The output may have at most %d elements.", kLargestWidth);
  return w;
}

void checkVariances(const axArray* v) {
  const double* p = axGetPr(v);
  for (int32_t j = 0; j < axGetNumberOfElements(v); ++j)
    if (!(p[j] >= 0.0 && p[j] < INFINITY)) blockError("%s", kVarianceMsg);
}

// A seed is a whole number 0 … 2^32 − 1 (the negated test refuses NaN).
double checkedSeed(double s) {
  if (!(s >= 0.0 && s <= 4294967295.0 && s == floor(s))) blockError("%s", kSeedMsg);
  return s;
}

void mdlInitializeSizes(BlockContext* S) {
  checkParamCount(S, kParamCount);
  const int32_t w = noiseWidth(S);
  checkVariances(blockParam(S, VarianceParam));
  const axArray* seeds = blockParam(S, SeedParam);
  for (int32_t j = 0; j < axGetNumberOfElements(seeds); ++j) checkedSeed(axGetPr(seeds)[j]);
  checkOwnRate(blockParam(S, RateParam), true);
  setSizes(S, {.outputs = w, .sampleTimes = 1, .params = kParamCount, .iwork = kWordsPerElement * w,
               .rwork = w});
}

void mdlInitializeSampleTimes(BlockContext* S) { setOwnRate(S, RateParam, true); }

// The width the host allocated for, or 0 when the sizes call did not complete.
int32_t allocatedWidth(const BlockContext* S) {
  if (S->SFcnParamsCount != kParamCount || S->SizesVector[NumSampleTimes] != 1) return 0;
  const int32_t w = S->SizesVector[NumOutputs];
  return w > 0 ? w : 0;
}

void storeState(int32_t* slot, uint64_t state) { memcpy(slot, &state, sizeof state); }
uint64_t loadState(const int32_t* slot) {
  uint64_t state;
  memcpy(&state, slot, sizeof state);
  return state;
}

void mdlInitializeConditions(double*, BlockContext* S) {
  const int32_t w = allocatedWidth(S);
  if (w == 0) return;
  const axArray* seeds = blockParam(S, SeedParam);
  const int32_t n = axGetNumberOfElements(seeds);
  if (n != 1 && n != w) blockError("Mean, Variance and Seeds must each have 1 element or %d.", w);
  for (int32_t i = 0; i < w; ++i) {
    const double s = checkedSeed(axGetPr(seeds)[n == 1 ? 0 : i]);
    int32_t* slot = S->IWork + kWordsPerElement * i;
    storeState(slot, elementState(static_cast<uint64_t>(s), static_cast<uint32_t>(i)));
    slot[2] = 0;
    S->RWork[i] = 0.0;
  }
}

// The next standard normal number of element i: the one waiting, or the
// first of a new pair.
double nextNormal(BlockContext* S, int32_t i) {
  int32_t* slot = S->IWork + kWordsPerElement * i;
  if (slot[2] != 0) {
    slot[2] = 0;
    return S->RWork[i];
  }
  uint64_t state = loadState(slot);
  double z;
  normalPair(&state, &z, &S->RWork[i]);
  storeState(slot, state);
  slot[2] = 1;
  return z;
}

void mdlOutputs(double* y, double*, double*, BlockContext* S, int32_t) {
  const int32_t w = allocatedWidth(S);
  if (w == 0 || !majorHit(S)) return;
  // Mean and variance are read at every draw; an edit must keep their counts.
  const axArray* meanArray = blockParam(S, MeanParam);
  const axArray* varArray = blockParam(S, VarianceParam);
  const int32_t nm = axGetNumberOfElements(meanArray);
  const int32_t nv = axGetNumberOfElements(varArray);
  if ((nm != 1 && nm != w) || (nv != 1 && nv != w))
    blockError("Mean, Variance and Seeds must each have 1 element or %d.", w);
  checkVariances(varArray);
  const double* mean = axGetPr(meanArray);
  const double* var = axGetPr(varArray);
  if (nm == 1 && nv == 1) {
    const double m = mean[0], sd = sqrt(var[0]);
    for (int32_t i = 0; i < w; ++i) y[i] = m + sd * nextNormal(S, i);
    return;
  }
  for (int32_t i = 0; i < w; ++i)
    y[i] = mean[nm == 1 ? 0 : i] + sqrt(var[nv == 1 ? 0 : i]) * nextNormal(S, i);
}

}  // namespace

const Level1Block kivrelBlock = {
    .mdlInitializeSizes = mdlInitializeSizes, .mdlInitializeSampleTimes = mdlInitializeSampleTimes,
    .mdlInitializeConditions = mdlInitializeConditions, .mdlOutputs = mdlOutputs};
