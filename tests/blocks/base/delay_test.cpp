// delay against a queue per element that starts full of the initial values;
// the widths a single initial value allows, the sample time and the messages.
#include <deque>

#include "harness.h"
#include "ratecases.h"

using namespace harness;

namespace {

typedef std::vector<double> Vec;

Block delay(axArray* n, axArray* init, axArray* ts = num(-1)) { return Block("delay", {n, init, ts}); }

// Runs the block for `steps` steps on inputs k·(i + 1) + 0.5 and compares each
// output with a queue of length n per element.
void expectQueue(Block& b, int n, const Vec& init) {
  const size_t w = init.size();
  std::vector<std::deque<double>> queues(w);
  for (size_t i = 0; i < w; ++i) queues[i].assign(n, init[i]);
  for (int k = 0; k < 3 * n + 2; ++k) {
    Vec u(w);
    for (size_t i = 0; i < w; ++i) u[i] = k * (i + 1.0) + 0.5;
    Vec y = b.outputs(u);
    b.update(u);
    for (size_t i = 0; i < w; ++i) {
      ASSERT_EQ(y[i], queues[i].front()) << "step " << k << ", element " << i;
      queues[i].pop_front();
      queues[i].push_back(u[i]);
    }
  }
}

TEST(Delay, MatchesAQueuePerElement) {
  Block perElement = delay(num(3), row({-1, 7}));
  Vec s = perElement.sizes();
  EXPECT_EQ(s[NumInputs], 2);
  EXPECT_EQ(s[NumDiscStates], 6);
  EXPECT_EQ(s[DirFeedthrough], 0);
  perElement.start();
  expectQueue(perElement, 3, {-1, 7});

  // One initial value: any width for N = 1, a scalar signal for N >= 2.
  Block one = delay(num(1), num(9));
  EXPECT_EQ(one.sizes()[NumInputs], -1);
  one.start(4);
  expectQueue(one, 1, {9, 9, 9, 9});
  Block scalar = delay(num(5), num(2.5));
  EXPECT_EQ(scalar.sizes()[NumInputs], 1);
  scalar.start();
  expectQueue(scalar, 5, {2.5});
}

// A host that settles the output narrower than the input gets the elements
// that fit.
TEST(Delay, NarrowerOutputThanInput) {
  Block b = delay(num(1), num(0));
  b.start(3, 2);
  b.outputs({1, 2, 3});
  b.update({1, 2, 3});
  EXPECT_EQ(b.outputs({4, 5, 6}), (Vec{1, 2}));
}

TEST(Delay, SampleTime) {
  ratecases::expectRateChecks([](axArray* ts) { return delay(num(1), num(0), ts); }, true);
}

TEST(Delay, ParameterMessages) {
  const std::string delayMsg = "The delay N must be one whole number from 1 to 2147483647.";
  struct Case {
    Block b;
    std::string message;
  } cases[] = {
      {Block("delay", {num(1), num(0)}), wrongCount(2, 3)},
      {delay(num(0), num(0)), delayMsg},
      {delay(num(1.5), num(0)), delayMsg},
      {delay(num(NAN), num(0)), delayMsg},
      {delay(row({1, 2}), num(0)), delayMsg},
      {delay(empty(), num(0)), delayMsg},
      {delay(num(2147483648.0), num(0)), delayMsg},
      // N·width must stay within the int range.
      {delay(num(536870912), row({0, 0, 0, 0})), "The delay N must be one whole number from 1 to 536870911."},
      {delay(num(1), empty()), "The initial values must not be empty."},
  };
  for (Case& c : cases) EXPECT_EQ(c.b.sizesError(), c.message);

  // Initial values edited between the sizes call and the start.
  Block edited = delay(num(2), row({1, 2}));
  edited.sizes();
  edited.setParam(1, row({1, 2, 3}));
  EXPECT_EQ(edited.startError(), "The initial values must have 1 or 2 elements.");
}

}  // namespace
