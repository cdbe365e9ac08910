// The memory of delay and fir: the last m inputs of every element, kept in
// the discrete states as m slots of w elements used as a ring, and the index
// of the oldest slot in IWork[0]. Both blocks take their width from their
// initial values, one per element; a single initial value serves an input of
// any width (settled by the host) when the block keeps at most one slot,
// since the host can size the states only as one value per input element.
#ifndef KIVREL_BASE_HISTORY_H
#define KIVREL_BASE_HISTORY_H

#include <stddef.h>

#include "kivrel.h"

namespace {

const char kInitialEmptyMsg[] = "The initial values must not be empty.";

// The largest slot count for w elements that keeps m·w within the int range.
inline int32_t largestSlots(int32_t w) { return INT32_MAX / (w > 0 ? w : 1); }

// Declares the sizes of a block with m slots and initial values init: the
// width is init's element count, or settled by the host (-1) for a single
// value and m <= 1. IWork[0] holds the oldest slot.
inline void setHistorySizes(BlockContext* S, const axArray* init, int32_t slots, int32_t feedthrough,
                            int32_t params) {
  const int32_t count = axGetNumberOfElements(init);
  if (count < 1) blockError("%s", kInitialEmptyMsg);
  const bool follow = count == 1 && slots <= 1;
  const int32_t w = follow ? -1 : count;
  const int32_t states = follow ? -slots : slots * count;
  setSizes(S, {.discStates = states, .outputs = w, .inputs = w, .directFeedthrough = feedthrough,
               .sampleTimes = 1, .params = params, .iwork = 1});
}

// The ring as the host allocated it.
struct History {
  double* x;
  int32_t w;      // elements per slot
  int32_t slots;  // m
  int32_t* oldest;
};

inline History history(BlockContext* S) {
  const int32_t w = S->SizesVector[NumInputs];
  const int32_t states = S->SizesVector[NumDiscStates];
  return History{S->StateVector, w, w > 0 ? states / w : 0, S->IWork};
}

// The number of elements to compute: w, or fewer when the host settled the
// output narrower than the input (a real run settles both alike).
inline int32_t outputCount(const BlockContext* S, int32_t w) {
  const int32_t outputs = S->SizesVector[NumOutputs];
  return outputs < w ? outputs : w;
}

// Slot k inputs back (1 <= k <= slots): the newest is just before the oldest.
inline double* slotBack(const History& h, int32_t k) {
  int32_t s = *h.oldest - k;
  if (s < 0) s += h.slots;
  return h.x + static_cast<ptrdiff_t>(s) * h.w;
}

// Every slot filled with the initial values (one, or one per element), the
// oldest at slot 0.
inline void fillHistory(BlockContext* S, const axArray* init) {
  const History h = history(S);
  const int32_t count = axGetNumberOfElements(init);
  if (count != 1 && count != h.w) blockError("The initial values must have 1 or %d elements.", h.w);
  const double* v = axGetPr(init);
  for (int32_t s = 0; s < h.slots; ++s)
    for (int32_t i = 0; i < h.w; ++i) h.x[static_cast<ptrdiff_t>(s) * h.w + i] = v[count == 1 ? 0 : i];
  *h.oldest = 0;
}

// Writes u over the oldest slot, which becomes the newest.
inline void pushHistory(BlockContext* S, const double* u) {
  const History h = history(S);
  if (h.slots == 0) return;
  double* slot = h.x + static_cast<ptrdiff_t>(*h.oldest) * h.w;
  for (int32_t i = 0; i < h.w; ++i) slot[i] = u[i];
  *h.oldest = *h.oldest + 1 == h.slots ? 0 : *h.oldest + 1;
}

}  // namespace

#endif
