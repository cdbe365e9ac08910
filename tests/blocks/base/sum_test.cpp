// sum against a reference that adds every input times its sign (+1 or -1),
// and the checks of its signs.
#include <math.h>
#include <string.h>

#include "harness.h"

using namespace harness;

namespace {

TEST(Sum, AddsEveryInputWithItsSign) {
  const int32_t w = 3;
  for (const char* signs : {"+-", "++-", "-+-+"}) {
    const int32_t ports = static_cast<int32_t>(strlen(signs));
    Block b("sum", {str(signs)});
    EXPECT_EQ(b.sizes()[NumInputPortsL1], ports);
    b.startPorts(std::vector<int32_t>(static_cast<size_t>(ports), w));
    for (unsigned k = 0; k < 20; ++k) {
      const std::vector<double> u = seededValues(static_cast<size_t>(ports * w), k);
      const std::vector<double> y = b.outputs(u);
      ASSERT_EQ(y.size(), static_cast<size_t>(w));
      for (int32_t i = 0; i < w; ++i) {
        double want = 0.0;
        for (int32_t p = 0; p < ports; ++p) want += (signs[p] == '+' ? 1.0 : -1.0) * u[static_cast<size_t>(p * w + i)];
        ASSERT_EQ(y[static_cast<size_t>(i)], want) << signs << " element " << i;
      }
    }
  }
}

// One sign: one input, whose elements are summed (nothing sums to 0);
// infinities and NaN go through as IEEE arithmetic makes them.
TEST(Sum, OneSignSumsTheElementsAndInfinitiesGoThrough) {
  Block minus("sum", {str("-")});
  minus.startPorts({4});
  EXPECT_EQ(minus.outputs({1, 2, 3, 4.5}), std::vector<double>{-10.5});
  Block none("sum", {str("+")});
  none.startPorts({0});
  EXPECT_EQ(none.outputs({}), std::vector<double>{0.0});
  Block two("sum", {str("+-")});
  two.startPorts({3, 3});
  const std::vector<double> y = two.outputs({INFINITY, INFINITY, NAN, 1, INFINITY, 0});
  EXPECT_EQ(y[0], INFINITY);
  EXPECT_TRUE(isnan(y[1]));
  EXPECT_TRUE(isnan(y[2]));
}

TEST(Sum, RefusesSignsOtherThanPlusAndMinus) {
  const std::string bad =
      "Signs must be a text of '+' and '-', one per input, such as \"+-\" (at most 1024 of them).";
  const std::string tooMany(1025, '+');
  for (axArray* signs : {str(""), str("+*"), str("+ -"), num(1), row({43, 45}), str(tooMany.c_str())}) {
    Block b("sum", {signs});
    EXPECT_EQ(b.sizesError(), bad);
  }
  Block b("sum", {str("+-"), num(1)});
  EXPECT_EQ(b.sizesError(), wrongCount(2, 1));
  // Signs replaced between the sizes call and the start must keep their number.
  Block changed("sum", {str("+-")});
  changed.sizes();
  changed.setParam(0, str("+"));
  EXPECT_EQ(changed.startError(4), bad);
}

}  // namespace
