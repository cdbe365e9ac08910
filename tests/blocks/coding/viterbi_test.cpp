// viterbi on streams the real gentaps plug-in encodes: noise-free it returns
// the input D steps late, and on noisy symbols every decided bit equals that
// of a plain reference decoder written from the documented rules.
#include <math.h>

#include <random>

#include "harness.h"

using namespace harness;

namespace {

// A binary code given by its state-space matrices (row by row), from which
// both description forms are written.
struct TestCode {
  const char* name;
  int m, k, n;
  std::vector<int> A, B, C, D;  // m x m, m x k, n x m, n x k

  int parity(const std::vector<int>& M, int cols, int row, int bits) const {
    int sum = 0;
    for (int j = 0; j < cols; ++j) sum += M[static_cast<size_t>(row * cols + j)] * ((bits >> j) & 1);
    return sum & 1;
  }
  int next(int s, int d) const {
    int x = 0;
    for (int i = 0; i < m; ++i) x |= (parity(A, m, i, s) ^ parity(B, k, i, d)) << i;
    return x;
  }
  int word(int s, int d) const {
    int w = 0;
    for (int i = 0; i < n; ++i) w |= (parity(C, m, i, s) ^ parity(D, k, i, d)) << i;
    return w;
  }
  axArray* stateSpace() const {
    const int rows = m + n, cols = m + k + 1;
    axArray* a = axCreateDoubleMatrix(rows, cols, 0);
    double* p = axGetPr(a);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < m + k; ++j) {
        const bool top = i < m, left = j < m;
        const std::vector<int>& M = top ? (left ? A : B) : (left ? C : D);
        p[i + rows * j] = M[static_cast<size_t>((top ? i : i - m) * (left ? m : k) + (left ? j : j - m))];
      }
    p[0 + rows * (cols - 1)] = n;
    p[1 + rows * (cols - 1)] = k;
    p[2 + rows * (cols - 1)] = m;
    p[rows - 1 + rows * (cols - 1)] = -1;
    return a;
  }
  axArray* table() const {
    const int R = 1 << (m + k), rows = R + 2;
    axArray* a = axCreateDoubleMatrix(rows, 2, 0);
    double* p = axGetPr(a);
    p[1] = m;
    p[rows] = n;
    p[1 + rows] = k;
    for (int r = 0; r < R; ++r) {
      p[2 + r] = next(r & ((1 << m) - 1), r >> m);
      p[2 + r + rows] = word(r & ((1 << m) - 1), r >> m);
    }
    return a;
  }
};

// Shift register: x'0 = u, x'j = x(j-1); output i taps g_i (bit 0 the input).
TestCode feedForward(const char* name, int m, std::vector<int> g) {
  TestCode c{name, m, 1, static_cast<int>(g.size()), {}, {}, {}, {}};
  c.A.assign(static_cast<size_t>(m * m), 0);
  for (int j = 1; j < m; ++j) c.A[static_cast<size_t>(j * m + j - 1)] = 1;
  c.B.assign(static_cast<size_t>(m), 0);
  c.B[0] = 1;
  for (int gi : g) {
    c.D.push_back(gi & 1);
    for (int j = 0; j < m; ++j) c.C.push_back((gi >> (j + 1)) & 1);
  }
  return c;
}

// Octal generators written with the input as the highest tap, reversed so
// that bit 0 is the input.
int reversed(int g, int bits) {
  int r = 0;
  for (int i = 0; i < bits; ++i) r |= ((g >> i) & 1) << (bits - 1 - i);
  return r;
}

std::vector<TestCode> codes() {
  return {feedForward("(7,5)", 2, {reversed(07, 3), reversed(05, 3)}),
          feedForward("(171,133)", 6, {reversed(0171, 7), reversed(0133, 7)}),
          // Rate 2/3, x = the previous input word: y = (u0^x1, u1^x0, u0^u1^x0).
          {"rate 2/3", 2, 2, 3, {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 1, 0, 1, 0}, {1, 0, 0, 1, 1, 1}}};
}

// The code bits of a random input stream, from the gentaps plug-in.
struct Encoded {
  std::vector<int> words, bits;
};

