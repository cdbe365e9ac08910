// The preparation of a simulation: loading and sizing the blocks, their
// order and widths, the level-2 port negotiation, the memory check, the
// start of every block and the schedule the run loop follows.
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <ostream>

#include "interrupt.h"
#include "rates.h"
#include "simulation.h"
#include "simulation_parts.h"
#include "sources.h"
#include "text.h"

namespace blocksim {

namespace {

axArray* cloneArray(const axArray* a) {
  int m = axGetM(a), n = axGetN(a);
  bool complex = axIsComplex(a);
  axArray* c = complex ? axCreateDoubleMatrix(m, n, 1) : axCreateClassMatrix(m, n, axGetClassID(a), axIsLogical(a));
  size_t count = static_cast<size_t>(axGetNumberOfElements(a));
  if (count > 0) {
    memcpy(axGetPr(c), axGetPr(a), count * sizeof(double));
    if (complex) memcpy(axGetPi(c), axGetPi(a), count * sizeof(double));
  }
  return c;
}

// The four arguments that come before a block's parameters in a call (t, x,
// u and the flag): the plug-ins' count message counts them with the
// parameters.
const int kFixedArguments = 4;

// Whether msg is the plug-ins' message about a wrong number of parameters;
// then the number of parameters the block expects.
bool wrongParameterCount(const std::string& msg, int& expected) {
  static const char head[] = "Wrong number of input arguments passed to S-function PLG-file.\n";
  static const char middle[] = " input arguments were passed in when expecting ";
  static const char tail[] = " input arguments.";
  // A count of at most nine digits at `at`, advancing past it.
  auto count = [&msg](size_t& at, long& v) {
    const size_t digits = msg.find_first_not_of("0123456789", at);
    if (digits == at || digits == std::string::npos || digits - at > 9) return false;
    v = strtol(msg.c_str() + at, nullptr, 10);
    at = digits;
    return true;
  };
  auto text = [&msg](size_t& at, const char* t) {
    if (msg.compare(at, strlen(t), t) != 0) return false;
    at += strlen(t);
    return true;
  };
  size_t at = 0;
  long given = 0, wanted = 0;
  if (!text(at, head) || !count(at, given) || !text(at, middle) || !count(at, wanted) || !text(at, tail)) return false;
  if (msg.size() > at + 1 || (msg.size() == at + 1 && msg[at] != '\n') || wanted < kFixedArguments) return false;
  expected = static_cast<int>(wanted - kFixedArguments);
  return true;
}

}  // namespace

int Simulation::prepare() {
  preparing_ = true;
  const int rc = prepareBlocks();
  preparing_ = false;
  return rc;
}

int Simulation::prepareBlocks() {
  const double step = model_.step;
  if (options_.hasStop) {
    stop_ = options_.stop;
    if (!(stop_ >= 0.0 && isfinite(stop_))) {
      err_ << "blocksim: --stop must be a finite time of at least 0\n";
      return ExitMistake;
    }
  } else if (model_.hasStopTime) {
    stop_ = model_.stopTime;
  } else {
    return modelMistake(1, "the model has no stop_time (or give --stop)");
  }
  const double ratio = stop_ / step;
  if (!(ratio <= kMaxSteps)) return modelMistake(1, "the stop time is more than 1e12 steps away");
  // The last step at or just below the stop time (within the tolerance).
  lastStep_ = static_cast<int64_t>(floor(ratio + kTimeTolerance * std::max(1.0, ratio)));
  double n = nearbyint(1.0 / step);
  stepsPerSecond_ = n >= 1.0 && n <= 2147483647.0 && 1.0 / n == step ? n : 0.0;

  int rc;
  if ((rc = load()) != ExitOk) return rc;
  if ((rc = sizeAll()) != ExitOk) return rc;
  std::vector<bool> feedthrough;
  for (const auto& np : nodes_) feedthrough.push_back(np->feedthrough);
  GraphMistake mistake;
  if (!orderBlocks(model_, feedthrough, order_, mistake)) return graphMistake(mistake);
  rc = settleWidths(
      model_, order_, outWidth_, settled_,
      [this](int b, const std::vector<int32_t>& widths, int64_t total) { return settleBlock(b, widths, total); },
      mistake);
  if (rc == ExitMistake && !mistake.what.empty()) return graphMistake(mistake);
  if (rc != ExitOk) return rc;
  // The logged signals, as the inputs, stay within the outputs they name.
  for (const SignalRef& r : model_.signals)
    if (!refFits(model_, r, outWidth_, mistake)) return graphMistake(mistake);
  if ((rc = checkStopRules()) != ExitOk) return rc;
  if ((rc = checkMemory()) != ExitOk) return rc;
  if ((rc = startAll()) != ExitOk) return rc;
  buildSchedule();
  armStopRules();
  return ExitOk;
}

int Simulation::load() {
  std::map<std::string, std::shared_ptr<Plugin>> loaded;
  const size_t n = model_.blocks.size();
  outWidth_.assign(n, -1);
  settled_.assign(n, false);
  rates_.assign(n, SignalRate());
  minor_.assign(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (const int rc = stoppedBeforeRun(err_)) return rc;
    const BlockSpec& spec = model_.blocks[i];
    auto node = std::make_unique<Node>();
    node->index = static_cast<int>(i);
    node->spec = &spec;
    if (spec.isSource) {
      outWidth_[i] = spec.source.outputs;
      node->sourceY.assign(static_cast<size_t>(spec.source.outputs), 0.0);
      node->y = node->sourceY.data();
      settled_[i] = true;
      if (options_.verbose)
        err_ << "blocksim: block '" << spec.name << "': host " << sourceName(spec.source.kind) << " source\n";
    } else {
      std::shared_ptr<Plugin>& p = loaded[spec.pluginPath];
      if (!p) {
        std::string why;
        p = Plugin::load(std::string(), spec.pluginPath, why);
        if (!p) return modelMistake(spec.pluginLine, why);
      }
      node->plugin = p;
      node->inst = std::make_unique<Instance>(p, spec.name);
      for (const ArrayPtr& a : spec.params) node->inst->addParam(cloneArray(a.get()));
      if (options_.verbose) {
        char resolved[PATH_MAX];
        const char* path = realpath(p->path().c_str(), resolved) != nullptr ? resolved : p->path().c_str();
        err_ << "blocksim: " << label(*node) << ": " << path << ", version \"" << p->version() << "\"\n";
      }
    }
    nodes_.push_back(std::move(node));
  }
  return ExitOk;
}

int Simulation::sizeAll() {
  for (auto& np : nodes_) {
    if (const int rc = stoppedBeforeRun(err_)) return rc;
    Node& node = *np;
    if (!node.inst) continue;
    Instance& inst = *node.inst;
    CallResult r = inst.sizesCall();
    // A wrong number of parameters is a mistake in the model, whether the
    // block refuses it with the plug-ins' message or leaves the check to the
    // host (and its other sizes unset).
    auto wrongCount = [&](int expected) {
      return modelMistake(node.spec->line, label(node) + " takes " + std::to_string(expected) +
                                               " parameter(s), the model gives " +
                                               std::to_string(inst.context().SFcnParamsCount));
    };
    int expected = 0;
    if (r.failed && wrongParameterCount(r.error, expected)) {
      warnings(node, r);
      return wrongCount(expected);
    }
    if (!r.ok() || !inst.sized()) {
      int rc = blockFailure(node, r);
      if (rc == ExitOk) {
        err_ << "blocksim: " << who(node) << ": the sizes call returned no sizes\n";
        rc = ExitBlockError;
      }
      return rc;
    }
    warnings(node, r);
    const int32_t* sv = inst.context().SizesVector;
    if (sv[NumSFcnParams] != inst.context().SFcnParamsCount) return wrongCount(sv[NumSFcnParams]);
    std::string why = inst.checkCounts();
    if (!why.empty()) {
      err_ << "blocksim: " << who(node) << ": " << why << "\n";
      return ExitBlockError;
    }
    node.level2 = inst.level2();
    node.feedthrough = sv[DirFeedthrough] != 0;
    node.contStates = node.level2 ? 0 : sv[NumContStates];
    outWidth_[static_cast<size_t>(node.index)] = node.level2 ? 0 : sv[NumOutputs];
    if (node.level2 && sv[NumInputs] != inst.inputPortCount()) {
      err_ << "blocksim: " << who(node) << ": declares " << sv[NumInputs] << " input port(s) but has "
           << inst.inputPortCount() << " port record(s)\n";
      return ExitBlockError;
    }
    node.ports = node.level2 ? sv[NumInputs] : inst.inputPortsL1();
    if (node.level2 || node.ports > 0) {
      const int32_t ports = node.ports;
      if (static_cast<size_t>(ports) != node.spec->inputs.size())
        return modelMistake(node.spec->inputsLine > 0 ? node.spec->inputsLine : node.spec->line,
                            label(node) + " has " + std::to_string(ports) +
                                " input port(s); inputs gives one entry per port and has " +
                                std::to_string(node.spec->inputs.size()));
    }
  }
  return ExitOk;
}

// The widths of one block, once its references are known: a level-1 block
// takes the total as its input width (or must have declared that width),
// and its -1 outputs, discrete states and real work follow.
int Simulation::settleBlock(int block, const std::vector<int32_t>& entryWidths, int64_t total) {
  if (const int rc = stoppedBeforeRun(err_)) return rc;
  Node& node = *nodes_[static_cast<size_t>(block)];
  node.entryWidths = entryWidths;
  if (node.level2) return ExitOk;
  Instance& inst = *node.inst;
  int32_t* sv = inst.context().SizesVector;
  const int32_t w = static_cast<int32_t>(total);
  const int line = node.spec->inputsLine > 0 ? node.spec->inputsLine : node.spec->line;
  if (node.ports > 0) {
    if (const int rc = settlePorts(node, line); rc != ExitOk) return rc;
  } else if (sv[NumInputs] != -1 && sv[NumInputs] != w) {
    return modelMistake(line, label(node) + " takes " + std::to_string(sv[NumInputs]) +
                                  " input(s), its references give " + std::to_string(w) + ": " +
                                  inputMismatch(node, sv[NumInputs], w));
  } else {
    inst.settleInputWidth(w);
    // Discrete states and real work declared -1 follow the input width also
    // when the block fixed that width itself.
    inst.followInputWidth();
    if (sv[NumOutputs] == -1) inst.settleOutputWidth(sv[NumInputs]);
  }
  outWidth_[static_cast<size_t>(block)] = sv[NumOutputs];
  std::string why = inst.checkCounts();
  if (!why.empty()) {
    err_ << "blocksim: " << who(node) << ": " << why << "\n";
    return ExitBlockError;
  }
  return ExitOk;
}

// The widths of a level-1 block with input ports: one width for all, a
// 1-wide input repeated to it (Instance::settlePortWidths).
int Simulation::settlePorts(Node& node, int line) {
  const std::string why = node.inst->settlePortWidths(node.entryWidths);
  return why.empty() ? ExitOk : modelMistake(line, label(node) + ": " + why);
}

// Which inputs a block's references leave unfed ("nothing feeds u[2]"), or
// where the values beyond its inputs start ("1 too many, from c[2] on").
std::string Simulation::inputMismatch(const Node& node, int32_t takes, int32_t given) const {
  if (given < takes)
    return "nothing feeds u[" + std::to_string(given) + "]" +
           (takes - given > 1 ? " to u[" + std::to_string(takes - 1) + "]" : std::string());
  int64_t k = takes;  // the first value too many, counted through the references
  for (const auto& entry : node.spec->inputs)
    for (const SignalRef& r : entry) {
      const int32_t width = refWidth(r, outWidth_);
      if (k < width)
        return std::to_string(given - takes) + " too many, from " + r.block + "[" +
               std::to_string((r.whole ? 0 : r.begin) + k) + "] on";
      k -= width;
    }
  return std::to_string(given - takes) + " too many";
}

int Simulation::readSampleTimes(Node& node) {
  Instance& inst = *node.inst;
  node.tasks.clear();
  const int32_t count = node.level2 ? 0 : inst.numSampleTimes();
  for (int32_t i = 0; i < count; ++i) {
    const double p = inst.sampleTimes()[i], o = inst.offsetTimes()[i];
    Task task;
    const TaskAnswer answer = taskOf(p, o, model_.step, task);
    if (answer == TaskAnswer::NotAMultiple)
      return modelMistake(node.spec->line, label(node) + ": sample time " + formatNumber(p) + " (offset " +
                                               formatNumber(o) + ") is not a multiple of the step " +
                                               formatNumber(model_.step));
    if (answer == TaskAnswer::Invalid) {
      err_ << "blocksim: " << who(node) << ": sample time " << formatNumber(p) << " (offset " << formatNumber(o)
           << ") is neither inherited (-1), continuous (0) nor a positive period\n";
      return ExitBlockError;
    }
    node.tasks.push_back(task);
  }
  // A block without sample times of its own (and the level-2 block, whose
  // times are per port) runs at every step.
  if (node.tasks.empty()) node.tasks.push_back(Task());
  const size_t flags = inst.hitFlagCount();
  for (size_t i = 0; i < node.tasks.size(); ++i) {
    int32_t t = inst.context().SampleTaskIndex[i];
    if (t < 0 || static_cast<size_t>(t) >= flags) {
      err_ << "blocksim: " << who(node) << ": task index " << t << " is outside the host's hit flags\n";
      return ExitBlockError;
    }
  }
  return ExitOk;
}

int Simulation::negotiatePorts(Node& node) {
  Instance& inst = *node.inst;
  BlockContext& ctx = inst.context();
  ::SimInfo& si = inst.simInfo();
  const int32_t ports = inst.inputPortCount();
  // The host's signals are real and sample based.
  for (int32_t p = 0; p < ports; ++p) setPortFrameMode(inst.inputPort(p), FrameSampleBased);
  for (int32_t p = 0; p < ports; ++p) {
    node.dimsValue = node.entryWidths[static_cast<size_t>(p)];
    node.dims = DimsInfo{node.dimsValue, 1, &node.dimsValue, 0};
    si.PortArgDims = &node.dims;
    ctx.SizesVector[ExchangeArg] = p;
    CallResult r = inst.direct(FlagSetInputPortDimensionInfo);
    if (!r.ok()) return blockFailure(node, r);
    warnings(node, r);
  }
  for (int32_t p = 0; p < ports; ++p) {
    SignalRate rate = readRate(node.spec->inputs[static_cast<size_t>(p)], rates_, model_.step);
    double period = model_.step, offset = 0.0;
    if (rate.kind == SignalRate::Constant) period = INFINITY;
    if (rate.kind == SignalRate::Continuous) period = 0.0;
    if (rate.kind == SignalRate::Discrete) period = rate.period, offset = rate.offset;
    si.PortArgTimes[0] = period;
    si.PortArgTimes[1] = offset;
    ctx.SizesVector[ExchangeArg] = p;
    CallResult r = inst.direct(FlagSetInputPortSampleTime);
    if (!r.ok()) return blockFailure(node, r);
    warnings(node, r);
  }
  for (int32_t p = 0; p < ports; ++p) {
    si.PortArgValue = 0;  // real
    ctx.SizesVector[ExchangeArg] = p;
    CallResult r = inst.direct(FlagSetInputPortComplexSignal);
    if (!r.ok()) return blockFailure(node, r);
    warnings(node, r);
  }
  ctx.SizesVector[ExchangeArg] = 0;
  si.PortArgDims = nullptr;
  // The block may have tied a port's dimensions to another port's.
  for (int32_t p = 0; p < ports; ++p) {
    const int32_t set = inst.portDims(p).first, given = node.entryWidths[static_cast<size_t>(p)];
    if (set != -1 && set != given)
      return modelMistake(node.spec->inputsLine > 0 ? node.spec->inputsLine : node.spec->line,
                          label(node) + ": input port " + std::to_string(p + 1) + " is connected to " +
                              std::to_string(given) + " value(s), the block settled its width to " +
                              std::to_string(set));
  }
  return ExitOk;
}

// Everything the run will hold counted against the memory limit before any
// block starts: what the model holds already (parameters, source data), the
// vectors of each block in order, and the CSV row.
int Simulation::checkMemory() {
  MemoryBudget budget(options_.memoryLimit);
  budget.take(model_.memoryUsed);
  for (int b : order_) {
    const Node& node = *nodes_[static_cast<size_t>(b)];
    if (!node.inst) continue;
    const uint64_t bytes = node.inst->vectorBytes();
    if (!budget.take(bytes))
      return modelMistake(node.spec->line, label(node) + ": its vectors need " + budget.refusal(bytes));
  }
  uint64_t values = 1;
  if (model_.signalsGiven) {
    for (const SignalRef& r : model_.signals) values += static_cast<uint64_t>(std::max(refWidth(r, outWidth_), 0));
  } else {
    for (int32_t w : outWidth_) values += static_cast<uint64_t>(std::max(w, 0));
  }
  const uint64_t rowBytes = values * 25;
  if (!budget.take(rowBytes))
    return modelMistake(model_.signalsGiven ? model_.signalsLine : 1,
                        "a CSV row of " + std::to_string(values) + " values needs " + budget.refusal(rowBytes));
  return ExitOk;
}

int Simulation::startAll() {
  // Level-1 blocks first: a level-2 block's ports learn the sample times of
  // the blocks that feed them.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) propagate();
    for (int b : order_) {
      Node& node = *nodes_[static_cast<size_t>(b)];
      if (!node.inst || node.level2 != (pass == 1)) continue;
      if (const int rc = stoppedBeforeRun(err_)) return rc;
      if (node.level2) {
        int rc = negotiatePorts(node);
        if (rc != ExitOk) return rc;
      }
      CallResult r = node.inst->start();
      if (!r.ok()) return blockFailure(node, r);
      warnings(node, r);
      // From here the run compares the guard zones once per step.
      node.inst->setCheckGuardsEveryCall(false);
      int rc = readSampleTimes(node);
      if (rc != ExitOk) return rc;
      node.y = node.inst->y();
    }
  }
  propagate();
  settleInheritedTasks();
  return ExitOk;
}

