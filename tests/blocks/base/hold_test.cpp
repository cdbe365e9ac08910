// hold: the output takes the input at hits of its own rate in major steps
// only and keeps it otherwise; its sample time and messages.
#include "harness.h"
#include "ratecases.h"

using namespace harness;

namespace {

typedef std::vector<double> Vec;

TEST(Hold, ChangesOnlyAtItsOwnHits) {
  Block b("hold", {row({0.5, 0.1})});
  Vec s = b.sizes();
  EXPECT_EQ(s[NumInputs], -1);
  EXPECT_EQ(s[DirFeedthrough], 1);
  b.start(2);
  b.hit(false);
  EXPECT_EQ(b.outputs({3, 4}), (Vec{0, 0}));  // nothing held yet
  b.hit(true);
  EXPECT_EQ(b.outputs({5, 6}), (Vec{5, 6}));
  b.hit(false);
  EXPECT_EQ(b.outputs({7, 8}), (Vec{5, 6}));
  b.hit(true);
  b.major(false);
  EXPECT_EQ(b.outputs({9, 10}), (Vec{5, 6}));
  b.major(true);
  EXPECT_EQ(b.outputs({9, 10}), (Vec{9, 10}));
  // A host that settles the output wider than the input gets the elements
  // that have an input; the others stay 0.
  Block wide("hold", {num(1)});
  wide.start(2, 3);
  EXPECT_EQ(wide.outputs({1, 2}), (Vec{1, 2, 0}));
}

TEST(Hold, SampleTimeAndMessages) {
  ratecases::expectRateChecks([](axArray* ts) { return Block("hold", {ts}); }, false);
  EXPECT_EQ(Block("hold").sizesError(), wrongCount(0, 1));
}

}  // namespace
