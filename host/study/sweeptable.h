// The results table of a sweep: its rows (one per point, in point order),
// read back for the plot and for gathering, and the table written whole with
// its plot.
#ifndef BLOCKSIM_SWEEPTABLE_H
#define BLOCKSIM_SWEEPTABLE_H

#include <stddef.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "study.h"
#include "sweep.h"

namespace blocksim {

// The row of point k: its leading cells, its statistic cells (empty ones
// where cells has none), its status and message, and a line feed.
std::string tableRow(const Study& study, size_t k, int code, const std::string& message,
                     const std::vector<std::string>& cells);

// Whether a row reports a complete point (status 0, no message), with its
// statistics.
bool rowStatistics(const Study& study, const std::string& row, std::vector<double>& stats);

// Writes the table; draws --plot unless `plot` is false (a stopped sweep
// draws nothing). Sets `written` when the table is in place.
int writeTable(const Study& study, const SweepOptions& options, const std::string& path,
               const std::vector<std::string>& rows, bool plot, bool& written, std::ostream& err);

}  // namespace blocksim

#endif
