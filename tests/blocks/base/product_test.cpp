// product against a reference that multiplies by every '*' input and
// divides by every '/' input, IEEE division by zero, and the checks of its
// operators.
#include <math.h>
#include <string.h>

#include "harness.h"

using namespace harness;

namespace {

TEST(Product, MultipliesAndDividesEveryInput) {
  const int32_t w = 4;
  for (const char* ops : {"**", "*/", "/**", "*/*/"}) {
    const int32_t ports = static_cast<int32_t>(strlen(ops));
    Block b("product", {str(ops)});
    EXPECT_EQ(b.sizes()[NumInputPortsL1], ports);
    b.startPorts(std::vector<int32_t>(static_cast<size_t>(ports), w));
    for (unsigned k = 0; k < 20; ++k) {
      std::vector<double> u = seededValues(static_cast<size_t>(ports * w), k);
      for (double& v : u) v = v == 0.0 ? 0.5 : v;  // division by zero: below
      const std::vector<double> y = b.outputs(u);
      ASSERT_EQ(y.size(), static_cast<size_t>(w));
      for (int32_t i = 0; i < w; ++i) {
        double want = 1.0;
        for (int32_t p = 0; p < ports; ++p) {
          const double v = u[static_cast<size_t>(p * w + i)];
          want = ops[p] == '*' ? want * v : want / v;
        }
        ASSERT_EQ(y[static_cast<size_t>(i)], want) << ops << " element " << i;
      }
    }
  }
}

// x / 0 is an infinity signed by x and the zero, 0 / 0 NaN; one operator
// folds the elements of its one input.
TEST(Product, DividesByZeroAsIeeeAndFoldsOneInput) {
  Block b("product", {str("*/")});
  b.startPorts({5, 5});
  const std::vector<double> y = b.outputs({3, -3, 3, 0, INFINITY, 0, 0, -0.0, 0, 0});
  EXPECT_EQ(y[0], INFINITY);
  EXPECT_EQ(y[1], -INFINITY);
  EXPECT_EQ(y[2], -INFINITY);
  EXPECT_TRUE(isnan(y[3]));
  EXPECT_EQ(y[4], INFINITY);
  Block over("product", {str("/")});
  over.startPorts({3});
  EXPECT_EQ(over.outputs({2, 4, 0.5}), std::vector<double>{0.25});
}

TEST(Product, RefusesOperatorsOtherThanTimesAndOver) {
  const std::string bad =
      "Operators must be a text of '*' and '/', one per input, such as \"*/\" (at most 1024 of them).";
  for (axArray* ops : {str(""), str("*+"), str("x"), num(2), empty()}) {
    Block b("product", {ops});
    EXPECT_EQ(b.sizesError(), bad);
  }
  Block b("product", {});
  EXPECT_EQ(b.sizesError(), wrongCount(0, 1));
}

}  // namespace
