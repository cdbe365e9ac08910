// logic against truth tables counted out per operator, over every
// combination of three inputs (nonzero values and NaN as true); and the
// checks of its parameters.
#include <math.h>

#include "harness.h"

using namespace harness;

namespace {

// The truth of `op` over the inputs, from the number that are true.
bool truth(const std::string& op, const std::vector<bool>& in) {
  size_t ones = 0;
  for (bool b : in) ones += b;
  if (op == "and") return ones == in.size();
  if (op == "or") return ones > 0;
  if (op == "xor") return ones % 2 == 1;
  if (op == "nand") return ones < in.size();
  return ones == 0;  // nor, not
}

TEST(Logic, FollowsTheTruthTableOfEachOperator) {
  // Element i of input p is true where bit p of i is set; the true values
  // are written as 1, -2.5 and NaN.
  const double trueAs[] = {1, -2.5, NAN};
  for (const char* op : {"and", "or", "xor", "nand", "nor"}) {
    for (int32_t ports : {2, 3}) {
      const int32_t w = 1 << ports;
      Block b("logic", {str(op), num(ports)});
      EXPECT_EQ(b.sizes()[NumInputPortsL1], ports);
      b.startPorts(std::vector<int32_t>(static_cast<size_t>(ports), w));
      std::vector<double> u;
      for (int32_t p = 0; p < ports; ++p)
        for (int32_t i = 0; i < w; ++i) u.push_back((i >> p) & 1 ? trueAs[p] : 0.0);
      const std::vector<double> y = b.outputs(u);
      for (int32_t i = 0; i < w; ++i) {
        std::vector<bool> in;
        for (int32_t p = 0; p < ports; ++p) in.push_back(((i >> p) & 1) != 0);
        EXPECT_EQ(y[static_cast<size_t>(i)], truth(op, in) ? 1.0 : 0.0) << op << " " << ports << " " << i;
      }
    }
  }
  Block n("logic", {str("not"), num(1)});
  n.startPorts({4});
  EXPECT_EQ(n.outputs({0, 1, -0.0, NAN}), (std::vector<double>{1, 0, 1, 0}));
}

TEST(Logic, RefusesAnUnknownOperatorOrNumberOfInputs) {
  const std::string op = "The operator must be one of \"and\", \"or\", \"xor\", \"not\", \"nand\", \"nor\".";
  const std::string inputs = "The number of inputs must be a whole number from 2 to 1024.";
  const std::string notOne = "\"not\" takes 1 input: the number of inputs must be 1.";
  struct Case {
    axArray* op;
    axArray* inputs;
    std::string why;
  } cases[] = {
      {str("AND"), num(2), op},      {str("nandx"), num(2), op},  {str(""), num(2), op},
      {num(1), num(2), op},          {str("and"), num(1), inputs}, {str("or"), num(2.5), inputs},
      {str("xor"), num(1025), inputs}, {str("nor"), row({2, 3}), inputs}, {str("and"), num(NAN), inputs},
      {str("not"), num(2), notOne},  {str("not"), empty(), notOne},
  };
  for (const Case& c : cases) {
    Block b("logic", {c.op, c.inputs});
    EXPECT_EQ(b.sizesError(), c.why);
  }
  Block b("logic", {str("and"), num(2)});
  b.sizes();
  b.setParam(1, num(3));
  EXPECT_EQ(b.startError(2), "The number of inputs must not change during the simulation.");
}

}  // namespace
