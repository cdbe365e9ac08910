// viterbi: decoder for the convolutional codes gentaps encodes, described by
// the same matrix. Every step takes the n code symbols of one encoder step
// (the input holds L steps, W = L·n symbols), extends the 2^m path metrics
// by add-compare-select over every table row, and traces back D steps from
// the best state: the output is the k input bits the encoder took D steps
// earlier (0 for the first D steps). Path metrics and survivors carry from
// call to call (continuous decoding).
//
// Metrics are costs (smaller is better). Hard decisions count differing
// bits; quantized decisions add the distance of the symbol level from the
// level of the code bit; soft decisions add −r for a code bit 1 and +r for a
// 0 (bit 1 sent as +1, bit 0 as −1). Equal metrics go to the branch from the
// lower predecessor state, then the lower input word; the traceback starts
// from the lowest state of the best metric.
//
// The output call computes the step into scratch metrics and survivor
// columns the committed ones do not use, so it can be repeated; the update
// commits it.
#include <math.h>
#include <string.h>

#include "codedesc.h"

namespace {

enum { CodeParam = 0, ModeParam = 1, DepthParam = 2, BitsParam = 3, WidthParam = 4, kParamCount = 5 };
enum Mode { Hard = 0, Soft = 1, Quantized = 2 };

// The decoder keeps (D + L)·2^m survivors and 2^(m+k) table rows; these
// bound the states and the work it may ask the host for.
const int32_t kMaxMemoryBits = 16;
const int32_t kMaxBranchBits = 24;
const int64_t kWorkBudget = int64_t{1} << 24;

// Metrics are held at the cap: a state above it counts as unreachable, and
// no sum overflows however long the run (an integer step adds at most
// 32·65535, a soft step at most 32·2·10^6).
const int32_t kIntCap = int32_t{1} << 30;
const double kSoftCap = 1e30;
const double kSoftLimit = 1e6;  // soft symbols are clipped to ±kSoftLimit

// Branch metrics come from tables of 8 code bits each.
const int32_t kChunkBits = 8;

// IWork: the header, then the trellis as the branches into each state (for
// state t, entries start[t] … start[t+1]−1 of the rows and their output
// words), the survivors ((D + L) columns of 2^m rows), the state the last
// traceback passed in each column, and in the integer modes the metrics.
// Soft metrics live in RWork.
enum { HMode, HLevels, HMemory, HInputs, HOutputs, HDepth, HSteps, HPos, HSeen, HPending, HPairs, HChain, HChainNext, kHeader };

struct Geometry {
  int32_t mode, levels;  // levels = 2^b (quantized)
  int32_t m, k, n;       // memory, input and output bits of a step
  int32_t depth, steps;  // D and L
};

int32_t states(const Geometry& g) { return int32_t{1} << g.m; }
int32_t branches(const Geometry& g) { return int32_t{1} << (g.m + g.k); }
int64_t ring(const Geometry& g) { return int64_t{g.depth} + g.steps; }

// Entries of the branch-metric tables: one table of 2^w per chunk of w ≤ 8 bits.
int32_t tableEntries(int32_t n) {
  int32_t total = 0;
  for (int32_t j = 0; j < n; j += kChunkBits) total += int32_t{1} << (n - j < kChunkBits ? n - j : kChunkBits);
  return total;
}

// Current metrics, two scratch sets and the branch-metric tables.
int64_t metricEntries(const Geometry& g) { return 3 * int64_t{states(g)} + tableEntries(g.n); }

int64_t rowsAt(const Geometry& g) { return kHeader + int64_t{states(g)} + 1; }
int64_t wordsAt(const Geometry& g) { return rowsAt(g) + branches(g); }
int64_t survivorsAt(const Geometry& g) { return wordsAt(g) + branches(g); }
int64_t pathAt(const Geometry& g) { return survivorsAt(g) + ring(g) * states(g); }
int64_t intMetricsAt(const Geometry& g) { return pathAt(g) + ring(g); }
int64_t iworkCount(const Geometry& g) { return intMetricsAt(g) + (g.mode == Soft ? 0 : metricEntries(g)); }
int64_t rworkCount(const Geometry& g) { return g.mode == Soft ? metricEntries(g) : 0; }

// The first element of a numeric parameter, truncated; NaN (and no element)
// reads as INT32_MIN, which every range check refuses.
int32_t intParam(BlockContext* S, int k, double* raw) {
  const axArray* a = blockParam(S, k);
  *raw = axGetNumberOfElements(a) > 0 && axIsNumeric(a) ? axGetPr(a)[0] : NAN;
  return truncInt(*raw);
}

int32_t readMode(BlockContext* S) {
  const axArray* a = blockParam(S, ModeParam);
  char text[12];
  if (axGetString(a, text, sizeof text) == 0 && axGetNumberOfElements(a) == static_cast<int>(strlen(text))) {
    if (strcmp(text, "hard") == 0) return Hard;
    if (strcmp(text, "soft") == 0) return Soft;
    if (strcmp(text, "quantized") == 0) return Quantized;
  }
  blockError("The decision mode must be 'hard', 'soft' or 'quantized'.");
}

// Reads and checks all parameters, as the sizes call and the start do.
Geometry readGeometry(BlockContext* S, Code* code) {
  checkParamCount(S, kParamCount);
  const Code c = readCode(S);
  Geometry g{};
  g.m = c.form == TableForm ? c.m : c.ns;
  g.k = c.k;
  g.n = c.form == TableForm ? c.n : c.no;
  if (g.k < 1) blockError("The decoder needs a code with at least 1 input bit per step (k = %d).", g.k);
  if (g.m > kMaxMemoryBits || g.m + g.k > kMaxBranchBits)
    blockError("The decoder takes codes of at most %d memory bits and %d memory and input bits together "
               "(memory bits %d, input bits %d).", kMaxMemoryBits, kMaxBranchBits, g.m, g.k);
  if (g.n > 32) blockError("The decoder takes codes of at most 32 output bits (n = %d).", g.n);
  g.mode = readMode(S);
  double raw;
  g.depth = intParam(S, DepthParam, &raw);
  if (g.depth < 1) blockError("The traceback depth must be at least 1 step (it is %g).", raw);
  const int32_t b = intParam(S, BitsParam, &raw);
  if (b < 1 || b > 16) blockError("The quantizer bits b must be from 1 to 16 (it is %g).", raw);
  g.levels = int32_t{1} << b;
  const int32_t w = intParam(S, WidthParam, &raw);
  if (w < 1 || w % g.n != 0)
    blockError("The input width must be a positive multiple of the %d code symbols of one step (it is %g).", g.n,
               raw);
  g.steps = w / g.n;
  // Below 2^31 · 2^16 + 2^25 work entries: far inside 64 bits.
  int64_t need = iworkCount(g) > rworkCount(g) ? iworkCount(g) : rworkCount(g);
  if (int64_t{g.k} * g.steps > need) need = int64_t{g.k} * g.steps;
  if (need > kWorkBudget)
    blockError("The decoder would need %lld work entries, more than its %lld: use a smaller traceback depth, "
               "input width or code.", static_cast<long long>(need), static_cast<long long>(kWorkBudget));
  if (code != nullptr) *code = c;
  return g;
}

// The header as the start wrote it, or false when it does not describe the
// vectors the block was given (no start yet): the call then does nothing.
bool runningGeometry(const BlockContext* S, Geometry* out) {
  const int32_t* h = S->IWork;
  const int32_t* sv = S->SizesVector;
  if (sv[NumIWork] < kHeader) return false;
  Geometry g{h[HMode], h[HLevels], h[HMemory], h[HInputs], h[HOutputs], h[HDepth], h[HSteps]};
  if (g.mode < Hard || g.mode > Quantized || g.m < 0 || g.m > kMaxMemoryBits || g.k < 1 ||
      g.m + g.k > kMaxBranchBits || g.n < 1 || g.n > 32 || g.depth < 1 || g.steps < 1 || g.levels < 2 ||
      g.levels > (1 << 16))
    return false;
  if (int64_t{g.n} * g.steps != sv[NumInputs] || int64_t{g.k} * g.steps != sv[NumOutputs] ||
      iworkCount(g) != sv[NumIWork] || rworkCount(g) != sv[NumRWork])
    return false;
  if (h[HPos] < 0 || h[HPos] >= ring(g)) return false;
  *out = g;
  return true;
}

// The parity of the state-space sum for one row, formed as gentaps forms it:
// the matrix part M·x wrapping in 32 bits, then each input bit's N·u with a
// sum outside the int range read as INT32_MIN.
int32_t stateSpaceBit(const Code& c, int32_t row, int32_t x, int32_t d) {
  int32_t sum = 0;
  for (int32_t j = 0; j < c.ns; ++j)
    sum = wrapAdd(sum, wrapMul(truncInt(element(c, row, j)), (x >> j) & 1));
  for (int32_t j = 0; j < c.k; ++j) {
    const int64_t v = int64_t{truncInt(element(c, row, c.ns + j))} * ((d >> j) & 1) + sum;
    sum = v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : INT32_MIN;
  }
  return sum % 2 != 0;
}

// Table row r = s + 2^m·d: the next state and the packed output word (bit j
// is code symbol j) of state s and input word d. A bit is 1 when gentaps's
// output is odd.
void trellisRow(const Code& c, const Geometry& g, int32_t r, int32_t* next, int32_t* word) {
  uint32_t packed = 0;
  if (c.form == TableForm) {
    *next = truncInt(element(c, 2 + r, 0));
    const int32_t w = truncInt(element(c, 2 + r, 1));
    for (int32_t j = 0; j < g.n; ++j) packed |= static_cast<uint32_t>(bitOf(w, j) != 0) << j;
  } else {
    const int32_t x = r & (states(g) - 1), d = r >> g.m;
    *next = 0;
    for (int32_t i = 0; i < c.ns; ++i) *next |= stateSpaceBit(c, i, x, d) << i;
    for (int32_t j = 0; j < g.n; ++j) packed |= static_cast<uint32_t>(stateSpaceBit(c, c.ns + j, x, d)) << j;
  }
  *word = static_cast<int32_t>(packed);
}

// The branches into each state, in the order of the tie rule: predecessor
// state, then input word. The survivor area, still unused, holds the cursors.
void buildTrellis(BlockContext* S, const Code& c, const Geometry& g) {
  int32_t* iw = S->IWork;
  int32_t* start = iw + kHeader;
  int32_t* rows = iw + rowsAt(g);
  int32_t* words = iw + wordsAt(g);
  int32_t* cursor = iw + survivorsAt(g);
  const int32_t N = states(g), inputs = 1 << g.k;
  int32_t next, word;
  for (int32_t t = 0; t <= N; ++t) start[t] = 0;
  for (int32_t r = 0; r < branches(g); ++r) {
    trellisRow(c, g, r, &next, &word);
    ++start[next + 1];
  }
  for (int32_t t = 0; t < N; ++t) {
    start[t + 1] += start[t];
    cursor[t] = start[t];
  }
  for (int32_t s = 0; s < N; ++s)
    for (int32_t d = 0; d < inputs; ++d) {
      const int32_t r = s + (d << g.m);
      trellisRow(c, g, r, &next, &word);
      rows[cursor[next]] = r;
      words[cursor[next]++] = word;
    }
  // Whether every state has exactly two branches into it (the common rate
  // 1/n codes), for the unrolled add-compare-select.
  iw[HPairs] = 1;
  for (int32_t t = 0; t < N; ++t) {
    if (start[t + 1] - start[t] != 2) iw[HPairs] = 0;
    cursor[t] = 0;
  }
}

// The cost of each symbol against a code bit 0 and 1.
void symbolCosts(const double* u, const Geometry& g, int32_t* c0, int32_t* c1) {
  for (int32_t j = 0; j < g.n; ++j) {
    if (g.mode == Hard) {
      c1[j] = u[j] >= 0.5 ? 0 : 1;  // NaN reads as 0
      c0[j] = 1 - c1[j];
    } else {
      int32_t q = truncInt(u[j]);
      if (q < 0) q = 0;  // also NaN
      if (q > g.levels - 1) q = g.levels - 1;
      c0[j] = q;
      c1[j] = g.levels - 1 - q;
    }
  }
}

void symbolCosts(const double* u, const Geometry& g, double* c0, double* c1) {
  for (int32_t j = 0; j < g.n; ++j) {
    double r = u[j];
    if (!(r >= -kSoftLimit)) r = r != r ? 0.0 : -kSoftLimit;  // NaN counts as no information
    if (r > kSoftLimit) r = kSoftLimit;
    c0[j] = r;
    c1[j] = -r;
  }
}

// Branch-metric tables: entry v of chunk i is the cost of code bits
// 8i … 8i+w−1 being the bits of v, added from the lowest bit.
template <typename T>
void buildTables(const T* c0, const T* c1, int32_t n, T* table) {
  for (int32_t j = 0; j < n; j += kChunkBits) {
    const int32_t w = n - j < kChunkBits ? n - j : kChunkBits;
    for (int32_t v = 0; v < (1 << w); ++v) {
      T sum = 0;
      for (int32_t b = 0; b < w; ++b) sum += ((v >> b) & 1) ? c1[j + b] : c0[j + b];
      table[v] = sum;
    }
    table += int32_t{1} << w;
  }
}

template <typename T>
T wordMetric(const T* table, uint32_t word, int32_t n) {
  T sum = table[word & 0xFF];
  for (int32_t j = kChunkBits; j < n; j += kChunkBits) {
    table += 1 << kChunkBits;
    sum += table[(word >> j) & 0xFF];
  }
  return sum;
}

// a when the condition holds, else b, without a branch (the condition is as
// likely either way on noisy symbols).
int32_t pick(bool condition, int32_t a, int32_t b) { return b ^ ((a ^ b) & -static_cast<int32_t>(condition)); }

// One add-compare-select: every state takes the best branch into it, a
// later branch (in the order of the tie rule) only with a strictly smaller
// metric. Returns the lowest state of the best new metric.
template <typename T, bool OneChunk, bool Pairs>
int32_t addCompareSelect(const T* pm, T* nm, int32_t* surv, const int32_t* iw, const T* table, const Geometry& g,
                         T cap) {
  const int32_t N = states(g), mask = N - 1;
  const int32_t* start = iw + kHeader;
  const int32_t* rows = iw + rowsAt(g);
  const int32_t* words = iw + wordsAt(g);
  int32_t best = 0;
  T bestMetric = cap;
  for (int32_t t = 0; t < N; ++t) {
    T m = cap;
    int32_t row = 0;
    if (Pairs) {
      const int32_t r0 = rows[2 * t], r1 = rows[2 * t + 1];
      T c0 = pm[r0 & mask] + table[words[2 * t]];
      T c1 = pm[r1 & mask] + table[words[2 * t + 1]];
      c0 = c0 < cap ? c0 : cap;
      c1 = c1 < cap ? c1 : cap;
      m = c1 < c0 ? c1 : c0;
      row = pick(c1 < c0, r1, r0);
    }
    for (int32_t i = Pairs ? 0 : start[t]; i < (Pairs ? 0 : start[t + 1]); ++i) {
      const int32_t r = rows[i];
      const uint32_t w = static_cast<uint32_t>(words[i]);
      T c = pm[r & mask] + (OneChunk ? table[w] : wordMetric(table, w, g.n));
      c = c < cap ? c : cap;
      row = pick(c < m, r, row);
      m = c < m ? c : m;
    }
    nm[t] = m;
    surv[t] = row;
    if (m < bestMetric) {
      bestMetric = m;
      best = t;
    }
  }
  return best;
}

// Decodes the L steps of u from the committed metrics into the scratch sets
// and survivor columns; writes the decoded bits to y unless y is null.
template <typename T>
void decode(BlockContext* S, const Geometry& g, T* metrics, const double* u, double* y, T cap) {
  int32_t* iw = S->IWork;
  int32_t* surv = iw + survivorsAt(g);
  const int32_t N = states(g), R = static_cast<int32_t>(ring(g)), mask = N - 1;
  T* cur = metrics;
  T* scratch[2] = {metrics + N, metrics + 2 * N};
  T* table = metrics + 3 * N;
  // path[c]: the state the last traceback passed in column c. Its entries
  // from the step before back D steps follow the committed survivors when
  // HChain is set.
  int32_t* path = iw + pathAt(g);
  int32_t chain = iw[HChain];
  const int32_t pos = iw[HPos], seen = iw[HSeen];
  for (int32_t j = 0; j < g.steps; ++j) {
    T c0[32], c1[32];
    symbolCosts(u + static_cast<ptrdiff_t>(j) * g.n, g, c0, c1);
    buildTables(c0, c1, g.n, table);
    const T* pm = j == 0 ? cur : scratch[(j - 1) & 1];
    T* nm = scratch[j & 1];
    int32_t col = (pos + j) % R;
    int32_t* column = surv + static_cast<ptrdiff_t>(col) * N;
    const int32_t best = g.n > kChunkBits ? addCompareSelect<T, false, false>(pm, nm, column, iw, table, g, cap)
                         : iw[HPairs] ? addCompareSelect<T, true, true>(pm, nm, column, iw, table, g, cap)
                                      : addCompareSelect<T, true, false>(pm, nm, column, iw, table, g, cap);
    const T offset = nm[best];
    for (int32_t s = 0; s < N; ++s) nm[s] -= offset;
    if (y == nullptr || int64_t{seen} + j < g.depth) {
      if (y != nullptr)
        for (int32_t i = 0; i < g.k; ++i) y[static_cast<ptrdiff_t>(j) * g.k + i] = 0.0;
      chain = 0;
      continue;
    }
    // The traceback, noting the state it passes in every column. Once it
    // meets the chain of the step before, the rest is that chain.
    const int32_t last = static_cast<int32_t>((pos + j + R - int64_t{g.depth}) % R);
    int32_t state = best;
    path[col] = state;
    for (int32_t i = 0; i < g.depth; ++i) {
      state = surv[static_cast<ptrdiff_t>(col) * N + state] & mask;
      col = col == 0 ? R - 1 : col - 1;
      if (chain != 0 && path[col] == state) break;
      path[col] = state;
    }
    chain = 1;
    const int32_t d = surv[static_cast<ptrdiff_t>(last) * N + path[last]] >> g.m;
    for (int32_t i = 0; i < g.k; ++i) y[static_cast<ptrdiff_t>(j) * g.k + i] = (d >> i) & 1;
  }
  iw[HChainNext] = chain;
}

void decodeStep(BlockContext* S, const Geometry& g, const double* u, double* y) {
  if (g.mode == Soft) decode<double>(S, g, S->RWork, u, y, kSoftCap);
  else decode<int32_t>(S, g, S->IWork + intMetricsAt(g), u, y, kIntCap);
}

template <typename T>
void commit(T* metrics, const Geometry& g) {
  const int32_t N = states(g);
  const T* last = metrics + N * (1 + ((g.steps - 1) & 1));
  for (int32_t s = 0; s < N; ++s) metrics[s] = last[s];
}

template <typename T>
void resetMetrics(T* metrics, const Geometry& g, T cap) {
  metrics[0] = 0;  // the encoder starts in state 0
  for (int64_t i = 1; i < metricEntries(g); ++i) metrics[i] = cap;
}

void mdlInitializeSizes(BlockContext* S) {
  const Geometry g = readGeometry(S, nullptr);
  setSizes(S, {.outputs = g.k * g.steps, .inputs = g.n * g.steps, .directFeedthrough = 1, .sampleTimes = 1,
               .params = kParamCount, .iwork = static_cast<int32_t>(iworkCount(g)),
               .rwork = static_cast<int32_t>(rworkCount(g))});
}

void mdlInitializeConditions(double*, BlockContext* S) {
  Code c;
  const Geometry g = readGeometry(S, &c);
  const int32_t* sv = S->SizesVector;
  if (int64_t{g.n} * g.steps != sv[NumInputs] || int64_t{g.k} * g.steps != sv[NumOutputs] ||
      iworkCount(g) != sv[NumIWork] || rworkCount(g) != sv[NumRWork])
    blockError("The decoder's parameters now give other sizes than at the sizes call; size the block again.");
  int32_t* h = S->IWork;
  for (int32_t i = 0; i < sv[NumIWork]; ++i) h[i] = 0;
  h[HMode] = g.mode;
  h[HLevels] = g.levels;
  h[HMemory] = g.m;
  h[HInputs] = g.k;
  h[HOutputs] = g.n;
  h[HDepth] = g.depth;
  h[HSteps] = g.steps;
  buildTrellis(S, c, g);
  if (g.mode == Soft) resetMetrics<double>(S->RWork, g, kSoftCap);
  else resetMetrics<int32_t>(S->IWork + intMetricsAt(g), g, kIntCap);
}

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  Geometry g;
  if (!runningGeometry(S, &g)) return;
  decodeStep(S, g, u, y);
  S->IWork[HPending] = 1;
}

void mdlUpdate(double*, double* u, BlockContext* S, int32_t) {
  Geometry g;
  if (!runningGeometry(S, &g)) return;
  int32_t* h = S->IWork;
  if (h[HPending] == 0) decodeStep(S, g, u, nullptr);
  if (g.mode == Soft) commit<double>(S->RWork, g);
  else commit<int32_t>(S->IWork + intMetricsAt(g), g);
  h[HPos] = (h[HPos] + g.steps) % ring(g);
  h[HSeen] = h[HSeen] + g.steps >= g.depth ? g.depth : h[HSeen] + g.steps;
  h[HChain] = h[HChainNext];
  h[HPending] = 0;
}

}  // namespace

const Level1Block kivrelBlock = {
    .mdlInitializeSizes = mdlInitializeSizes, .mdlInitializeSampleTimes = inheritSampleTime,
    .mdlInitializeConditions = mdlInitializeConditions, .mdlOutputs = mdlOutputs, .mdlUpdate = mdlUpdate};
