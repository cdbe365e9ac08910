#include "runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "blockwrites.h"
#include "interrupt.h"
#include "npy.h"
#include "outfile.h"
#include "plot.h"
#include "pointresult.h"
#include "text.h"

namespace blocksim {

namespace {

bool isNpy(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".npy") == 0; }

// The file beside a .npy log that names its columns.
std::string columnsPath(const std::string& npy) { return npy + ".columns.txt"; }

// The checks of where the outputs go, made before anything runs: never onto
// the model, never both outputs into one file, the picture only into a
// regular (or new) file, and no control character in a path gnuplot reads.
std::string checkOutputPaths(const std::string& modelPath, const RunOptions& options) {
  const std::string model = fileIdentity(modelPath);
  const std::string csv = options.outputPath.empty() ? std::string() : fileIdentity(options.outputPath);
  if (!csv.empty() && csv == model) return "--output " + options.outputPath + " is the model file";
  std::string names;
  if (isNpy(options.outputPath)) {
    // Its header holds the row count, written afresh when the run ends.
    struct stat st;
    if (stat(options.outputPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return "--output " + options.outputPath + ": a .npy file is written to a regular file, not a pipe or device";
    names = fileIdentity(columnsPath(options.outputPath));
    if (!names.empty() && names == model) return "--output: " + columnsPath(options.outputPath) + " is the model file";
  }
  if (options.plotPath.empty()) return std::string();
  const std::string plot = fileIdentity(options.plotPath);
  if (!plot.empty() && plot == csv) return "--plot and --output name the same file";
  if (!plot.empty() && plot == names) return "--plot names the column file of --output";
  return pictureRefusal("--plot", options.plotPath, modelPath);
}

// The outputs drawn: a panel per logged block, within the picture's bounds;
// what is left out is said on err.
std::vector<CsvColumns> plotColumns(const std::vector<CsvColumns>& logged, std::ostream& err) {
  std::vector<CsvColumns> drawn;
  size_t curves = 0, blocks = 0;
  for (const CsvColumns& c : logged) {
    if (c.count == 0) continue;
    ++blocks;
    if (drawn.size() == kMaxPlotPanels || curves == kMaxPlotCurves) continue;
    CsvColumns d = c;
    d.count = std::min({c.count, kMaxPlotCurvesPerPanel, kMaxPlotCurves - curves});
    if (d.count < c.count)
      err << "blocksim: --plot: the panel of '" << c.name << "' draws " << d.count << " of its " << c.count
          << " outputs\n";
    curves += d.count;
    drawn.push_back(d);
  }
  if (drawn.size() < blocks)
    err << "blocksim: --plot: draws the first " << drawn.size() << " of the " << blocks << " logged blocks\n";
  return drawn;
}

// Says why the log could not be written; status 5 unless another is set.
int logFailed(std::ostream& err, const std::string& what, const std::string& why, int rc) {
  err << "blocksim: cannot write " << what << (why.empty() ? "" : ": " + why) << "\n";
  return rc == ExitOk ? ExitOutputFailed : rc;
}

// stats: a study point's statistics, kept from the logged rows (null for a
// plain run). A point's run writes no log unless --output names one.
int runChecked(const std::string& modelPath, const RunOptions& options, std::ostream& out, std::ostream& err,
               PointStatsLog* stats) {
  std::string why = checkOutputPaths(modelPath, options);
  if (!why.empty()) {
    err << "blocksim: " << why << "\n";
    return ExitMistake;
  }
  PreparedModel prepared;
  int rc = prepared.prepare(modelPath, options, err);
  if (rc != ExitOk) return rc;
  Simulation& sim = prepared.simulation();
  // The log: CSV, or a .npy file with its column names beside it.
  const bool npy = isNpy(options.outputPath);
  OutputFile file, namesFile;
  auto open = [&](OutputFile& f, const std::string& path) {
    why = f.open(path);
    if (!why.empty()) err << "blocksim: cannot write " << path << ": " << why << "\n";
    return why.empty();
  };
  if (!options.outputPath.empty() &&
      (!open(file, options.outputPath) || (npy && !open(namesFile, columnsPath(options.outputPath))))) {
    sim.terminate();
    return ExitOutputFailed;
  }
  std::ostream* stream = options.outputPath.empty() ? &out : &file.stream();
  const std::vector<CsvColumns> logged = sim.logColumns();
  std::unique_ptr<LogWriter> log;
  if (npy) {
    auto writer = std::make_unique<NpyWriter>(*stream);
    writer->setColumns(logged);
    writer->writeHeader(static_cast<uint64_t>(sim.loggedRows()));
    namesFile.stream() << writer->columnNames();
    log = std::move(writer);
  } else if (stats == nullptr || !options.outputPath.empty()) {
    auto writer = std::make_unique<CsvWriter>(std::vector<std::ostream*>{stream});
    writer->setColumns(logged);
    writer->writeHeader();
    log = std::move(writer);
  }
  LogWriter* rows = log.get();
  if (stats != nullptr) {
    stats->setColumns(logged, log.get());
    rows = stats;
  }
  // The plot reads rows of its own, a bounded number of them with only the
  // outputs it draws, from a temporary file beside the picture.
  std::unique_ptr<TempBeside> plotData;
  std::ofstream plotStream;
  std::unique_ptr<PlotSampler> plotRows;
  std::vector<PlotPanel> panels;
  if (!options.plotPath.empty()) {
    plotData = std::make_unique<TempBeside>(options.plotPath);
    if (!plotData->path().empty()) plotStream.open(plotData->path(), std::ios::binary | std::ios::trunc);
    if (!plotStream) {
      err << "blocksim: --plot: cannot make a temporary file beside " << options.plotPath << "\n";
      sim.terminate();
      return ExitPlotFailed;
    }
    std::vector<CsvColumns> drawn = plotColumns(logged, err);
    size_t column = 2;
    for (const CsvColumns& c : drawn) {
      panels.push_back(PlotPanel{c.name, column, c.count});
      column += c.count;
    }
    plotRows = std::make_unique<PlotSampler>(drawn, static_cast<uint64_t>(sim.loggedRows()), plotStream);
  }
  rc = sim.run(rows, plotRows.get());
  rows->flush();
  int trc = sim.terminate();
  if (rc == ExitOk) rc = trc;
  const std::string what = options.outputPath.empty() ? std::string("the CSV") : options.outputPath;
  if (npy) {
    // A .npy file is whole or absent: its header counts the rows in it, and
    // after a failed write nobody knows how many reached the disk.
    if (!rows->good() || !namesFile.stream().flush().good()) {
      file.discard();
      namesFile.discard();
      rc = logFailed(err, what, "a write failed, so no file is left", rc);
    } else if (!file.commit(why, false)) {
      namesFile.discard();
      rc = logFailed(err, what, why, rc);
    } else if (!namesFile.commit(why)) {
      rc = logFailed(err, columnsPath(options.outputPath), why, rc);
    }
  } else {
    // The rows written so far are kept, also after an error or an interrupt.
    if (!rows->good()) {
      rc = logFailed(err, options.outputPath.empty() ? what : "the CSV to " + what, std::string(), rc);
      if (!options.outputPath.empty()) file.commit(why);
    } else if (!options.outputPath.empty() && !file.commit(why)) {
      rc = logFailed(err, what, why, rc);
    }
  }
  if (rc == ExitOk && plotRows) {
    plotStream.close();
    if (!plotRows->good() || !plotStream) {
      err << "blocksim: --plot: cannot write the data of the picture\n";
      rc = ExitPlotFailed;
    } else if (!drawPlot(plotData->path(), options.plotPath, panels, why)) {
      // A signal while gnuplot draws stops it, as it stops a run.
      const int sig = interruptSignal();
      err << "blocksim: " << (sig != 0 ? "" : "--plot: ") << why << "\n";
      rc = sig != 0 ? ExitSignalBase + sig : ExitPlotFailed;
    }
  }
  return rc;
}

int runGuarded(const std::string& modelPath, const RunOptions& options, std::ostream& out, std::ostream& err,
               PointStatsLog* stats) {
  try {
    return runChecked(modelPath, options, out, err, stats);
  } catch (const std::bad_alloc&) {
    // Whatever was made is gone with the unwinding (the simulation terminates
    // the blocks it started); what is left is to say so.
    err << "blocksim: out of memory\n";
    return ExitOutOfMemory;
  }
}

}  // namespace

int PreparedModel::prepare(const std::string& modelPath, const RunOptions& options, std::ostream& err) {
  std::vector<std::string> mistakes;
  ReadOptions read;
  read.pluginDir = options.pluginDir;
  read.writeAnywhere = options.writeAnywhere;
  read.overwrite = options.overwrite;
  read.memoryLimit = options.memoryLimit;
  read.sets = options.sets;
  read.parsed = options.parsed;
  const bool modelRead = readModel(modelPath, read, model_, mistakes);
  // Reading stops between blocks on a signal: what it left out is no mistake.
  if (const int stopped = stoppedBeforeRun(err)) return stopped;
  if (!modelRead) {
    for (const std::string& m : mistakes) err << "blocksim: " << m << "\n";
    return ExitMistake;
  }
  for (const std::string& w : model_.warnings) err << "blocksim: " << w << "\n";
  // The files the blocks open for writing, held to the rules the model
  // check applied, until the last block is terminated.
  writes_ = std::make_unique<BlockWriteGuard>(WriteRules{options.writeAnywhere, options.overwrite});
  sim_ = std::make_unique<Simulation>(model_, options, err);
  const int rc = sim_->prepare();
  if (rc != ExitOk) sim_->terminate();
  return rc;
}

int runStudyPoint(const std::string& modelPath, const RunOptions& options, std::ostream& out, std::ostream& err,
                  PointResult& result) {
  const PointRequest& request = options.result;
  FirstMessage first(err.rdbuf(), modelPath, request.modelName);
  std::ostream teed(&first);
  PointStatsLog stats(request.stats);
  result = PointResult();
  result.status = runGuarded(modelPath, options, out, teed, &stats);
  result.message = result.status != ExitOk ? first.message() : stats.why();
  if (result.status == ExitOk && result.message.empty()) {
    result.signals = request.stats.signals;
    result.figures = stats.figures();
  }
  return result.status;
}

int runModel(const std::string& modelPath, const RunOptions& options, std::ostream& out, std::ostream& err) {
  return runGuarded(modelPath, options, out, err, nullptr);
}

}  // namespace blocksim
