// errorrate against a reference that keeps both streams whole and compares
// received sample n with transmitted sample n - D, over vectors of several
// widths and delays shorter and longer than a vector; and the checks of its
// delay.
#include <math.h>

#include "harness.h"

using namespace harness;

namespace {

struct Streams {
  std::vector<double> tx, rx;
  // [rate, errors, compared] over everything so far.
  std::vector<double> counts(size_t delay) const {
    double errors = 0, compared = 0;
    for (size_t n = delay; n < rx.size(); ++n) {
      ++compared;
      if (rx[n] != tx[n - delay]) ++errors;
    }
    return {compared > 0 ? errors / compared : 0.0, errors, compared};
  }
};

TEST(Errorrate, CountsTheReceivedSamplesThatDifferFromTheDelayedTransmitted) {
  unsigned seed = 5;
  auto bit = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 16) & 1);
  };
  for (int32_t w : {1, 3, 8}) {
    for (int32_t delay : {0, 2, 5, 11}) {
      Block b("errorrate", {num(delay)});
      b.startPorts({w, w});
      Streams ref;
      // The receiver sees the transmitted stream D samples late, with some
      // samples flipped (and a NaN, which differs from everything).
      std::vector<double> line(static_cast<size_t>(delay), 0.0);
      for (int step = 0; step < 30; ++step) {
        std::vector<double> u;
        for (int32_t i = 0; i < w; ++i) u.push_back(bit());
        for (int32_t i = 0; i < w; ++i) {
          line.push_back(u[static_cast<size_t>(i)]);
          double r = line[line.size() - 1 - static_cast<size_t>(delay)];
          if (bit() * bit() * bit() != 0) r = 1 - r;
          if (step == 7 && i == 0) r = NAN;
          u.push_back(r);
        }
        ref.tx.insert(ref.tx.end(), u.begin(), u.begin() + w);
        ref.rx.insert(ref.rx.end(), u.begin() + w, u.end());
        // Twice the outputs: a repeated call counts nothing twice.
        b.outputs(u);
        ASSERT_EQ(b.outputs(u), ref.counts(static_cast<size_t>(delay))) << w << " " << delay << " " << step;
        b.update(u);
      }
      EXPECT_GT(ref.counts(static_cast<size_t>(delay))[1], 0);
    }
  }
}

// The counts are 64-bit: the received count carries past 2^32 - 1.
TEST(Errorrate, CarriesItsCountsPastThirtyTwoBits) {
  Block b("errorrate", {num(0)});
  b.startPorts({2, 2});
  b.inst().iwork()[0] = -1;  // 2^32 - 1 samples received
  b.inst().iwork()[2] = 7;   // 7 errors
  b.update({1, 0, 1, 1});
  EXPECT_EQ(b.outputs({0, 0, 0, 0}), (std::vector<double>{8.0 / 4294967299.0, 8, 4294967299.0}));
}

TEST(Errorrate, RefusesADelayThatIsNoWholeNumberOfSamples) {
  const std::string why = "The receive delay must be a whole number of samples from 0 to 4194304.";
  for (axArray* d : {num(-1), num(1.5), num(NAN), num(4194305), row({1, 2}), str("1"), empty()}) {
    Block b("errorrate", {d});
    EXPECT_EQ(b.sizesError(), why);
  }
  Block b("errorrate", {});
  EXPECT_EQ(b.sizesError(), wrongCount(0, 1));
  Block ok("errorrate", {num(4194304)});
  EXPECT_EQ(ok.sizes()[NumRWork], 4194304);
}

}  // namespace
