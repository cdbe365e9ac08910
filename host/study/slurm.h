// `blocksim sweep --slurm`: the study's points as a Slurm job array, one
// array task a point (`blocksim sweep --point K`) or, where the points are
// more than the cluster's MaxArraySize, a chunk of them (`--chunk C
// --chunk-size S`), the table then gathered with --gather.
#ifndef BLOCKSIM_SLURM_H
#define BLOCKSIM_SLURM_H

#include <iosfwd>

#include "pointrunner.h"
#include "study.h"
#include "sweep.h"

namespace blocksim {

// Prints the batch script of the study's points, or with --submit writes it
// to the results folder and hands it to sbatch (its exit status).
int slurmMode(const Study& study, const PointRunner& sweeper, const SweepOptions& options, std::ostream& out,
              std::ostream& err);

}  // namespace blocksim

#endif
