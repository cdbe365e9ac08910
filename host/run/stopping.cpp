// The [stop] conditions of a run: checked against the settled widths, armed
// with the output element each reads, and looked at after each step.
#include <string>

#include "simulation.h"
#include "simulation_parts.h"

namespace blocksim {

int Simulation::checkStopRules() {
  GraphMistake mistake;
  for (const StopCondition& c : model_.stopWhen) {
    if (!refFits(model_, c.ref, outWidth_, mistake)) return graphMistake(mistake);
    const int32_t width = refWidth(c.ref, outWidth_);
    if (width != 1)
      return modelMistake(c.line, "'" + c.text + "': '" + c.ref.text + "' is " + std::to_string(width) +
                                      " values wide; a stop condition reads one element (\"" + c.ref.block + "[i]\")");
  }
  return ExitOk;
}

void Simulation::armStopRules() {
  stops_.clear();
  for (const StopCondition& c : model_.stopWhen)
    stops_.push_back(StopCheck{nodes_[static_cast<size_t>(c.ref.source)]->y + (c.ref.whole ? 0 : c.ref.begin), &c});
}

int Simulation::stopMet() const {
  for (size_t i = 0; i < stops_.size(); ++i) {
    const double v = *stops_[i].value;
    const StopCondition& c = *stops_[i].rule;
    if (c.atMost ? v <= c.value : v >= c.value) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace blocksim