void Simulation::buildSchedule() {
  std::vector<int32_t> contStates;
  for (const auto& np : nodes_) contStates.push_back(np->contStates);
  minor_ = minorStepBlocks(model_, contStates, rates_);

  schedule_.assign(order_.size(), Entry());
  copies_.clear();
  tasks_.clear();
  flagIndex_.clear();
  all_.clear();
  updates_.clear();
  minorSchedule_.clear();
  contEntries_.clear();
  std::vector<std::pair<size_t, size_t>> copyRanges;  // of each entry, in copies_
  size_t states = 0;
  for (size_t i = 0; i < order_.size(); ++i) {
    Node& node = *nodes_[static_cast<size_t>(order_[i])];
    Entry& e = schedule_[i];
    e.node = &node;
    e.inst = node.inst.get();
    if (e.inst != nullptr) {
      e.outputs = e.inst->hasCallbacks(HasOutputs);
      e.update = !node.level2 && e.inst->hasCallbacks(HasUpdate);
      e.derivatives = e.inst->hasCallbacks(HasDerivatives);
      e.function = e.inst->plugin().function();
      e.ctx = &e.inst->context();
      e.time = e.inst->timeSlot();
      e.stepKind = &e.inst->simInfo().StepKind;
      e.flags = e.inst->hitFlags();
      e.errorStatus = &e.ctx->RootContext->ErrorStatus;
    }
    all_.push_back(&e);
    if (e.update) updates_.push_back(&e);
    const size_t copyBegin = copies_.size();
    if (node.inst && !node.level2) {
      double* dst = node.inst->u();
      // A 1-wide input of a block with ports fills its port with copies.
      const size_t portWidth = node.ports > 0 ? node.inst->uLength() / static_cast<size_t>(node.ports) : 0;
      for (size_t p = 0; p < node.spec->inputs.size(); ++p) {
        const auto& entry = node.spec->inputs[p];
        const size_t repeat = portWidth > 1 && node.entryWidths[p] == 1 ? portWidth : 1;
        for (const SignalRef& r : entry) {
          const Node& src = *nodes_[static_cast<size_t>(r.source)];
          const size_t begin = r.whole ? 0 : static_cast<size_t>(r.begin);
          const size_t count = static_cast<size_t>(refWidth(r, outWidth_));
          if (count == 0) continue;
          const double* from = src.y + begin;
          if (repeat > 1) {
            for (size_t k = 0; k < repeat; ++k) copies_.push_back(Copy{from, dst + k, 1});
            dst += repeat;
            continue;
          }
          if (copies_.size() > copyBegin && copies_.back().src + copies_.back().count == from &&
              copies_.back().dst + copies_.back().count == dst)
            copies_.back().count += count;  // contiguous with the previous piece
          else
            copies_.push_back(Copy{from, dst, count});
          dst += count;
        }
      }
    }
    copyRanges.push_back({copyBegin, copies_.size()});
    e.taskBegin = tasks_.size();
    if (node.inst) {
      tasks_.insert(tasks_.end(), node.tasks.begin(), node.tasks.end());
      // The flag of each task, as checked when the block was started: the
      // host writes through its own copy, whatever the block does to its
      // task indices later.
      for (size_t k = 0; k < node.tasks.size(); ++k) flagIndex_.push_back(node.inst->context().SampleTaskIndex[k]);
    } else {
      Task t;
      t.kind = node.spec->source.kind == SourceKind::Constant ? Task::EveryStep : Task::Continuous;
      tasks_.push_back(t);
      flagIndex_.push_back(0);
    }
    e.taskEnd = tasks_.size();
    // A discrete task of period 1 from step 0 or before has a hit at every
    // step, as a task without a period.
    for (size_t k = e.taskBegin; k < e.taskEnd; ++k) {
      const Task& t = tasks_[k];
      e.discrete = e.discrete || (t.kind == Task::Discrete && (t.period != 1 || t.offset > 0));
    }
    if (node.contStates > 0) {
      node.stateOffset = states;
      states += static_cast<size_t>(node.contStates);
      contEntries_.push_back(&e);
    }
  }
  nextHit_.assign(tasks_.size(), 0);
  for (size_t i = 0; i < schedule_.size(); ++i) {
    Entry& e = schedule_[i];
    e.copyBegin = copies_.data() + copyRanges[i].first;
    e.copyEnd = copies_.data() + copyRanges[i].second;
    if (e.copyEnd - e.copyBegin == 1 && e.copyBegin->count == 1) {
      e.oneSrc = e.copyBegin->src;
      e.oneDst = e.copyBegin->dst;
    }
  }
  minorSteps_ = !contEntries_.empty();
  for (Entry& e : schedule_) e.plain = e.inst != nullptr && e.outputs && !e.discrete && !minorSteps_;
  for (Entry& e : schedule_)
    if (minor_[static_cast<size_t>(e.node->index)]) minorSchedule_.push_back(&e);
  x0_.assign(states, 0.0);
  k1_.assign(states, 0.0);
  k2_.assign(states, 0.0);
  k3_.assign(states, 0.0);
  k4_.assign(states, 0.0);
}

std::vector<CsvColumns> Simulation::logColumns() const {
  std::vector<CsvColumns> cols;
  if (model_.signalsGiven) {
    for (const SignalRef& r : model_.signals) {
      const Node& src = *nodes_[static_cast<size_t>(r.source)];
      CsvColumns c;
      c.name = src.spec->name;
      c.first = r.whole ? 0 : static_cast<size_t>(r.begin);
      c.count = static_cast<size_t>(std::max<int32_t>(refWidth(r, outWidth_), 0));
      c.values = src.y + c.first;
      cols.push_back(c);
    }
  } else {
    for (const auto& np : nodes_) {
      const int32_t w = outWidth_[static_cast<size_t>(np->index)];
      if (w <= 0) continue;
      CsvColumns c;
      c.name = np->spec->name;
      c.count = static_cast<size_t>(w);
      c.values = np->y;
      cols.push_back(c);
    }
  }
  return cols;
}

}  // namespace blocksim
