// compare against the relations written out with the C++ operators, for two
// inputs and for one input against a constant, NaN included; and the checks
// of its parameters.
#include <math.h>

#include "harness.h"

using namespace harness;

namespace {

// The pairs cover less, equal and greater, -0 against 0 (equal), infinities, and NaN on each side,
// where every relation but != is false.
const std::vector<double> kLeft = {1, 2, 3, -0.0, NAN, INFINITY, -INFINITY, 2};
const std::vector<double> kRight = {2, 2, 2, 0.0, 1, INFINITY, 0, NAN};

bool relation(const std::string& r, double a, double b) {
  if (r == "<") return a < b;
  if (r == "<=") return a <= b;
  if (r == "==") return a == b;
  if (r == "!=") return a != b;
  if (r == ">=") return a >= b;
  // Any other string falls through to >, so only the six known relations may be passed.
  return a > b;
}

TEST(Compare, HoldsAsTheRelationBetweenTwoInputsOrOneAndAConstant) {
  for (const char* r : {"<", "<=", "==", "!=", ">=", ">"}) {
    // An empty constant gives two inputs, each of width 8. The input vector is all left values
    // followed by all right values.
    Block two("compare", {str(r), empty()});
    EXPECT_EQ(two.sizes()[NumInputPortsL1], 2);
    two.startPorts({8, 8});
    std::vector<double> u = kLeft;
    u.insert(u.end(), kRight.begin(), kRight.end());
    std::vector<double> y = two.outputs(u);
    ASSERT_EQ(y.size(), kLeft.size());
    for (size_t i = 0; i < kLeft.size(); ++i) EXPECT_EQ(y[i], relation(r, kLeft[i], kRight[i]) ? 1.0 : 0.0) << r << i;

    // A NaN constant makes every relation except != false, for each element.
    for (double c : {2.0, double(NAN)}) {
      Block one("compare", {str(r), num(c)});
      EXPECT_EQ(one.sizes()[NumInputPortsL1], 1);
      one.startPorts({8});
      y = one.outputs(kLeft);
      for (size_t i = 0; i < kLeft.size(); ++i) EXPECT_EQ(y[i], relation(r, kLeft[i], c) ? 1.0 : 0.0) << r << i;
    }
  }
}

TEST(Compare, RefusesAnUnknownRelationOrConstant) {
  const std::string relation = "The relation must be one of \"<\", \"<=\", \"==\", \"!=\", \">=\", \">\".";
  const std::string constant =
      "The constant must be empty ([]) to compare two inputs, or one real number to compare one input with.";
  struct Case {
    axArray* relation;
    axArray* constant;
    std::string why;
  } cases[] = {
      {str("=<"), empty(), relation}, {str("<<="), empty(), relation}, {str(""), empty(), relation},
      {num(1), empty(), relation},    {str("<"), row({1, 2}), constant}, {str("<"), str("a"), constant},
  };
  for (const Case& c : cases) {
    Block b("compare", {c.relation, c.constant});
    EXPECT_EQ(b.sizesError(), c.why);
  }
  // The constant may not turn empty between the sizes call and the start.
  Block b("compare", {str("<"), num(1)});
  // The sizes call sees a number and settles on one input. The constant is then set empty, so the
  // start must refuse it.
  b.sizes();
  b.setParam(1, empty());
  EXPECT_EQ(b.startError(2), "The constant must not change between empty and a number during the simulation.");
}

}  // namespace
