// The sample-time parameter shared by delay, hold and gaussnoise: the
// messages for every kind of wrong value, and what a valid one sets.
#ifndef TESTS_BASE_RATECASES_H
#define TESTS_BASE_RATECASES_H

#include <math.h>

#include "harness.h"

namespace ratecases {

// make(ts) builds the block with the sample time ts and valid other parameters.
template <typename Make>
void expectRateChecks(Make make, bool mayInherit) {
  using namespace harness;
  const std::string shape = "The sample time must be -1 (inherited), [period] or [period, offset].";
  const std::string own = "The sample time must be a period of the block's own, not -1 (inherited).";
  const std::string period =
      mayInherit ? "The sample time's period must be positive and finite (or -1 to inherit)." : own;
  const std::string offset = "The sample time's offset must be from 0 up to (not including) the period.";
  struct Case {
    axArray* ts;
    std::string message;
  } cases[] = {
      {empty(), shape},         {row({1, 0, 0}), shape},   {num(0), period},      {num(NAN), period},
      {num(INFINITY), period},  {num(-2), period},         {row({-1, 0}), period}, {row({1, 1}), offset},
      {row({1, -0.25}), offset}, {row({1, NAN}), offset},
  };
  for (Case& c : cases) {
    Block b = make(c.ts);
    EXPECT_EQ(b.sizesError(), c.message);
  }
  if (!mayInherit) {
    Block b = make(num(-1));
    EXPECT_EQ(b.sizesError(), own);
  } else {
    Block b = make(num(-1));
    b.start(1);
    EXPECT_EQ(b.ctx().SampleTimes[0], -1.0);
    EXPECT_EQ(b.ctx().OffsetTimes[0], 1.0);
  }
  Block withOffset = make(row({0.5, 0.25}));
  withOffset.start(1);
  EXPECT_EQ(withOffset.ctx().SampleTimes[0], 0.5);
  EXPECT_EQ(withOffset.ctx().OffsetTimes[0], 0.25);
  Block noOffset = make(num(2));
  noOffset.start(1);
  EXPECT_EQ(noOffset.ctx().OffsetTimes[0], 0.0);
}

}  // namespace ratecases

#endif
