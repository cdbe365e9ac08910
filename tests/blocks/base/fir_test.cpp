// fir against the convolution sum over the whole input history (the inputs
// before the start being the initial values), taps edited during a run, the
// widths a single initial value allows and the messages.
#include "harness.h"

using namespace harness;

namespace {

typedef std::vector<double> Vec;

// Output n of element i: b0·u[n] + b1·u[n−1] + … in that order, an input
// before the start being init[i].
double convolution(const Vec& b, const std::vector<Vec>& inputs, size_t n, size_t i, double init) {
  double y = b[0] * inputs[n][i];
  for (size_t k = 1; k < b.size(); ++k) y += b[k] * (n >= k ? inputs[n - k][i] : init);
  return y;
}

std::vector<Vec> ramps(size_t steps, size_t w) {
  std::vector<Vec> inputs(steps, Vec(w));
  unsigned r = 12345;
  for (Vec& u : inputs)
    for (double& v : u) {
      r = r * 1103515245u + 12345u;
      v = static_cast<double>((r >> 8) % 2001) / 64.0 - 15.0;
    }
  return inputs;
}

void expectConvolution(Block& b, const Vec& taps, const Vec& init) {
  const std::vector<Vec> inputs = ramps(3 * taps.size() + 3, init.size());
  for (size_t n = 0; n < inputs.size(); ++n) {
    Vec y = b.outputs(inputs[n]);
    b.update(inputs[n]);
    for (size_t i = 0; i < init.size(); ++i)
      ASSERT_EQ(y[i], convolution(taps, inputs, n, i, init[i])) << "step " << n << ", element " << i;
  }
}

TEST(Fir, MatchesTheConvolutionSum) {
  const Vec taps = {0.5, -1, 0.25, 2, 0.125};
  Block b("fir", {row(taps), row({1, -2, 3})});
  Vec s = b.sizes();
  EXPECT_EQ(s[NumInputs], 3);
  EXPECT_EQ(s[NumDiscStates], 12);
  EXPECT_EQ(s[DirFeedthrough], 1);
  b.start();
  expectConvolution(b, taps, {1, -2, 3});
  // One initial value: any width while one past input per element suffices.
  for (const Vec& few : {Vec{3}, Vec{0.5, 0.5}}) {
    Block any("fir", {row(few), num(4)});
    EXPECT_EQ(any.sizes()[NumInputs], -1);
    any.start(3);
    expectConvolution(any, few, {4, 4, 4});
  }
  Block scalar("fir", {row(taps), num(4)});
  EXPECT_EQ(scalar.sizes()[NumInputs], 1);
}

// A host that settles the output narrower than the input gets the elements
// that fit.
TEST(Fir, NarrowerOutputThanInput) {
  Block b("fir", {row({1, 10}), num(0)});
  b.start(3, 2);
  b.outputs({1, 2, 3});
  b.update({1, 2, 3});
  EXPECT_EQ(b.outputs({4, 5, 6}), (Vec{14, 25}));
}

TEST(Fir, TapsEditedDuringTheRun) {
  Block b("fir", {row({1, 1}), num(0)});
  b.start(1);
  b.outputs({2});
  b.update({2});
  b.setParam(0, row({10, -1}));
  EXPECT_EQ(b.outputs({5}), (Vec{48}));
  b.setParam(0, row({1, 2, 3}));
  EXPECT_EQ(b.outputsError({5}), "The number of taps must not change during the simulation.");
}

TEST(Fir, ParameterMessages) {
  EXPECT_EQ(Block("fir", {num(1)}).sizesError(), wrongCount(1, 2));
  EXPECT_EQ(Block("fir", {empty(), num(0)}).sizesError(), "The taps must not be empty.");
  EXPECT_EQ(Block("fir", {num(1), empty()}).sizesError(), "The initial values must not be empty.");
  // (taps − 1)·width must stay within the int range.
  Block longTaps("fir", {row(Vec(32769, 0.0)), row(Vec(65536, 0.0))});
  EXPECT_EQ(longTaps.sizesError(), "Too many taps for this width: at most 32768.");
}

}  // namespace
