// The rates of a run: settled from what the blocks declared (rates.h), and
// the simulation's use of them: the rate of each block's outputs and the
// tasks of its inherited sample times.
#include "rates.h"

#include <stdint.h>

#include <numeric>

#include "simulation_parts.h"

namespace blocksim {

namespace {

// The order of the kinds in a join: a constant adds nothing, and a faster
// kind takes over a slower one.
int rank(SignalRate::Kind k) {
  switch (k) {
    case SignalRate::Constant: return 0;
    case SignalRate::Discrete: return 1;
    case SignalRate::Base: return 2;
    case SignalRate::Continuous: return 3;
  }
  return 2;
}

bool sameRate(const SignalRate& a, const SignalRate& b) {
  return a.kind == b.kind &&
         (a.kind != SignalRate::Discrete || (a.periodSteps == b.periodSteps && a.offsetSteps == b.offsetSteps));
}

// Joins into rate the rates of the references whose blocks are known (all
// when known is null).
void joinRefs(SignalRate& rate, const std::vector<SignalRef>& refs, const std::vector<SignalRate>& rates,
              const std::vector<bool>* known, double step) {
  for (const SignalRef& r : refs) {
    const size_t s = static_cast<size_t>(r.source);
    if (known == nullptr || (*known)[s]) rate = joinRates(rate, rates[s], step);
  }
}

SignalRate constantRate() {
  SignalRate rate;
  rate.kind = SignalRate::Constant;
  return rate;
}

}  // namespace

SignalRate joinRates(const SignalRate& a, const SignalRate& b, double step) {
  if (rank(a.kind) != rank(b.kind)) return rank(a.kind) > rank(b.kind) ? a : b;
  if (a.kind != SignalRate::Discrete || sameRate(a, b)) return a;
  // Every hit of a and of b is a hit of period g from offset r: g divides
  // both periods and the distance of the offsets.
  const int64_t g = std::gcd(std::gcd(a.periodSteps, b.periodSteps), a.offsetSteps - b.offsetSteps);
  SignalRate joined;
  if (g <= 1) return joined;  // the base rate
  const int64_t r = (a.offsetSteps % g + g) % g;
  joined.kind = SignalRate::Discrete;
  joined.periodSteps = g;
  joined.offsetSteps = r;
  joined.period = static_cast<double>(g) * step;
  joined.offset = static_cast<double>(r) * step;
  return joined;
}

SignalRate readRate(const std::vector<SignalRef>& refs, const std::vector<SignalRate>& rates, double step) {
  if (refs.empty()) return SignalRate();  // the base rate
  SignalRate rate = constantRate();
  joinRefs(rate, refs, rates, nullptr, step);
  return rate;
}

SignalRate inputRate(const BlockSpec& block, const std::vector<SignalRate>& rates, double step) {
  SignalRate rate = constantRate();
  for (const auto& entry : block.inputs) joinRefs(rate, entry, rates, nullptr, step);
  return rate;
}

std::vector<SignalRate> settleRates(const Model& model, const std::vector<int>& order,
                                    const std::vector<SignalRate>& own, const std::vector<bool>& inherits,
                                    double step) {
  const size_t n = model.blocks.size();
  std::vector<SignalRate> rates(own);
  std::vector<bool> known(n);
  for (size_t i = 0; i < n; ++i) known[i] = !inherits[i];
  // Rates only ever join faster ones, so the rounds end: a period can only
  // shrink to one of its divisors, and a kind only move up.
  auto spread = [&] {
    for (bool changed = true; changed;) {
      changed = false;
      for (int b : order) {
        const size_t i = static_cast<size_t>(b);
        if (!inherits[i]) continue;
        SignalRate r = constantRate();
        for (const auto& entry : model.blocks[i].inputs) joinRefs(r, entry, rates, &known, step);
        if (r.kind == SignalRate::Constant) continue;  // no rate reaches it (yet)
        if (known[i]) r = joinRates(rates[i], r, step);
        if (known[i] && sameRate(r, rates[i])) continue;
        rates[i] = r;
        known[i] = true;
        changed = true;
      }
    }
  };
  spread();
  bool unreached = false;
  for (size_t i = 0; i < n; ++i)
    if (!known[i]) {
      rates[i] = SignalRate();  // the base rate
      known[i] = true;
      unreached = true;
    }
  if (unreached) spread();  // those base rates reach further blocks
  return rates;
}

// The rate of each block's outputs (rates.h): a host source's own (a
// constant has none), a started level-1 block's first sample time, or, when
// that is inherited, the rate of what it reads; a level-2 block, and one not
// started yet, runs at the base step.
void Simulation::propagate() {
  std::vector<SignalRate> own(nodes_.size());
  std::vector<bool> inherits(nodes_.size(), false);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Node& node = *nodes_[i];
    if (!node.inst) {
      own[i].kind = node.spec->source.kind == SourceKind::Constant ? SignalRate::Constant : SignalRate::Continuous;
    } else if (node.level2 || !node.inst->started()) {
      own[i].kind = SignalRate::Base;
    } else if (node.tasks[0].kind == Task::Discrete) {
      own[i] = {SignalRate::Discrete, node.inst->sampleTimes()[0], node.inst->offsetTimes()[0], node.tasks[0].period,
                node.tasks[0].offset};
    } else if (node.tasks[0].kind == Task::Continuous) {
      own[i].kind = SignalRate::Continuous;
    } else {
      inherits[i] = true;
    }
  }
  rates_ = settleRates(model_, order_, own, inherits, model_.step);
}

// Each inherited sample time of a level-1 block (and the one task of a block
// that declared none) takes the rate of what the block reads: a discrete
// rate its hits, a continuous one every step and the solver's stages, the
// base rate every step. The settled time goes into the block's record, where
// a host leaves it for the block to read.
void Simulation::settleInheritedTasks() {
  for (auto& np : nodes_) {
    Node& node = *np;
    if (!node.inst || node.level2) continue;
    SignalRate rate = rates_[static_cast<size_t>(node.index)];
    if (node.tasks[0].kind != Task::EveryStep) {
      // A later sample time inherits, the first is the block's own.
      rate = inputRate(*node.spec, rates_, model_.step);
      if (rate.kind == SignalRate::Constant) rate = SignalRate();
    }
    for (size_t k = 0; k < node.tasks.size(); ++k) {
      if (node.tasks[k].kind != Task::EveryStep) continue;
      Task& task = node.tasks[k];
      task.inherited = true;
      double period = model_.step, offset = 0.0;
      if (rate.kind == SignalRate::Discrete) {
        task = Task{Task::Discrete, rate.periodSteps, rate.offsetSteps, true};
        period = rate.period;
        offset = rate.offset;
      } else if (rate.kind == SignalRate::Continuous) {
        task.kind = Task::Continuous;
        period = 0.0;
        offset = static_cast<int32_t>(k) < node.inst->numSampleTimes() ? node.inst->offsetTimes()[k] : 0.0;
      }
      if (static_cast<int32_t>(k) < node.inst->numSampleTimes()) {
        node.inst->context().SampleTimes[k] = period;
        node.inst->context().OffsetTimes[k] = offset;
      }
    }
  }
}

}  // namespace blocksim
