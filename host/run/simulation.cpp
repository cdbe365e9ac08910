// A prepared simulation (prepare.cpp) run step by step: the passes of block
// calls, the solvers, progress, the guard checks and the end of the blocks;
// with the reporting of failures that preparation shares.
#include "simulation.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <ostream>

#include "clock.h"
#include "interrupt.h"
#include "simulation_parts.h"
#include "sources.h"
#include "text.h"

namespace blocksim {

Simulation::Simulation(const Model& model, const RunOptions& options, std::ostream& err)
    : model_(model), options_(options), err_(err) {}

Simulation::~Simulation() {
  // A run left early (by an exception such as std::bad_alloc) still
  // terminates every block it started; nothing may escape a destructor.
  try {
    terminate();
  } catch (...) {
  }
}

std::string Simulation::label(const Node& node) const { return blockLabel(*node.spec); }

std::string Simulation::who(const Node& node) const {
  return preparing_ ? model_.where(node.spec->line) + label(node) : label(node);
}

namespace {

// A block's message as blocksim prints it: its lines one under the other,
// the second and later ones indented under the first; the line feed that
// ends it dropped.
std::string messageLines(std::string msg) {
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  for (size_t at = msg.find('\n'); at != std::string::npos; at = msg.find('\n', at + 1)) msg.insert(at + 1, "  ");
  return msg;
}

}  // namespace

void Simulation::warnings(const Node& node, const CallResult& r) {
  for (const std::string& w : r.warnings) err_ << "blocksim: " << label(node) << ": warning: " << messageLines(w) << "\n";
}

int Simulation::blockFailure(const Node& node, const CallResult& r) {
  warnings(node, r);
  if (r.wroteOutside != nullptr) {
    err_ << "blocksim: " << who(node) << ": the block wrote outside " << r.wroteOutside << "\n";
    return ExitWroteOutside;
  }
  if (r.failed) {
    err_ << "blocksim: " << who(node) << ": " << messageLines(r.error) << "\n";
    return ExitBlockError;
  }
  if (r.status != nullptr) {
    err_ << "blocksim: " << who(node) << ": " << messageLines(r.status) << "\n";
    return ExitBlockError;
  }
  return ExitOk;
}

int Simulation::modelMistake(int line, const std::string& what) {
  err_ << "blocksim: " << model_.where(line) << what << "\n";
  return ExitMistake;
}

double Simulation::timeAt(int64_t n) const { return timeOf(static_cast<double>(n)); }

Instance* Simulation::instance(int block) const { return nodes_[static_cast<size_t>(block)]->inst.get(); }
const std::vector<Task>& Simulation::tasks(int block) const { return nodes_[static_cast<size_t>(block)]->tasks; }
const double* Simulation::outputs(int block) const { return nodes_[static_cast<size_t>(block)]->y; }

// ---------------------------------------------------------------------------
// Running
//
// The calls of a step are made in passes over a list of schedule entries:
// the outputs of every block with a hit, the updates, and the solver's
// minor-step outputs and derivatives. A pass runs inside one protected
// region (plgProtectedCall), not one per call: a block's plgErrMsgTxt
// unwinds to it, and pass_.at names the block whose call was in progress.
// A call that leaves an error status or warnings ends the region early;
// the host reports them outside it and goes on with the next entry. A
// successful call builds nothing.

inline bool Simulation::setHits(Entry& e, int64_t n) {
  if (!e.discrete) {
    // Hits at every step (set at the start of the run when no minor step
    // clears them).
    if (minorSteps_ && e.flags != nullptr)
      for (size_t i = e.taskBegin; i < e.taskEnd; ++i) e.flags[flagIndex_[i]] = 1;
    e.hit = true;
    return true;
  }
  bool any = false;
  for (size_t i = e.taskBegin; i < e.taskEnd; ++i) {
    const Task& task = tasks_[i];
    // Discrete hits counted down from the first one, without a division.
    bool hit = true;
    if (task.kind == Task::Discrete) {
      hit = n == nextHit_[i];
      if (hit) nextHit_[i] += task.period;
    }
    if (e.flags != nullptr) e.flags[flagIndex_[i]] = hit ? 1 : 0;
    any = any || hit;
  }
  e.hit = any;
  return any;
}

void Simulation::setMinorHits(Entry& e) {
  if (e.flags == nullptr) return;
  for (size_t i = e.taskBegin; i < e.taskEnd; ++i) e.flags[flagIndex_[i]] = tasks_[i].kind == Task::Discrete ? 0 : 1;
}

inline void Simulation::copyInputs(const Entry& e) {
  if (e.oneSrc != nullptr) {
    memcpy(e.oneDst, e.oneSrc, sizeof(double));  // inline, the bits as they are
    return;
  }
  for (const Copy* p = e.copyBegin; p != e.copyEnd; ++p) {
    const Copy& c = *p;
    if (c.count == 1)
      memcpy(c.dst, c.src, sizeof(double));  // inline, the bits as they are
    else
      memcpy(c.dst, c.src, c.count * sizeof(double));
  }
}

template <Simulation::PassKind kind>
void Simulation::passBody(void* self) {
  static_cast<Simulation*>(self)->passCalls<kind>();
}

inline void Simulation::copyDerivatives(const Entry& e) {
  memcpy(pass_.k + e.node->stateOffset, e.inst->dx(), static_cast<size_t>(e.node->contStates) * sizeof(double));
}

template <Simulation::PassKind kind>
void Simulation::passCalls() {
  Pass& p = pass_;
  const std::vector<std::string>& warned = *warned_;
  const int32_t stepKind = kind == PassUpdates || (kind != PassMinorOutputs && p.major) ? MajorTimeStep : MinorTimeStep;
  // The arguments of every call of the pass: the same host arrays for all
  // blocks (the gateway reads the flag; the time goes in as well, as in a
  // single call).
  *argTimePr_ = p.t;
  *argFlagPr_ = kind == PassUpdates ? FlagUpdate : kind == PassDerivatives ? FlagDerivatives : FlagOutputs;
  const axArray* rhs[4] = {argT_.get(), argEmpty_.get(), argEmpty_.get(), argFlag_.get()};
  for (size_t i = p.at; i < p.count; ++i) {
    Entry& e = *p.list[i];
    if (kind == PassOutputs && e.plain) {
      // Hit at every step, with outputs, major: only its inputs and time to set.
      copyInputs(e);
      *e.time = p.t;
    } else {
      if (kind == PassOutputs && !setHits(e, p.n)) continue;
      if (kind == PassUpdates && !e.hit) continue;
      if (kind == PassMinorOutputs) setMinorHits(e);
      if (e.inst == nullptr) {
        evalSource(e.node->spec->source, model_.step, p.t, e.node->y);
        continue;
      }
      copyInputs(e);
      if (kind != PassUpdates) *e.time = p.t;
      // (An update leaves the time of the step's outputs call, the same t.)
      // (An update follows the outputs call of its step, a major one; without
      // minor steps every kind is major from the start of the run.)
      if (kind != PassUpdates && (kind != PassOutputs || minorSteps_)) *e.stepKind = stepKind;
      // A callback the block left out would do nothing: it is not called (the
      // inputs, time and step kind are still set for the calls that follow).
      const bool has = kind == PassDerivatives ? e.derivatives : kind == PassUpdates || e.outputs;
      if (!has) {
        if (kind == PassDerivatives) copyDerivatives(e);
        continue;
      }
    }
    p.at = i;
    ++calls_;
    // (Every error status is clear here: the run cleared them at its start,
    // and one a call leaves ends the run.)
    axArray* lhs[2] = {nullptr, reinterpret_cast<axArray*>(e.ctx)};
    e.function(-1, lhs, 4, rhs);
    if (kind == PassDerivatives) copyDerivatives(e);
    if (*e.errorStatus != nullptr || !warned.empty()) return;
  }
  p.at = p.count;
}

inline void Simulation::startPass(const std::vector<Entry*>& list, double t, bool major, double* k) {
  pass_.list = list.data();
  pass_.count = list.size();
  pass_.at = 0;
  pass_.t = t;
  pass_.major = major;
  pass_.k = k;
}

// After a region that a call left early (it failed, left an error status or
// gave warnings): the failure to end the run with, or ExitOk to go on with
// the next entry once the warnings are out.
int Simulation::callEndedRegion(bool failed, const char* message) {
  Entry& e = *pass_.list[pass_.at];
  const CallResult r = e.inst->finishCall(failed, message);
  if (!r.ok()) return blockFailure(*e.node, r);
  warnings(*e.node, r);
  ++pass_.at;
  return ExitOk;
}

template <Simulation::PassKind kind>
int Simulation::runPass(const std::vector<Entry*>& list, double t, bool major, double* k) {
  startPass(list, t, major, k);
  for (;;) {
    char message[4096];
    const bool failed = plgProtectedCall(&Simulation::passBody<kind>, this, message, sizeof message) != 0;
    if (!failed && pass_.at == pass_.count) return ExitOk;
    if (const int rc = callEndedRegion(failed, message); rc != ExitOk) return rc;
  }
}

// A major step runs as the passes do, in one protected region entered again
// after a call that failed or gave warnings, but for the whole step: the
// outputs pass, the host's part between the passes, the updates pass. And a
// step that needs nothing of the run loop (not the last, no stop condition
// met, no guard check due, no continuous states to integrate, no progress to
// show, no signal) is followed by the next one in the same region: the
// region and the loop around it are a fixed cost a step, which small models
// feel.
void Simulation::stepBody(void* self) {
  Simulation& s = *static_cast<Simulation*>(self);
  Step& st = s.step_;
  Pass& p = s.pass_;
  for (;;) {
    if (st.part == StepOutputs) {
      s.passCalls<PassOutputs>();
      if (p.at != p.count) return;
      st.part = StepBetween;
    }
    if (st.part == StepBetween) {
      s.betweenPasses();
      if (st.rc != ExitOk) {
        st.part = StepDone;
        return;
      }
      s.startPass(s.updates_, p.t, true, nullptr);
      st.part = StepUpdates;
    }
    if (st.part == StepUpdates) {
      s.passCalls<PassUpdates>();
      if (p.at != p.count) return;
      st.part = StepDone;
    }
    if (!s.nextStepFollows()) return;
    s.beginStep();
  }
}

// Whether the step just done needs nothing of the run loop: the guard check
// counted down (it is due at 0), the rest as said above.
inline bool Simulation::nextStepFollows() {
  Step& st = step_;
  if (!st.chain || st.rc != ExitOk || st.last || st.met >= 0 || st.guardCountdown == 1 || interruptSignal() != 0)
    return false;
  --st.guardCountdown;
  return true;
}

// The stop conditions at the step's outputs, and its log row.
void Simulation::betweenPasses() {
  Step& st = step_;
  st.met = stops_.empty() ? -1 : stopMet();
  st.metValue = st.met >= 0 ? *stops_[static_cast<size_t>(st.met)].value : 0.0;  // (an update may change it)
  st.last = pass_.n == lastStep_ || st.met >= 0;
  // The last step is logged whatever the stride.
  if (--st.logCountdown == 0 || st.last) {
    st.logCountdown = st.stride;
    if (st.log != nullptr) {
      st.log->writeRow(pass_.t);
      // A log nobody reads any more (a closed pipe, a full disk) ends the run.
      if (!st.log->good()) {
        st.rc = ExitOutputFailed;
        return;
      }
    }
    if (st.plotData != nullptr) st.plotData->writeRow(pass_.t);
  }
}

// The next step: its number, time and outputs pass.
inline void Simulation::beginStep() {
  Step& st = step_;
  pass_.n = ++st.n;
  startPass(all_, timeOf(st.steps), true, nullptr);
  st.steps += 1.0;
  st.part = StepOutputs;
}

// The step begun and the quiet ones that follow it (stepBody).
int Simulation::runSteps() {
  for (;;) {
    char message[4096];
    const bool failed = plgProtectedCall(&Simulation::stepBody, this, message, sizeof message) != 0;
    if (!failed && step_.part == StepDone) return step_.rc;
    // The host's own part calls no block: what unwinds from it can only be
    // memory that gave out, which goes on as it would outside the region.
    if (step_.part == StepBetween) throw std::bad_alloc();
    if (const int rc = callEndedRegion(failed, message); rc != ExitOk) return rc;
  }
}

int Simulation::integrate(int64_t n) {
  const double h = model_.step;
  const double t0 = timeAt(n), t1 = timeAt(n + 1), tm = t0 + h / 2.0;
  const size_t count = x0_.size();
  for (Entry* e : contEntries_)
    memcpy(x0_.data() + e->node->stateOffset, e->inst->x(), static_cast<size_t>(e->node->contStates) * sizeof(double));
  // Sets every continuous state to x0 + a·k.
  auto setStates = [&](double a, const double* k) {
    for (Entry* e : contEntries_) {
      double* x = e->inst->x();
      const size_t off = e->node->stateOffset;
      for (int32_t i = 0; i < e->node->contStates; ++i) x[i] = x0_[off + i] + a * k[off + i];
    }
  };
  // Outputs of the minor-step blocks at time t, then the derivatives.
  auto stage = [&](double t, double* k) {
    int rc = runPass<PassMinorOutputs>(minorSchedule_, t, false, nullptr);
    if (rc != ExitOk) return rc;
    return runPass<PassDerivatives>(contEntries_, t, false, k);
  };
  int rc = runPass<PassDerivatives>(contEntries_, t0, true, k1_.data());
  if (rc != ExitOk) return rc;
  if (model_.solver == Solver::Euler) {
    setStates(h, k1_.data());
    return ExitOk;
  }
  setStates(h / 2.0, k1_.data());
  if ((rc = stage(tm, k2_.data())) != ExitOk) return rc;
  setStates(h / 2.0, k2_.data());
  if ((rc = stage(tm, k3_.data())) != ExitOk) return rc;
  setStates(h, k3_.data());
  if ((rc = stage(t1, k4_.data())) != ExitOk) return rc;
  for (size_t i = 0; i < count; ++i) k1_[i] = k1_[i] + 2.0 * k2_[i] + 2.0 * k3_[i] + k4_[i];
  setStates(h / 6.0, k1_.data());
  return ExitOk;
}

void Simulation::progress(int64_t n, bool last) {
  if (!options_.progress) return;
  if (last) {
    if (progressShown_) err_ << "\r\033[K" << std::flush;
    return;
  }
  if ((n & 15) != 0) return;
  const double now = monotonicSeconds();
  if (now - startClock_ < 1.0 || now - lastShown_ < 0.25) return;
  lastShown_ = now;
  progressShown_ = true;
  const double percent = lastStep_ > 0 ? 100.0 * static_cast<double>(n) / static_cast<double>(lastStep_) : 100.0;
  char line[96];
  snprintf(line, sizeof line, "\rblocksim: t = %.10g of %.10g (%.0f%%)", timeAt(n), stop_, percent);
  err_ << line << std::flush;
}

int Simulation::run(LogWriter* log, LogWriter* plotData) {
  startClock_ = monotonicSeconds();
  lastShown_ = startClock_;
  // The first hit of every discrete task: the first n >= 0 with n >= offset
  // and n - offset a multiple of the period.
  for (size_t i = 0; i < tasks_.size(); ++i) {
    const Task& task = tasks_[i];
    if (task.kind != Task::Discrete) continue;
    int64_t first = task.offset;
    if (first < 0) first = (first % task.period + task.period) % task.period;
    nextHit_[i] = first;
  }
  for (Entry& e : schedule_) {
    if (e.ctx == nullptr) continue;
    e.ctx->RootContext->ErrorStatus = nullptr;
    *e.stepKind = MajorTimeStep;
    if (!e.discrete && e.flags != nullptr)
      for (size_t i = e.taskBegin; i < e.taskEnd; ++i) e.flags[flagIndex_[i]] = 1;
    e.hit = e.plain;  // (the outputs pass sets the others' at each step)
  }
  int rc = ExitOk;
  step_ = Step();
  step_.guardCountdown = kGuardCheckSteps;
  step_.chain = contEntries_.empty() && !options_.progress;
  step_.log = log;
  step_.plotData = plotData;
  step_.stride = stride();
  while (step_.n < lastStep_) {
    if (const int sig = interruptSignal()) {
      progress(0, true);
      // A write outside a vector in the steps so far is reported first.
      if ((rc = checkGuards()) != ExitOk) break;
      err_ << "blocksim: " << signalName(sig) << ": the run stopped "
           << (step_.n < 0 ? std::string("before its first step")
                           : "after the step at t = " + formatNumber(timeAt(step_.n)))
           << "\n";
      rc = ExitSignalBase + sig;
      break;
    }
    beginStep();
    if ((rc = runSteps()) != ExitOk) break;
    // The step that ended the region: what the run loop does after a step.
    const int64_t n = step_.n;
    const int met = step_.met;
    const bool last = step_.last;
    if (!last && !contEntries_.empty()) rc = integrate(n);
    if (rc == ExitOk && (--step_.guardCountdown == 0 || last)) {
      step_.guardCountdown = kGuardCheckSteps;
      rc = checkGuards();
    }
    if (rc != ExitOk) break;
    if (met >= 0) {
      progress(0, true);
      const StopCondition& c = *stops_[static_cast<size_t>(met)].rule;
      err_ << "blocksim: " << model_.where(c.line) << "the run stopped at t = " << formatNumber(timeAt(n)) << ": "
           << c.ref.text << " = " << formatNumber(step_.metValue) << " (stop when " << c.text << ")\n";
      break;
    }
    if (options_.progress) progress(n, false);
  }
  progress(0, true);
  if (log != nullptr) log->flush();
  if (plotData != nullptr) plotData->flush();
  return rc;
}

int Simulation::checkGuards() {
  // The zones of every plug-in block in block order: the first overwritten
  // one names the block and the vector. (A block that was not called since
  // the last check has intact zones, unless another block wrote there.)
  for (Entry& e : schedule_) {
    if (e.inst == nullptr) continue;
    if (const char* vector = e.inst->guardViolation()) {
      CallResult r;
      r.wroteOutside = vector;
      return blockFailure(*e.node, r);
    }
  }
  return ExitOk;
}

int Simulation::terminate() {
  int rc = ExitOk;
  for (auto& np : nodes_) {
    if (!np->inst || !np->inst->needsTerminate()) continue;
    CallResult r = np->inst->terminate();
    if (!r.ok()) {
      int failed = blockFailure(*np, r);
      if (rc == ExitOk) rc = failed;
    } else {
      warnings(*np, r);
    }
  }
  return rc;
}

}  // namespace blocksim
