// gaussnoise: exact values that both builds must give, the generator against
// its published outputs, the polar method against a long-double reference
// with the library logarithm, the statistics of a wide output (mean,
// variance, Kolmogorov–Smirnov, neighbour correlation), the tail, the draw
// condition, edits during the run and the messages.
#include <math.h>
#include <stdint.h>

#include <algorithm>

#include "gaussian.h"
#include "harness.h"
#include "ratecases.h"

using namespace harness;

namespace {

typedef std::vector<double> Vec;

Block gaussnoise(axArray* mean, axArray* variance, axArray* seeds, axArray* ts = num(1)) {
  return Block("gaussnoise", {mean, variance, seeds, ts});
}

// The first three draws of two elements with their own mean, variance and
// seed (the extreme seeds): the same bits in the i386 and x86-64 builds.
TEST(Gaussnoise, ExactValuesInBothBuilds) {
  Block b = gaussnoise(row({0, 10}), row({1, 0.25}), row({0, 4294967295.0}));
  b.start();
  EXPECT_EQ(b.outputs(), (Vec{-0x1.8808aa41d6c1cp-5, 0x1.3fce245ec7d17p+3}));
  EXPECT_EQ(b.outputs(), (Vec{0x1.93eec1e4b6f3p-3, 0x1.53bb27ce33a62p+3}));
  EXPECT_EQ(b.outputs(), (Vec{-0x1.6362814e2b1e3p-5, 0x1.28f0fd460d13p+3}));
}

// SplitMix64 from the state 1234567, as published with the algorithm.
TEST(Gaussnoise, GeneratorGivesThePublishedSequence) {
  uint64_t state = 1234567;
  for (uint64_t want : {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                        4593380528125082431ull, 16408922859458223821ull})
    EXPECT_EQ(nextWord(&state), want);
}

// The logarithm within two units in the last place of libm's, from the
// smallest radius² the polar method meets up to 1, powers of two included.
TEST(Gaussnoise, LogarithmAgreesWithLibm) {
  for (int e = 0; e <= 64; ++e)
    for (int k = 0; k < 2000; ++k) {
      const double x = ldexp(1.0 + k / 2000.0, -e);
      if (x >= 1.0) continue;
      const double want = log(x);
      ASSERT_NEAR(logPositive(x), want, 2 * fabs(want) * 0x1p-52) << x;
    }
  EXPECT_EQ(logPositive(0.5), -0x1.62e42fefa39efp-1);
  EXPECT_NEAR(logPositive(1 - 0x1p-53), -0x1p-53, 0x1p-104);
}

// The polar method from the same generator words, in long double with libm's
// logarithm: element i of a wide output draws from its own state.
TEST(Gaussnoise, PolarMethodAgainstALongDoubleReference) {
  const uint64_t seed = 77;
  Block b = gaussnoise(row({0, 0, 0}), num(1), num(seed));
  b.start();
  std::vector<std::vector<long double>> want(3);
  for (uint32_t i = 0; i < 3; ++i) {
    uint64_t state = splitMix(seed) + i * (kSplitMixGamma << 40);
    while (want[i].size() < 6) {
      state += kSplitMixGamma;
      const uint64_t w = splitMix(state);
      const long double v0 = (static_cast<int32_t>(w >> 32) + 0.5L) / 2147483648.0L;
      const long double v1 = (static_cast<int32_t>(w & 0xFFFFFFFFu) + 0.5L) / 2147483648.0L;
      const long double s = v0 * v0 + v1 * v1;
      if (s >= 1) continue;
      const long double f = sqrtl(-2 * logl(s) / s);
      want[i].push_back(v0 * f);
      want[i].push_back(v1 * f);
    }
  }
  for (int k = 0; k < 6; ++k) {
    Vec y = b.outputs();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[i], want[i][k], 1e-14 * (1 + fabs(y[i]))) << k << " " << i;
  }
}

// Φ, the standard normal distribution function.
double normalCdf(double x) { return 0.5 * erfc(-x / sqrt(2.0)); }

// 1024 elements from one seed, 100 draws, standardized: sample mean and
// variance within four standard errors, the Kolmogorov–Smirnov distance
// below its 1 % critical value, neighbouring elements uncorrelated.
TEST(Gaussnoise, WideOutputFromOneSeedIsStandardNormal) {
  const int w = 1024, draws = 100;
  Block b = gaussnoise(row(Vec(w, 3)), num(4), num(2026));
  Block perElement = gaussnoise(num(3), num(4), row(Vec(w, 2026)));  // the same seed for each: the same
  b.start();
  perElement.start();
  Vec z;
  double neighbours = 0;
  for (int k = 0; k < draws; ++k) {
    Vec y = b.outputs();
    ASSERT_EQ(perElement.outputs(), y);
    for (int i = 0; i < w; ++i) z.push_back((y[i] - 3) / 2);
    for (int i = 0; i + 1 < w; ++i) neighbours += z[z.size() - w + i] * z[z.size() - w + i + 1];
  }
  const double n = z.size();
  double sum = 0, squares = 0;
  for (double v : z) sum += v;
  const double mean = sum / n;
  for (double v : z) squares += (v - mean) * (v - mean);
  EXPECT_NEAR(mean, 0, 4 / sqrt(n));
  EXPECT_NEAR(squares / n, 1, 4 * sqrt(2 / n));
  EXPECT_NEAR(neighbours / ((w - 1) * draws), 0, 4 / sqrt((w - 1.0) * draws));
  std::sort(z.begin(), z.end());
  double d = 0;
  for (size_t j = 0; j < z.size(); ++j) {
    const double f = normalCdf(z[j]);
    d = std::max(d, std::max(f - j / n, (j + 1) / n - f));
  }
  EXPECT_LT(d, 1.628 / sqrt(n));
}

