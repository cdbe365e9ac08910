#include "sweep.h"

#include <sched.h>
#include <stdio.h>
#include <unistd.h>

#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "interrupt.h"
#include "pointrunner.h"
#include "ratefloor.h"
#include "slurm.h"
#include "study.h"
#include "sweepfiles.h"
#include "sweeptable.h"

namespace blocksim {

namespace {

// The cores this process may use.
int cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// The first line of a kept row file: the study's fingerprint.
std::string fingerprintLine(const Study& study) {
  char buf[40];
  snprintf(buf, sizeof buf, "# study %016llx\n", static_cast<unsigned long long>(study.fingerprint));
  return buf;
}

// "3, 5-7, 9" for the listed numbers (in order), at most 40 runs of them.
std::string listRanges(const std::vector<size_t>& n) {
  std::string out;
  size_t runs = 0;
  for (size_t i = 0; i < n.size();) {
    size_t j = i;
    while (j + 1 < n.size() && n[j + 1] == n[j] + 1) ++j;
    if (++runs > 40) return out + ", ...";
    if (!out.empty()) out += ", ";
    out += std::to_string(n[i]);
    if (j > i) out += "-" + std::to_string(n[j]);
    i = j + 1;
  }
  return out;
}

// ", N skipped" when the error-rate floor skipped points.
std::string skippedNote(size_t skipped) {
  return skipped == 0 ? std::string() : ", " + std::to_string(skipped) + " skipped";
}

// --gather: the table from the row files that points run alone have left.
int gatherMode(const Study& study, const PointRunner& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  std::vector<std::string> rows(points);
  std::vector<size_t> missing;
  size_t failed = 0;
  const std::string expected = fingerprintLine(study);
  for (size_t k = 0; k < points; ++k) {
    std::string text;
    const std::string lead = std::to_string(k) + ",";
    // A row file is the study's fingerprint and one row of this point.
    if (readFile(sweeper.rowPath(k), text, 1 << 16) && text.compare(0, expected.size(), expected) == 0 &&
        text.compare(expected.size(), lead.size(), lead) == 0 && text.back() == '\n' &&
        text.find('\n', expected.size()) == text.size() - 1) {
      rows[k] = text.substr(expected.size());
      std::vector<double> stats;
      if (!rowStatistics(study, rows[k], stats)) ++failed;
    }
  }
  // A Slurm array runs every point: those past the error-rate floor are
  // skipped here, whether they ran or not.
  size_t failedSkipped = 0;
  const size_t skipped = skipPastFloor(study, rows, failedSkipped);
  failed -= failedSkipped;
  for (size_t k = 0; k < points; ++k)
    if (rows[k].empty()) missing.push_back(k);
  bool written = false;
  int rc = writeTable(study, options, sweeper.tablePath(), rows, true, written, err);
  err << "blocksim: gathered " << points - missing.size() << " of " << points << " points (" << failed
      << " failed" << skippedNote(skipped) << ")"
      << (written ? " into " + sweeper.tablePath() : std::string("; no table written")) << "\n";
  if (!missing.empty())
    err << "blocksim: missing points (no row of this study in " << sweeper.results() << "/rows): "
        << listRanges(missing) << "\n";
  return rc != ExitOk ? rc : (missing.empty() && failed == 0 ? ExitOk : ExitBlockError);
}

// --point K: runs one point and leaves its row in a file for --gather.
int pointMode(const Study& study, PointRunner& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  if (options.point < 0 || static_cast<size_t>(options.point) >= points) {
    err << "blocksim: --point must be from 0 to " << points - 1 << "\n";
    return ExitMistake;
  }
  const size_t k = static_cast<size_t>(options.point);
  if (!makeDir(sweeper.results() + "/rows")) {
    err << "blocksim: cannot make the folder " << sweeper.results() << "/rows\n";
    return ExitOutputFailed;
  }
  if (!sweeper.run({k}, 1, false)) return ExitOutputFailed;
  if (sweeper.stopSignal() != 0) {
    // No row is kept: the point counts as missing when gathering.
    err << "blocksim: " << signalName(sweeper.stopSignal()) << ": point " << k << " was stopped, no row kept\n";
    return ExitSignalBase + sweeper.stopSignal();
  }
  if (!writeFile(sweeper.rowPath(k), fingerprintLine(study) + sweeper.row(k))) {
    err << "blocksim: cannot write " << sweeper.rowPath(k) << "\n";
    return ExitOutputFailed;
  }
  return sweeper.failed() == 0 ? ExitOk : ExitBlockError;
}

// Without a mode: runs every point, -j at a time, and writes the table.
int allPointsMode(const Study& study, PointRunner& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  std::vector<size_t> all(points);
  for (size_t k = 0; k < points; ++k) all[k] = k;
  int jobs = options.jobs > 0 ? options.jobs : cores();
  if (!sweeper.run(all, jobs, true)) return ExitOutputFailed;
  std::vector<std::string> rows(points);
  for (size_t k = 0; k < points; ++k) rows[k] = sweeper.row(k);
  const int stopped = sweeper.stopSignal();
  // The points run past the error-rate floor while the points before them
  // were still running are skipped too, so that -j changes no row.
  size_t failedSkipped = 0;
  const size_t skipped = stopped == 0 ? skipPastFloor(study, rows, failedSkipped) : sweeper.skipped();
  const size_t failed = sweeper.failed() - failedSkipped;
  bool written = false;
  int rc = writeTable(study, options, sweeper.tablePath(), rows, stopped == 0, written, err);
  if (stopped != 0) {
    err << "blocksim: " << signalName(stopped) << ": the sweep stopped with " << sweeper.done() << " of " << points
        << " points done (" << failed << " failed" << skippedNote(skipped) << "), " << sweeper.notRunCount()
        << " not run; "
        << (written ? "the table so far is in " + sweeper.tablePath() : std::string("no table written")) << "\n";
    return ExitSignalBase + stopped;
  }
  err << "blocksim: " << points << " points (" << failed << " failed" << skippedNote(skipped) << ")"
      << (written ? " into " + sweeper.tablePath() : std::string("; no table written")) << "\n";
  return rc != ExitOk ? rc : (failed == 0 ? ExitOk : ExitBlockError);
}

// Checks the options and reads the study, then hands over to the one mode asked for.
int sweep(const SweepOptions& options, std::ostream& out, std::ostream& err) {
  const int modes = options.count + options.hasPoint + options.gather + options.slurm;
  if (modes > 1 || (options.submit && !options.slurm)) {
    err << "blocksim: --count, --point, --gather and --slurm go alone (--submit with --slurm)\n";
    return ExitMistake;
  }
  if (options.hasTimeLimit && !(options.timeLimit >= 1e-3 && options.timeLimit <= 1e6)) {
    err << "blocksim: --time-limit must be from 0.001 to 1e6 seconds\n";
    return ExitMistake;
  }
  if (options.jobs < 0 || options.jobs > 1024) {
    err << "blocksim: -j must be from 1 to 1024\n";
    return ExitMistake;
  }
  Study study;
  std::vector<std::string> mistakes;
  if (!readStudy(options.study, study, mistakes)) {
    for (const std::string& m : mistakes) err << "blocksim: " << m << "\n";
    return ExitMistake;
  }
  if (!options.plot.empty() && study.axes.empty()) {
    err << "blocksim: --plot draws against the first varied value: the study has no [[vary]]\n";
    return ExitMistake;
  }
  if (options.count) {
    out << study.points() << "\n";
    return flushed(out, err);
  }
  PointRunner sweeper(study, options, err);
  if (options.slurm) return slurmMode(study, sweeper, options, out, err);
  if (options.gather) return gatherMode(study, sweeper, options, err);
  if (options.hasPoint) return pointMode(study, sweeper, options, err);
  return allPointsMode(study, sweeper, options, err);
}

}  // namespace

int runSweep(const SweepOptions& options, std::ostream& out, std::ostream& err) {
  try {
    return sweep(options, out, err);
  } catch (const std::bad_alloc&) {
    // Every point's process has been waited for and its folder removed.
    err << "blocksim: out of memory\n";
    return ExitOutOfMemory;
  }
}

}  // namespace blocksim
