// Showing a model without running it: `blocksim info` (a table of its
// blocks) and `blocksim draw` (its diagram through Graphviz). Both read and
// prepare the model as `blocksim run` does, so they show what a run would
// settle (widths, sample times, states) and fail as a run would, then
// terminate every block without a step.
#ifndef BLOCKSIM_INSPECT_H
#define BLOCKSIM_INSPECT_H

#include <stdint.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "runner.h"

namespace blocksim {

// What a prepared block looks like, as text ready to show.
struct BlockFacts {
  int block = 0;     // index in Model::blocks
  std::string name;  // the block's name
  std::string from;  // its plug-in, or "host KIND" for a host source
  bool level2 = false;
  // Widths: one number, or one per port of a level-2 block ("2 | 2");
  // "-" for the inputs of a host source.
  std::string inputs, outputs;
  int32_t outputWidth = 0;
  // The sample times as declared and settled ("0.3", "0.3 offset 0.1",
  // "continuous", "constant", "inherited → 0.1"), several joined by "; ",
  // the ports of a level-2 block by " | ".
  std::string sampleTime;
  // The settled sample times alone: blocks with the same rate share it.
  std::string rate;
  int32_t continuousStates = 0, discreteStates = 0;
};

// The blocks of a prepared model in run order.
std::vector<BlockFacts> blockFacts(PreparedModel& prepared);

// Prepares the model, takes the facts of its blocks and terminates them.
// Returns ExitOk, or the status a run would give for the same mistake or
// failure (its messages on err).
int inspectModel(const std::string& modelPath, const RunOptions& options, std::ostream& err,
                 PreparedModel& prepared, std::vector<BlockFacts>& facts);

// The facts as an aligned table, a header line first.
std::string factsTable(const std::vector<BlockFacts>& facts);

// The diagram in Graphviz's DOT language: a box per block coloured by its
// rate, an edge per reference labelled with its width, a legend of the
// rates. Every string is quoted.
std::string dotText(const Model& model, const std::vector<BlockFacts>& facts);

// A DOT string in double quotes (a quote or backslash inside escaped).
std::string dotQuoted(const std::string& s);

// `blocksim info`: prepares the model and prints its table to out. Returns
// the status a run would give for the same mistake or failure, else ExitOk.
int infoModel(const std::string& modelPath, const RunOptions& options, std::ostream& out, std::ostream& err);

// `blocksim draw`: prepares the model and draws its diagram into svgPath
// with `dot -Tsvg` (the DOT text on its standard input), through a temporary
// file beside svgPath renamed into place when dot succeeds. Returns ExitOk;
// the status a run would give; ExitMistake for an svgPath that is the model,
// not a regular file or holds a control character; ExitPlotFailed when dot
// cannot be run or fails; 128 + the signal that stopped it.
int drawModel(const std::string& modelPath, const std::string& svgPath, const RunOptions& options,
              std::ostream& err);

}  // namespace blocksim

#endif
