// `blocksim run`: reads a model file, simulates it and writes its outputs —
// the CSV (to a file renamed into place at the end, or a stream) and the
// picture. The outputs are checked before anything runs: never onto the
// model, never both into one file, the picture only into a regular file.
// The run of a study point (runStudyPoint) writes no log unless --output
// names one, and hands its result to its caller instead (pointresult.h).
#ifndef BLOCKSIM_RUNNER_H
#define BLOCKSIM_RUNNER_H

#include <iosfwd>
#include <memory>
#include <string>

#include "blockwrites.h"
#include "pointresult.h"
#include "simulation.h"

namespace blocksim {

// A model read and its simulation prepared as a run does it (every block
// sized, ordered, its widths and sample times settled, started), for the
// run itself and for the commands that show a model without running it. The
// rules on what blocks write hold while it lives; its blocks are terminated
// when it goes, if nobody did so before.
class PreparedModel {
 public:
  PreparedModel() = default;
  PreparedModel(const PreparedModel&) = delete;
  PreparedModel& operator=(const PreparedModel&) = delete;

  // Reads the model (its mistakes and warnings go to err) and prepares the
  // simulation. Returns ExitOk, or the status a run would end with (every
  // block started so far is then terminated).
  int prepare(const std::string& modelPath, const RunOptions& options, std::ostream& err);
  const Model& model() const { return model_; }
  Simulation& simulation() { return *sim_; }

 private:
  Model model_;
  std::unique_ptr<BlockWriteGuard> writes_;
  std::unique_ptr<Simulation> sim_;
};

// Reads and runs the model; messages go to err. Returns an ExitStatus
// (ExitOutOfMemory when an allocation failed: what was made is given back,
// every started block terminated).
int runModel(const std::string& modelPath, const RunOptions& options, std::ostream& out, std::ostream& err);

// The run of a study point (options.result): its messages go on to err, its
// status, first message and statistics into result. Returns the status.
int runStudyPoint(const std::string& modelPath, const RunOptions& options, std::ostream& out, std::ostream& err,
                  PointResult& result);

}  // namespace blocksim

#endif