Encoded encode(const TestCode& c, axArray* description, int steps, unsigned seed) {
  std::mt19937 rng(seed);
  Block enc("gentaps", {description});
  enc.start();
  Encoded e;
  for (int t = 0; t < steps; ++t) {
    const int d = static_cast<int>(rng() % (1u << c.k));
    std::vector<double> u;
    for (int i = 0; i < c.k; ++i) u.push_back((d >> i) & 1);
    u.push_back(1.0);
    const std::vector<double> y = enc.outputs(u);
    enc.update(u);
    e.words.push_back(d);
    for (double b : y) e.bits.push_back(static_cast<int>(b));
  }
  return e;
}

enum Mode { Hard, Soft, Quantized };
const char* const kModes[] = {"hard", "soft", "quantized"};
const int kBits = 3;  // quantizer bits in the tests

// Symbols for the code bits, with noise of standard deviation sigma: hard
// decisions flip bits, soft symbols are 2·bit − 1 plus noise, quantized ones
// that value mapped onto 0 … 2^b − 1.
std::vector<double> symbols(const std::vector<int>& bits, Mode mode, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  const int top = (1 << kBits) - 1;
  std::vector<double> s;
  for (int b : bits) {
    const double r = 2.0 * b - 1.0 + (sigma > 0 ? noise(rng) : 0.0);
    if (mode == Hard) s.push_back(r >= 0 ? 1 : 0);
    else if (mode == Soft) s.push_back(r);
    else s.push_back(fmin(top, fmax(0, floor((r + 1) / 2 * top + 0.5))));
  }
  return s;
}

// Decodes with the plug-in, L steps per call; the output bits in order. The
// output call is repeated on every third call, as a host may do, and with
// skip set left out on every seventh (its bits then read -1): the update
// decodes alone.
std::vector<int> runDecoder(axArray* description, Mode mode, int depth, int L, const TestCode& c,
                            const std::vector<double>& sym, bool skip = false) {
  Block dec("viterbi", {description, str(kModes[mode]), num(depth), num(kBits), num(L * c.n)});
  std::vector<double> s = dec.sizes();
  EXPECT_EQ(s[NumInputs], L * c.n);
  EXPECT_EQ(s[NumOutputs], L * c.k);
  dec.start();
  std::vector<int> out;
  const size_t W = static_cast<size_t>(L * c.n);
  for (size_t at = 0, call = 0; at < sym.size(); at += W, ++call) {
    const std::vector<double> u(sym.begin() + static_cast<ptrdiff_t>(at), sym.begin() + static_cast<ptrdiff_t>(at + W));
    std::vector<double> y(W / static_cast<size_t>(c.n) * static_cast<size_t>(c.k), -1.0);
    if (!skip || call % 7 != 6) y = dec.outputs(u);
    if (call % 3 == 0 && y[0] >= 0) {
      EXPECT_EQ(dec.outputs(u), y);
    }
    dec.update(u);
    for (double b : y) out.push_back(static_cast<int>(b));
  }
  return out;
}

