// gain against a plain matrix product written from K as it reads (row by
// row): scalar, elementwise and matrix forms, their widths, and edits of K
// during a run.
#include "harness.h"

using namespace harness;

namespace {

typedef std::vector<double> Vec;

// y_i = sum over j of K(i, j)·u_j, with K given row by row; a vector K is
// its diagonal, a single K scales every element.
Vec product(int rows, int cols, const Vec& k, const Vec& u) {
  Vec y(rows, 0.0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) y[i] += k[i * cols + j] * u[j];
  return y;
}

TEST(Gain, FormsAgreeWithMatrixProduct) {
  const Vec u = {1.5, -2, 4};
  struct Case {
    axArray* k;
    int inputs, outputs;  // -1: settled by the host
    Vec want;
  } cases[] = {
      {num(-3), -1, -1, product(3, 3, {-3, 0, 0, 0, -3, 0, 0, 0, -3}, u)},
      {row({2, 0.5, -1}), 3, 3, product(3, 3, {2, 0, 0, 0, 0.5, 0, 0, 0, -1}, u)},
      {col({2, 0.5, -1}), 3, 3, product(3, 3, {2, 0, 0, 0, 0.5, 0, 0, 0, -1}, u)},
      {mat(2, 3, {1, 2, 3, -4, 0.25, 7}), 3, 2, product(2, 3, {1, 2, 3, -4, 0.25, 7}, u)},
  };
  for (Case& c : cases) {
    Block b("gain", {c.k});
    Vec s = b.sizes();
    EXPECT_EQ(s[NumInputs], c.inputs);
    EXPECT_EQ(s[NumOutputs], c.outputs);
    EXPECT_EQ(s[DirFeedthrough], 1);
    b.start(3);
    EXPECT_EQ(b.outputs(u), c.want);
  }
  // A matrix of more rows than columns widens its input.
  Block wide("gain", {mat(3, 2, {1, 0, 0, 1, 1, 1})});
  wide.start();
  EXPECT_EQ(wide.outputs({2, 5}), (Vec{2, 5, 7}));
}

TEST(Gain, EditsDuringTheRunKeepTheSettledShape) {
  Block scalar("gain", {num(2)});
  scalar.start(2);
  scalar.setParam(0, num(-1));
  EXPECT_EQ(scalar.outputs({3, 4}), (Vec{-3, -4}));
  scalar.setParam(0, row({1, 10}));  // one per element of the settled width fits
  EXPECT_EQ(scalar.outputs({3, 4}), (Vec{3, 40}));

  const std::string changed = "The gain K no longer fits the widths set at the start: keep one element, or its shape.";
  Block vec("gain", {row({1, 2})});
  vec.start();
  vec.setParam(0, row({1, 2, 3}));
  EXPECT_EQ(vec.outputsError({1, 1}), changed);
  Block matrix("gain", {mat(2, 3, {1, 2, 3, 4, 5, 6})});
  matrix.start();
  matrix.setParam(0, mat(3, 2, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(matrix.outputsError({1, 1, 1}), changed);
  matrix.setParam(0, num(2));  // a single K needs as many outputs as inputs
  EXPECT_EQ(matrix.outputsError({1, 1, 1}), changed);
}

TEST(Gain, ParameterMessages) {
  EXPECT_EQ(Block("gain").sizesError(), wrongCount(0, 1));
  EXPECT_EQ(Block("gain", {empty()}).sizesError(), "The gain K must not be empty.");
  EXPECT_EQ(Block("gain", {empty(0, 3)}).sizesError(), "The gain K must not be empty.");
}

}  // namespace
