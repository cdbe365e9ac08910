// The rates of a model's blocks settled before a run, as a host settles
// them: a block that inherits its sample time takes the rate of the blocks
// that drive it, through chains and loops of inheriting blocks, and a
// level-2 block's port is told the rate of the signals it reads.
#ifndef BLOCKSIM_RATES_H
#define BLOCKSIM_RATES_H

#include <vector>

#include "graph.h"
#include "model.h"

namespace blocksim {

// The rate of signals read together, from the rates a and b of two of them:
// continuous if either is; else the base rate if either is; else one
// discrete rate with a hit at every hit of both: a rate met by itself is
// kept as it is, two different ones give the largest period that divides
// both periods and the distance of their offsets, in whole base steps (0.2 s
// and 0.3 s on a 0.1 s step give 0.1 s; 0.4 s from 0 and 0.4 s from 0.2 s
// give 0.2 s), which is the base rate when it is one step. A constant adds
// nothing.
SignalRate joinRates(const SignalRate& a, const SignalRate& b, double step);

// The join of the rates of the blocks the references read: constant when
// they are all constant (or there are none).
SignalRate readRate(const std::vector<SignalRef>& refs, const std::vector<SignalRate>& rates, double step);

// The join of the rates of everything a block reads (constant when that is
// all constants, or nothing).
SignalRate inputRate(const BlockSpec& block, const std::vector<SignalRate>& rates, double step);

// The rate of each block's outputs. A block with inherits[b] false has
// own[b]. Every other block takes the join of what it reads, in block order
// and again until nothing changes, so that a rate travels along a chain of
// inheriting blocks and around a loop through them (each block of a loop
// ends with the join of every rate that enters it). An inheriting block that
// no rate reaches — it has no inputs, reads only constants, or sits in a
// loop that only constants enter — runs at the base step: it may hold
// states that change at every step.
std::vector<SignalRate> settleRates(const Model& model, const std::vector<int>& order,
                                    const std::vector<SignalRate>& own, const std::vector<bool>& inherits,
                                    double step);

}  // namespace blocksim

#endif
