// The normal generator of gaussnoise, the same bit for bit in the i386 and
// x86-64 builds: integer arithmetic and double + − * / sqrt only (SSE2 in
// both builds, no fused multiply-adds), with a logarithm of its own rather
// than libm's, whose results differ between the two.
//
// Uniform source: SplitMix64 (state += 0x9E3779B97F4A7C15, then the 64-bit
// output mix of Steele, Lea and Flood), period 2^64. Normal pairs: the polar
// method of Marsaglia, whose two coordinates are the two 32-bit halves of one
// output, each as (k + 1/2)·2^−31 for the signed half k: strictly inside
// (−1, 1), never 0. The smallest radius², 2^−63, bounds |z| at about 9.3σ,
// and near the origin the lattice is fine enough that the tail beyond 6σ
// keeps its shape, so error rates far below 1e−7 stay reachable.
#ifndef KIVREL_BASE_GAUSSIAN_H
#define KIVREL_BASE_GAUSSIAN_H

#include <math.h>
#include <stdint.h>
#include <string.h>

namespace {

const uint64_t kSplitMixGamma = 0x9E3779B97F4A7C15ull;

// The SplitMix64 output mix: a bijection of 64-bit words.
inline uint64_t splitMix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline uint64_t nextWord(uint64_t* state) {
  *state += kSplitMixGamma;
  return splitMix(*state);
}

// The starting state of element i for seed s: the mixed seed, then 2^40
// draws further along the one sequence per element, so the elements of one
// seed never share draws within 2^40 of them.
inline uint64_t elementState(uint64_t seed, uint32_t i) {
  return splitMix(seed) + static_cast<uint64_t>(i) * (kSplitMixGamma << 40);
}

// ln x for a normal positive x below 2^1024 (the polar method passes
// 2^−63 <= x < 1): x = 2^e·m with m in [√½, √2), ln m = 2·atanh(t) with t =
// (m − 1)/(m + 1), |t| <= 0.1716, by its series to t^21 (the first term left
// out is below 2^−56 of the sum); ln 2 in two parts keeps e·ln 2 exact.
// Accurate to about one unit in the last place.
inline double logPositive(double x) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  int32_t e = static_cast<int32_t>(bits >> 52) - 1023;
  bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  double m;
  memcpy(&m, &bits, sizeof m);
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++e;
  }
  const double t = (m - 1.0) / (m + 1.0);
  const double t2 = t * t;
  double p = 1.0 / 21;
  p = p * t2 + 1.0 / 19;
  p = p * t2 + 1.0 / 17;
  p = p * t2 + 1.0 / 15;
  p = p * t2 + 1.0 / 13;
  p = p * t2 + 1.0 / 11;
  p = p * t2 + 1.0 / 9;
  p = p * t2 + 1.0 / 7;
  p = p * t2 + 1.0 / 5;
  p = p * t2 + 1.0 / 3;
  const double ln2Hi = 0x1.62e42fefa3800p-1;  // 42 significant bits: e·ln2Hi is exact
  const double ln2Lo = 0x1.ef35793c76730p-45;
  const double de = e;
  return de * ln2Hi + (de * ln2Lo + (2.0 * t + 2.0 * t * t2 * p));
}

// One coordinate of the polar method from a signed 32-bit half.
inline double polarCoordinate(uint32_t half) { return (static_cast<int32_t>(half) + 0.5) * 0x1p-31; }

// Two independent standard normal numbers from the generator at *state.
inline void normalPair(uint64_t* state, double* z0, double* z1) {
  for (;;) {
    const uint64_t w = nextWord(state);
    const double v0 = polarCoordinate(static_cast<uint32_t>(w >> 32));
    const double v1 = polarCoordinate(static_cast<uint32_t>(w));
    const double s = v0 * v0 + v1 * v1;
    if (s >= 1.0) continue;
    const double f = sqrt(-2.0 * logPositive(s) / s);
    *z0 = v0 * f;
    *z1 = v1 * f;
    return;
  }
}

}  // namespace

#endif
