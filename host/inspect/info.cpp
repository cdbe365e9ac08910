// `blocksim info`: the blocks of a prepared model as a table, in run order.
#include <math.h>

#include <algorithm>
#include <ostream>

#include "inspect.h"
#include "text.h"

namespace blocksim {

namespace {

// "0.3", or "0.3 offset 0.1".
std::string periodText(double period, double offset) {
  return formatNumber(period) + (offset != 0.0 ? " offset " + formatNumber(offset) : std::string());
}

// How the host hits a task, in seconds: the base step for a task hit at
// every step.
std::string taskText(const Simulation& sim, const Task& task) {
  if (task.kind == Task::Continuous) return "continuous";
  if (task.kind == Task::EveryStep) return formatNumber(sim.timeAt(1));
  return task.offset != 0 ? formatNumber(sim.timeAt(task.period)) + " offset " + formatNumber(sim.timeAt(task.offset))
                          : formatNumber(sim.timeAt(task.period));
}

// A sample time a block declared, and the one it settled to.
void addSampleTime(BlockFacts& f, const std::string& declared, const std::string& settled, const char* separator) {
  if (!f.sampleTime.empty()) {
    f.sampleTime += separator;
    f.rate += separator;
  }
  f.sampleTime += declared == settled ? declared : declared + " → " + settled;
  f.rate += settled;
}

// A port's sample time as the level-2 block holds it after the host told it
// the rate of what feeds the port (a block may leave it inherited).
std::string portTimeText(double period, double offset) {
  if (period == -1.0) return "inherited";
  if (isinf(period)) return "constant";
  if (period == 0.0) return "continuous";
  return periodText(period, offset);
}

void pluginFacts(const Model& model, Simulation& sim, const std::vector<int32_t>& widths, BlockFacts& f) {
  Instance& inst = *sim.instance(f.block);
  const int32_t* sv = inst.context().SizesVector;
  f.continuousStates = sv[NumContStates];
  f.discreteStates = sv[NumDiscStates];
  f.level2 = inst.level2();
  if (f.level2) {
    // Per port: the width its inputs entry gives and the rate it was told.
    const BlockSpec& spec = model.blocks[static_cast<size_t>(f.block)];
    for (const auto& entry : spec.inputs) {
      int32_t w = 0;
      for (const SignalRef& r : entry) w += refWidth(r, widths);
      if (!f.inputs.empty()) f.inputs += " | ";
      f.inputs += std::to_string(w);
    }
    for (int32_t p = 0; p < inst.inputPortCount(); ++p) {
      const InputPortRecord* port = inst.inputPort(p);
      const std::string t = portTimeText(port->PortSampleTime, port->PortOffsetTime);
      addSampleTime(f, t, t, " | ");
    }
    if (f.inputs.empty()) f.inputs = "0";
    return;
  }
  f.inputs = std::to_string(sv[NumInputs]);
  const std::vector<Task>& tasks = sim.tasks(f.block);
  const int32_t count = inst.numSampleTimes();
  if (count == 0 && !tasks.empty()) addSampleTime(f, "none", taskText(sim, tasks[0]), "; ");
  for (int32_t i = 0; i < count && static_cast<size_t>(i) < tasks.size(); ++i) {
    const double p = inst.sampleTimes()[i], o = inst.offsetTimes()[i];
    const std::string settled = taskText(sim, tasks[static_cast<size_t>(i)]);
    if (p == -1.0 || tasks[static_cast<size_t>(i)].inherited)
      addSampleTime(f, "inherited", settled, "; ");
    else if (p == 0.0)
      addSampleTime(f, "continuous", settled, "; ");
    else
      addSampleTime(f, periodText(p, o), periodText(p, o), "; ");
  }
}

}  // namespace

std::vector<BlockFacts> blockFacts(PreparedModel& prepared) {
  const Model& model = prepared.model();
  Simulation& sim = prepared.simulation();
  std::vector<int32_t> widths;
  for (size_t b = 0; b < model.blocks.size(); ++b) widths.push_back(sim.outputWidth(static_cast<int>(b)));
  std::vector<BlockFacts> facts;
  for (int b : sim.order()) {
    const BlockSpec& spec = model.blocks[static_cast<size_t>(b)];
    BlockFacts f;
    f.block = b;
    f.name = spec.name;
    f.outputWidth = sim.outputWidth(b);
    f.outputs = std::to_string(f.outputWidth);
    if (spec.isSource) {
      // The host computes a source at every step; all but a constant count
      // as continuous signals.
      f.from = std::string("host ") + sourceName(spec.source.kind);
      f.inputs = "-";
      const std::string rate = spec.source.kind == SourceKind::Constant ? "constant" : "continuous";
      addSampleTime(f, rate, rate, "; ");
    } else {
      f.from = spec.plugin;
      pluginFacts(model, sim, widths, f);
    }
    facts.push_back(f);
  }
  return facts;
}

std::string factsTable(const std::vector<BlockFacts>& facts) {
  std::vector<std::vector<std::string>> rows = {
      {"block", "from", "inputs", "outputs", "sample time", "cont. states", "disc. states"}};
  for (const BlockFacts& f : facts)
    rows.push_back({f.name, f.from, f.inputs, f.outputs, f.sampleTime, std::to_string(f.continuousStates),
                    std::to_string(f.discreteStates)});
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], displayWidth(row[c]));
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - displayWidth(row[c]) + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

int inspectModel(const std::string& modelPath, const RunOptions& options, std::ostream& err,
                 PreparedModel& prepared, std::vector<BlockFacts>& facts) {
  const int rc = prepared.prepare(modelPath, options, err);
  if (rc != ExitOk) return rc;
  facts = blockFacts(prepared);
  // A block that fails its termination fails the command as it would a run.
  return prepared.simulation().terminate();
}

int infoModel(const std::string& modelPath, const RunOptions& options, std::ostream& out, std::ostream& err) {
  try {
    PreparedModel prepared;
    std::vector<BlockFacts> facts;
    const int rc = inspectModel(modelPath, options, err, prepared, facts);
    if (rc == ExitOk) out << factsTable(facts);
    return rc;
  } catch (const std::bad_alloc&) {
    err << "blocksim: out of memory\n";
    return ExitOutOfMemory;
  }
}

}  // namespace blocksim
