// The convolutional code description read by gentaps (the encoder) and
// viterbi (the decoder). One matrix parameter P gives the code either as a
// table (next state and output word per state and input word) or, when its
// last element is negative, as binary state-space matrices
// [A B | sizes; C D | marker]. readCode checks that the encoder can run the
// description without addressing elements that do not exist; each block adds
// the checks of its own use.
#ifndef KIVREL_CODING_CODEDESC_H
#define KIVREL_CODING_CODEDESC_H

#include "kivrel.h"

enum Form { TableForm, StateSpaceForm };

// The code as read from the parameter.
struct Code {
  Form form;
  const double* p;
  int32_t rows;  // M
  int32_t cols;  // N
  // Table form.
  int32_t m, n, k, tableRows;
  // State-space form.
  int32_t ns, no;
};

inline double element(const Code& c, int32_t i, int32_t j) { return c.p[i + c.rows * j]; }

// Bit j of v, taken by repeated halving toward zero (the remainder keeps the
// sign of v).
inline int32_t bitOf(int32_t v, int32_t j) {
  for (int32_t b = 0; b < j; ++b) v /= 2;
  return v % 2;
}

// Reads the code description and rejects one the encoder cannot run: the
// block would otherwise address elements that do not exist.
inline Code readCode(BlockContext* S) {
  if (S->SFcnParamsCount < 1) blockError("The code description matrix is missing.");
  const axArray* a = blockParam(S, 0);
  Code c{};
  c.rows = axGetM(a);
  c.cols = axGetN(a);
  c.p = axGetPr(a);
  if (c.rows < 1 || c.cols < 1) blockError("The code description matrix is empty.");
  c.form = element(c, c.rows - 1, c.cols - 1) < 0.0 ? StateSpaceForm : TableForm;

  if (c.form == TableForm) {
    if (c.rows < 2 || c.cols < 2)
      blockError("The code description table needs at least 2 rows and 2 columns.");
    c.m = truncInt(element(c, 1, 0));
    c.n = truncInt(element(c, 0, 1));
    c.k = truncInt(element(c, 1, 1));
    if (c.m < 1 || c.m > 24)
      blockError("The code description table needs from 1 to 24 memory bits (m = %d).", c.m);
    if (c.k < 0 || c.k > 24)
      blockError("The code description table needs from 0 to 24 input bits (k = %d).", c.k);
    if (c.n < 1 || c.n > 32)
      blockError("The code description table needs from 1 to 32 output bits (n = %d).", c.n);
    c.tableRows = c.rows - 2;
    if (c.m + c.k > 24 || c.tableRows != (1 << (c.m + c.k)))
      blockError("The code description table must have 2^(m+k) rows after its first two; "
                 "it has %d (m = %d, k = %d).", c.tableRows, c.m, c.k);
    const int32_t states = 1 << c.m;
    for (int32_t r = 0; r < c.tableRows; ++r) {
      double next = element(c, 2 + r, 0);
      int32_t s = truncInt(next);
      if (s < 0 || s >= states)
        blockError("The next state in table row %d is outside the states 0 to %d.", r, states - 1);
    }
    return c;
  }

  if (c.rows < 4) blockError("The state-space code description needs at least 4 rows.");
  c.no = truncInt(element(c, 0, c.cols - 1));
  c.k = truncInt(element(c, 1, c.cols - 1));
  c.ns = truncInt(element(c, 2, c.cols - 1));
  if (c.ns < 1 || c.no < 1 || c.k < 0)
    blockError("The state-space code description needs at least one state and one output "
               "(states %d, outputs %d, input bits %d).", c.ns, c.no, c.k);
  const int64_t rows = static_cast<int64_t>(c.ns) + c.no;
  const int64_t cols = static_cast<int64_t>(c.ns) + c.k + 1;
  if (rows != c.rows || cols != c.cols)
    blockError("The state-space code description must be (states + outputs) x (states + input bits + 1) "
               "= %lld x %lld; it is %d x %d.",
               static_cast<long long>(rows), static_cast<long long>(cols), c.rows, c.cols);
  return c;
}

#endif
