/*
 * Builds, parses and writes a sweep's CSV rows. tableRow lays out a row as leading cells, exactly
 * statColumnCount statistic cells, a status code and a quoted message. rowStatistics splits that
 * same layout back and accepts only status 0 with an empty message. writeTable joins the header
 * and rows into the table file, then writes pooled.csv when the study has rates, then draws the
 * plot.
 */
#include "sweeptable.h"

#include <stdlib.h>

#include <ostream>

#include "csv.h"
#include "study_plot.h"
#include "study_stats.h"
#include "sweepfiles.h"

namespace blocksim {

std::string tableRow(const Study& study, size_t k, int code, const std::string& message,
                     const std::vector<std::string>& cells) {
  std::string row = study.leadingCells(k);
  const size_t count = study.statColumnCount();
  // Extra cells are dropped and missing ones left empty, so every row has the same width. With 3
  // columns and cells {"1.5"}, this adds ",1.5,,".
  for (size_t i = 0; i < count; ++i) row += "," + (i < cells.size() ? cells[i] : std::string());
  return row + "," + std::to_string(code) + "," + csvField(message) + "\n";
}

bool rowStatistics(const Study& study, const std::string& row, std::vector<double>& stats) {
  // The leading fields are 1, one per axis and one more with seeds. With 2 axes, seeds and 3
  // statistics, lead is 4 and 8 fields are split off. What follows the last comma must be exactly
  // "\n", an empty message.
  const size_t lead = 1 + study.axes.size() + (study.seeds.given ? 1 : 0);
  const size_t count = study.statColumnCount();
  std::vector<std::string> fields;
  size_t begin = 0;
  while (fields.size() < lead + count + 1) {
    size_t comma = row.find(',', begin);
    if (comma == std::string::npos) return false;
    fields.push_back(row.substr(begin, comma - begin));
    begin = comma + 1;
  }
  if (fields.back() != "0" || row.compare(begin, std::string::npos, "\n") != 0) return false;
  stats.clear();
  // strtod yields 0 for an empty or non-numeric cell.
  for (size_t i = lead; i < lead + count; ++i) stats.push_back(strtod(fields[i].c_str(), nullptr));
  return true;
}

int writeTable(const Study& study, const SweepOptions& options, const std::string& path,
               const std::vector<std::string>& rows, bool plot, bool& written, std::ostream& err) {
  std::string table = study.header() + "\n";
  std::vector<StudyPlotPoint> plotted;
  std::vector<std::pair<size_t, std::vector<double>>> complete;  // for the pooled error rates
  for (size_t k = 0; k < rows.size(); ++k) {
    table += rows[k];
    StudyPlotPoint p;
    p.point = k;
    // Rows are parsed only when the plot or the pooled rates need them. Empty rows add nothing to
    // the table and are skipped, but k stays the point's index.
    if ((plot || !study.rates.empty()) && !rows[k].empty() && rowStatistics(study, rows[k], p.stats)) {
      if (!study.rates.empty()) complete.emplace_back(k, p.stats);
      if (plot) plotted.push_back(p);
    }
  }
  written = writeFile(path, table);
  if (!written) {
    err << "blocksim: cannot write " << path << "\n";
    return ExitOutputFailed;
  }
  // The error rates pooled over the seeds, beside the table.
  if (!study.rates.empty()) {
    // pooled.csv goes in the table's folder. A path without a slash gives npos + 1 = 0, so it goes
    // in the current folder.
    const std::string pooled = path.substr(0, path.rfind('/') + 1) + "pooled.csv";
    if (!writeFile(pooled, pooledTable(study, poolRates(study, complete)))) {
      err << "blocksim: cannot write " << pooled << "\n";
      return ExitOutputFailed;
    }
  }
  if (plot && !options.plot.empty()) {
    std::string why, note;
    const bool drawn = drawStudyPlot(study, plotted, options.plot, why, note);
    // A note is printed even when drawing succeeds.
    if (!note.empty()) err << "blocksim: --plot: " << note << "\n";
    if (!drawn) {
      err << "blocksim: --plot: " << why << "\n";
      return ExitPlotFailed;
    }
  }
  return ExitOk;
}

}  // namespace blocksim