// The tail beyond 4.5σ holds its share (2^22 numbers expect 28.5) and
// nothing passes the bound of the lattice, 9.4σ. The polar coordinates are
// symmetric and never 0 or ±1.
TEST(Gaussnoise, TailKeepsItsShare) {
  uint64_t state = elementState(5, 0);
  int beyond = 0;
  double largest = 0;
  for (int k = 0; k < (1 << 21); ++k) {
    double z0, z1;
    normalPair(&state, &z0, &z1);
    beyond += (fabs(z0) > 4.5) + (fabs(z1) > 4.5);
    largest = std::max(largest, std::max(fabs(z0), fabs(z1)));
  }
  EXPECT_GE(beyond, 10);
  EXPECT_LE(beyond, 50);
  EXPECT_LT(largest, 9.4);
  EXPECT_EQ(polarCoordinate(0), 0x1p-32);
  EXPECT_EQ(polarCoordinate(0xFFFFFFFFu), -0x1p-32);
  EXPECT_EQ(polarCoordinate(0x7FFFFFFFu), 1 - 0x1p-32);
  EXPECT_EQ(polarCoordinate(0x80000000u), -1 + 0x1p-32);
}

// Draws happen at hits in major steps only, and an element's sequence goes
// on where it stopped.
TEST(Gaussnoise, DrawsOnlyAtMajorHits) {
  Block paused = gaussnoise(num(0), num(1), num(9));
  Block straight = gaussnoise(num(0), num(1), num(9));
  paused.start();
  straight.start();
  Vec first = paused.outputs();
  EXPECT_EQ(straight.outputs(), first);
  paused.hit(false);
  EXPECT_EQ(paused.outputs(), first);
  paused.hit(true);
  paused.major(false);
  EXPECT_EQ(paused.outputs(), first);
  paused.major(true);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(paused.outputs(), straight.outputs());
}

TEST(Gaussnoise, MeanAndVarianceEditedDuringTheRun) {
  Block b = gaussnoise(num(0), num(0), num(1));
  b.start();
  EXPECT_EQ(b.outputs(), (Vec{0}));
  b.setParam(0, num(-2.5));
  EXPECT_EQ(b.outputs(), (Vec{-2.5}));
  b.setParam(1, num(-1));
  EXPECT_EQ(b.outputsError(), "Every variance must be finite and not negative.");
  b.setParam(1, row({1, 1}));
  EXPECT_EQ(b.outputsError(), "Mean, Variance and Seeds must each have 1 element or 1.");
}

TEST(Gaussnoise, ParameterMessages) {
  const std::string counts = "Mean, Variance and Seeds must each have 1 element or 3.";
  const std::string variance = "Every variance must be finite and not negative.";
  const std::string seed = "Every seed must be a whole number from 0 to 4294967295.";
  struct Case {
    Block b;
    std::string message;
  } cases[] = {
      {Block("gaussnoise", {num(0), num(1), num(1)}), wrongCount(3, 4)},
      {gaussnoise(empty(), num(1), num(1)), "Mean, Variance and Seeds must not be empty."},
      {gaussnoise(num(0), num(1), empty()), "Mean, Variance and Seeds must not be empty."},
      {gaussnoise(row({0, 0}), num(1), row({1, 2, 3})), counts},
      {gaussnoise(num(0), row({1, 1}), row({1, 2, 3})), counts},
      {gaussnoise(num(0), num(-1e-300), num(1)), variance},
      {gaussnoise(num(0), row({1, INFINITY}), num(1)), variance},
      {gaussnoise(num(0), num(NAN), num(1)), variance},
      {gaussnoise(num(0), num(1), num(-1)), seed},
      {gaussnoise(num(0), num(1), num(1.5)), seed},
      {gaussnoise(num(0), num(1), num(4294967296.0)), seed},
      {gaussnoise(num(0), num(1), row({1, NAN})), seed},
  };
  for (Case& c : cases) EXPECT_EQ(c.b.sizesError(), c.message);
  ratecases::expectRateChecks([](axArray* ts) { return gaussnoise(num(0), num(1), num(1), ts); }, true);
}

}  // namespace