// The documented decoder, without the block's tables, ring or caps: full
// survivor history, unreachable states flagged, a traceback per step.
std::vector<int> reference(const TestCode& c, Mode mode, int depth, const std::vector<double>& sym) {
  const int S = 1 << c.m, top = (1 << kBits) - 1;
  std::vector<double> pm(static_cast<size_t>(S), 0.0);
  std::vector<bool> reach(static_cast<size_t>(S), false);
  reach[0] = true;
  std::vector<std::vector<int>> from, input;  // per step and state
  std::vector<int> out;
  const size_t steps = sym.size() / static_cast<size_t>(c.n);
  for (size_t t = 0; t < steps; ++t) {
    std::vector<double> nm(static_cast<size_t>(S), 0.0);
    std::vector<bool> nreach(static_cast<size_t>(S), false);
    std::vector<int> f(static_cast<size_t>(S), -1), in(static_cast<size_t>(S), -1);
    for (int s = 0; s < S; ++s) {
      if (!reach[static_cast<size_t>(s)]) continue;
      for (int d = 0; d < (1 << c.k); ++d) {
        double bm = 0;
        for (int j = 0; j < c.n; ++j) {
          const double v = sym[t * static_cast<size_t>(c.n) + static_cast<size_t>(j)];
          const int bit = (c.word(s, d) >> j) & 1;
          if (mode == Hard) bm += (v >= 0.5) != (bit == 1);
          else if (mode == Quantized) bm += bit ? top - v : v;
          else bm += bit ? -v : v;
        }
        const double metric = pm[static_cast<size_t>(s)] + bm;
        const size_t to = static_cast<size_t>(c.next(s, d));
        if (!nreach[to] || metric < nm[to]) {
          nreach[to] = true;
          nm[to] = metric;
          f[to] = s;
          in[to] = d;
        }
      }
    }
    int best = -1;
    for (int s = 0; s < S; ++s)
      if (nreach[static_cast<size_t>(s)] && (best < 0 || nm[static_cast<size_t>(s)] < nm[static_cast<size_t>(best)])) best = s;
    const double offset = nm[static_cast<size_t>(best)];
    for (double& v : nm) v -= offset;
    pm = nm;
    reach = nreach;
    from.push_back(f);
    input.push_back(in);
    int word = 0;
    if (t >= static_cast<size_t>(depth)) {
      int state = best;
      for (int i = 0; i < depth; ++i) state = from[t - static_cast<size_t>(i)][static_cast<size_t>(state)];
      word = input[t - static_cast<size_t>(depth)][static_cast<size_t>(state)];
    }
    for (int i = 0; i < c.k; ++i) out.push_back((word >> i) & 1);
  }
  return out;
}

TEST(Viterbi, NoiseFreeStreamComesBackDelayedByTheDepth) {
  for (const TestCode& c : codes()) {
    for (bool stateSpace : {false, true}) {
      for (Mode mode : {Hard, Soft, Quantized}) {
        SCOPED_TRACE(std::string(c.name) + (stateSpace ? " state-space " : " table ") + kModes[mode]);
        const int L = mode == Soft ? 3 : 1, depth = 5 * (c.m + 1), steps = 3 * 67;
        const Encoded e = encode(c, stateSpace ? c.stateSpace() : c.table(), steps, 11);
        const std::vector<int> got =
            runDecoder(stateSpace ? c.stateSpace() : c.table(), mode, depth, L, c, symbols(e.bits, mode, 0, 0));
        ASSERT_EQ(got.size(), static_cast<size_t>(steps * c.k));
        for (int t = 0; t < steps; ++t)
          for (int i = 0; i < c.k; ++i)
            ASSERT_EQ(got[static_cast<size_t>(t * c.k + i)], t < depth ? 0 : (e.words[static_cast<size_t>(t - depth)] >> i) & 1)
                << "step " << t;
      }
    }
  }
}

TEST(Viterbi, NoisyDecisionsEqualTheReference) {
  struct Case {
    int code;
    Mode mode;
    double sigma;
    int depth, L;
  } cases[] = {
      {0, Hard, 0.6, 1, 1},        {0, Soft, 0.9, 7, 3},      {0, Quantized, 0.8, 9, 5},
      {1, Hard, 0.9, 35, 1},       {1, Soft, 1.0, 30, 7},     {1, Quantized, 1.0, 17, 3},
      {2, Hard, 0.6, 11, 5},       {2, Soft, 0.85, 4, 1},     {2, Quantized, 0.75, 13, 3},
  };
  const std::vector<TestCode> all = codes();
  for (const Case& k : cases) {
    const TestCode& c = all[static_cast<size_t>(k.code)];
    SCOPED_TRACE(std::string(c.name) + " " + kModes[k.mode] + " D=" + std::to_string(k.depth));
    const int steps = k.L * 101;
    const Encoded e = encode(c, c.table(), steps, 5u + static_cast<unsigned>(k.depth));
    const std::vector<double> sym = symbols(e.bits, k.mode, k.sigma, 97u * static_cast<unsigned>(k.L));
    const std::vector<int> want = reference(c, k.mode, k.depth, sym);
    std::vector<int> got = runDecoder(c.stateSpace(), k.mode, k.depth, k.L, c, sym, true);
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] < 0) got[i] = want[i];
    EXPECT_EQ(got, want);
    // The noise really cost bits: the decisions are not just the input.
    int wrong = 0;
    for (int t = k.depth; t < steps; ++t) wrong += want[static_cast<size_t>(t * c.k)] != (e.words[static_cast<size_t>(t - k.depth)] & 1);
    EXPECT_GT(wrong, 0);
  }
}

