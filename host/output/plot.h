// --plot: draws the logged signals of a run with gnuplot, one panel per
// logged block, each output as stair steps against time.
#ifndef BLOCKSIM_PLOT_H
#define BLOCKSIM_PLOT_H

#include <stddef.h>

#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "csv.h"

namespace blocksim {

// One panel: the CSV columns first ... first+count-1 (counted from 1, column
// 1 being the time) under the title.
struct PlotPanel {
  std::string title;
  size_t first = 0;
  size_t count = 0;
};

// The gnuplot script that draws the CSV file into the PNG file.
std::string plotScript(const std::string& csvPath, const std::string& pngPath,
                       const std::vector<PlotPanel>& panels);

// A gnuplot string in single quotes (a quote inside is doubled). A control
// character would end it: texts that may hold one are refused before.
std::string gnuplotQuoted(const std::string& s);

// Runs gnuplot on the script that script(OUTPUT) returns, where OUTPUT is a
// temporary file beside pngPath that is renamed to pngPath when gnuplot
// succeeds (the picture is never half written, nor replaced by a failed one).
// script returns "" when a path it would name holds a control character.
// False with why (gnuplot's messages included) otherwise. The script and
// gnuplot's messages are temporary files beside pngPath too: nothing is
// made elsewhere, so a process killed meanwhile leaves its leftovers in the
// picture's folder only. A SIGINT, SIGTERM or SIGHUP caught meanwhile
// (interrupt.h) stops gnuplot: false, why naming the signal.
bool runGnuplot(const std::string& pngPath, const std::function<std::string(const std::string&)>& script,
                std::string& why);

// Why a picture may not go to path (given with option, "--plot"): it is the
// model file, not a regular (or new) file, or its path holds a control
// character (the drawing program would read the rest as commands); "" when
// it may.
std::string pictureRefusal(const std::string& option, const std::string& path, const std::string& modelPath);

// Runs a program that draws a picture (argv[0], looked up on PATH, never
// through a shell) with its standard input from the file input ("" for
// none) and its standard output and errors into the file log, and waits for
// it. A SIGINT, SIGTERM or SIGHUP caught meanwhile (interrupt.h) stops it.
// True when it exited with status 0; else false with why: that it cannot be
// run (naming the Debian package to install), the signal, or that it failed
// with its messages.
bool runDrawingProgram(const std::vector<std::string>& argv, const std::string& package, const std::string& input,
                       const std::string& log, std::string& why);

// Runs gnuplot on the script, drawing into a temporary file beside the
// picture that is renamed into place when gnuplot succeeds. False with why
// when gnuplot cannot be run or fails (its messages are kept in why), or a
// path holds a control character (gnuplot would read the rest as commands).
bool drawPlot(const std::string& csvPath, const std::string& pngPath, const std::vector<PlotPanel>& panels,
              std::string& why);

// The most a picture draws: so many panels, so many outputs in one panel and
// in all (gnuplot reads the data once per curve; thousands of curves would
// take it minutes). What is left out is said when the run plots.
const size_t kMaxPlotPanels = 16;
const size_t kMaxPlotCurvesPerPanel = 16;
const size_t kMaxPlotCurves = 64;

// The rows a picture is drawn from: at most kMaxPlotRows, whatever the length
// of the run, so that gnuplot's time and memory stay bounded. A run of more
// rows is cut into buckets of consecutive rows; each bucket gives two rows,
// at its first and at its last time, holding for each output the lowest and
// the highest value in the bucket in the order they came. A spike or a stair
// step of a single row stays visible; a run of at most kMaxPlotRows rows is
// drawn from every row as it is.
const uint64_t kMaxPlotRows = 4000;

class PlotSampler : public LogWriter {
 public:
  // drawn: the outputs drawn; rows: the rows of a complete run; the rows
  // kept go to out as CSV (with its header).
  PlotSampler(const std::vector<CsvColumns>& drawn, uint64_t rows, std::ostream& out);
  void writeRow(double time) override;
  // Writes the bucket begun (a run that ended early) and flushes.
  void flush() override;
  bool good() const override { return csv_.good(); }

 private:
  void emit();

  std::vector<CsvColumns> drawn_;
  uint64_t bucket_;  // rows per bucket
  uint64_t inBucket_ = 0;
  double first_ = 0.0, last_ = 0.0;
  std::vector<double> low_, high_, row_;
  std::vector<uint64_t> lowAt_, highAt_;  // the row of the bucket each came from
  CsvWriter csv_;
};

}  // namespace blocksim

#endif