// NaN, infinities and levels out of range read as the documented symbols,
// and never stop the metrics from deciding later steps.
TEST(Viterbi, UnusualSymbolsReadAsDocumented) {
  const TestCode c = codes()[1];
  const double inf = INFINITY;
  struct Case {
    Mode mode;
    std::vector<double> odd, plain;
  } cases[] = {
      {Hard, {NAN, inf, -inf, 7}, {0, 1, 0, 1}},
      {Soft, {NAN, inf, -inf, 3e9}, {0, 1e6, -1e6, 1e6}},
      {Quantized, {NAN, -5, 99, 6.9}, {0, 0, 7, 6}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(kModes[k.mode]);
    const Encoded e = encode(c, c.table(), 120, 3);
    std::vector<double> odd = symbols(e.bits, k.mode, 0.7, 1), plain = odd;
    for (size_t i = 0; i < 16; ++i) {
      odd[20 + 13 * i] = k.odd[i % 4];
      plain[20 + 13 * i] = k.plain[i % 4];
    }
    EXPECT_EQ(runDecoder(c.table(), k.mode, 20, 2, c, odd), runDecoder(c.table(), k.mode, 20, 2, c, plain));
  }
}

TEST(Viterbi, ParametersAreChecked) {
  const TestCode c = codes()[0];
  struct Case {
    std::vector<axArray*> params;
    std::string message;
  } cases[] = {
      {{mat(5, 2, {0, 2, 1, 1, 0, 0, 0, 0, 0, 0}), str("hard"), num(5), num(3), num(2)},
       "The code description table must have 2^(m+k) rows after its first two; it has 3 (m = 1, k = 1)."},
      {{mat(4, 2, {0, 2, 1, 0, 0, 1, 1, 2}), str("hard"), num(5), num(3), num(2)},
       "The decoder needs a code with at least 1 input bit per step (k = 0)."},
      {{c.table(), str("hardish"), num(5), num(3), num(2)}, "The decision mode must be 'hard', 'soft' or 'quantized'."},
      {{c.table(), num(0), num(5), num(3), num(2)}, "The decision mode must be 'hard', 'soft' or 'quantized'."},
      {{c.table(), str("soft"), num(0.9), num(3), num(2)}, "The traceback depth must be at least 1 step (it is 0.9)."},
      {{c.table(), str("soft"), empty(), num(3), num(2)}, "The traceback depth must be at least 1 step (it is nan)."},
      {{c.table(), str("quantized"), num(5), num(0), num(2)}, "The quantizer bits b must be from 1 to 16 (it is 0)."},
      {{c.table(), str("quantized"), num(5), num(17), num(2)}, "The quantizer bits b must be from 1 to 16 (it is 17)."},
      {{c.table(), str("hard"), num(5), num(3), num(3)},
       "The input width must be a positive multiple of the 2 code symbols of one step (it is 3)."},
      {{c.table(), str("hard"), num(5), num(3), num(0)},
       "The input width must be a positive multiple of the 2 code symbols of one step (it is 0)."},
      {{c.table(), str("hard"), num(1e9), num(3), num(2)},
       "The decoder would need 5000000055 work entries, more than its 16777216: use a smaller traceback depth, "
       "input width or code."},
  };
  for (Case& k : cases) {
    Block b("viterbi", {k.params[0], k.params[1], k.params[2], k.params[3], k.params[4]});
    EXPECT_EQ(b.sizesError(), k.message);
  }
  Block few("viterbi", {c.table()});
  EXPECT_EQ(few.sizesError(), wrongCount(1, 5));
}

}  // namespace
