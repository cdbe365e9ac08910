#include "sweep.h"

#include <sched.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "interrupt.h"
#include "pointrunner.h"
#include "provenance.h"
#include "ratefloor.h"
#include "rowstore.h"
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

// The failed, skipped and kept points, as the summary lines say them.
std::string countsNote(size_t failed, size_t skipped, size_t kept) {
  return std::to_string(failed) + " failed" + skippedNote(skipped) +
         (kept == 0 ? std::string() : "; " + std::to_string(kept) + " kept from an earlier run");
}

// The kept rows of the study, their key and the folder they are kept in.
struct Kept {
  Provenance provenance;
  RowStore store;
  std::vector<std::string> rows;  // per point: the row taken, or ""
  size_t taken = 0, failed = 0, other = 0;

  Kept(const Study& study, const PointRunner& sweeper, const SweepOptions& options)
      : provenance(provenanceOf(study, options.blocksim.empty() ? selfPath() : options.blocksim, options.pluginDir)),
        store(study, sweeper.results(), provenance.key),
        rows(study.points()) {}

  // Takes the kept rows of points first ... last - 1: every one (gathering),
  // or only those of points done (RowStore::done).
  void take(const Study& study, size_t first, size_t last, bool doneOnly) {
    std::vector<double> stats;
    for (size_t k = first; k < last; ++k) {
      const RowStore::Kept kept = store.load(k, rows[k]);
      if (kept == RowStore::OtherProvenance) ++other;
      if (kept != RowStore::Taken || (doneOnly && !RowStore::done(study, rows[k]))) {
        rows[k].clear();
        continue;
      }
      ++taken;
      if (!rowStatistics(study, rows[k], stats)) ++failed;
    }
  }

  // Says how many rows of another provenance were not taken.
  void sayOther(const std::string& what, std::ostream& err) const {
    if (other > 0)
      err << "blocksim: " << other << " rows in " << store.folder()
          << " were made with another blocksim, plug-in, model, data file or study setting: " << what << "\n";
  }
};

// Runs those of points first ... last - 1 without a kept row, keeping each
// row as it is recorded (`unkept` counts those that could not be written,
// the first one said on err); false (said on err) when the folders could not
// be made.
bool runPending(PointRunner& sweeper, Kept& kept, size_t first, size_t last, int jobs, bool alone, size_t& unkept,
                std::ostream& err) {
  if (!makeDir(kept.store.folder())) {
    err << "blocksim: cannot make the folder " << kept.store.folder() << "\n";
    return false;
  }
  std::vector<size_t> pending;
  for (size_t k = first; k < last; ++k)
    if (kept.rows[k].empty()) pending.push_back(k);
  unkept = 0;
  sweeper.setKnown(kept.rows);
  sweeper.setOnRow([&](size_t k) {
    if (!kept.store.keep(k, sweeper.row(k)) && unkept++ == 0)
      err << "blocksim: cannot write " << kept.store.path(k) << "\n";
  });
  const bool ran = sweeper.run(pending, jobs > 0 ? jobs : cores(), alone);
  sweeper.setOnRow(nullptr);
  return ran;
}

// Writes the provenance beside a written table.
int writeProvenance(const PointRunner& sweeper, const Kept& kept, std::ostream& err) {
  const std::string path = sweeper.results() + "/provenance.toml";
  if (writeFile(path, kept.provenance.text)) return ExitOk;
  err << "blocksim: cannot write " << path << "\n";
  return ExitOutputFailed;
}

// --gather: the table from the rows that points run alone have kept.
int gatherMode(const Study& study, const PointRunner& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  Kept kept(study, sweeper, options);
  kept.take(study, 0, points, false);
  std::vector<std::string>& rows = kept.rows;
  size_t failed = kept.failed;
  // A Slurm array runs every point: those past the error-rate floor are
  // skipped here, whether they ran or not.
  size_t failedSkipped = 0;
  const size_t skipped = skipPastFloor(study, rows, failedSkipped);
  failed -= failedSkipped;
  std::vector<size_t> missing;
  for (size_t k = 0; k < points; ++k)
    if (rows[k].empty()) missing.push_back(k);
  bool written = false;
  int rc = writeTable(study, options, sweeper.tablePath(), rows, true, written, err);
  if (written && rc == ExitOk) rc = writeProvenance(sweeper, kept, err);
  err << "blocksim: gathered " << points - missing.size() << " of " << points << " points (" << failed
      << " failed" << skippedNote(skipped) << ")"
      << (written ? " into " + sweeper.tablePath() : std::string("; no table written")) << "\n";
  kept.sayOther("not taken", err);
  if (!missing.empty())
    err << "blocksim: missing points (no row of this study in " << kept.store.folder() << "): " << listRanges(missing)
        << "\n";
  return rc != ExitOk ? rc : (missing.empty() && failed == 0 ? ExitOk : ExitBlockError);
}

// --point K and --chunk C: runs those points (the ones without a kept row)
// and keeps their rows for --gather.
int pointsMode(const Study& study, PointRunner& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  size_t first = 0, last = 0;
  if (options.hasPoint) {
    if (options.point < 0 || static_cast<size_t>(options.point) >= points) {
      err << "blocksim: --point must be from 0 to " << points - 1 << "\n";
      return ExitMistake;
    }
    first = static_cast<size_t>(options.point);
    last = first + 1;
  } else {
    const long long size = options.chunkSize, chunks = size < 1 ? 0 : (static_cast<long long>(points) + size - 1) / size;
    if (size < 1 || size > static_cast<long long>(kMaxPoints)) {
      err << "blocksim: --chunk needs --chunk-size from 1 to " << kMaxPoints << "\n";
      return ExitMistake;
    }
    if (options.chunk < 0 || options.chunk >= chunks) {
      err << "blocksim: --chunk must be from 0 to " << chunks - 1 << " (" << points << " points in chunks of " << size
          << ")\n";
      return ExitMistake;
    }
    first = static_cast<size_t>(options.chunk * size);
    last = std::min(points, first + static_cast<size_t>(size));
  }
  Kept kept(study, sweeper, options);
  kept.take(study, first, last, true);
  kept.sayOther("their points run again", err);
  size_t unkept = 0;
  if (!runPending(sweeper, kept, first, last, options.hasPoint ? 1 : options.jobs, false, unkept, err) || unkept > 0)
    return ExitOutputFailed;
  if (sweeper.stopSignal() != 0) {
    err << "blocksim: " << signalName(sweeper.stopSignal()) << ": "
        << (options.hasPoint ? "point " + std::to_string(first) + " was stopped, no row kept\n"
                             : "chunk " + std::to_string(options.chunk) + " was stopped; the rows of its " +
                                   std::to_string(sweeper.done()) + " points done are kept\n");
    return ExitSignalBase + sweeper.stopSignal();
  }
  return sweeper.failed() + kept.failed == 0 ? ExitOk : ExitBlockError;
}

// Without a mode: runs every point without a kept row, -j at a time, and
// writes the table.
int allPointsMode(const Study& study, PointRunner& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  Kept kept(study, sweeper, options);
  if (options.fresh) removeTree(kept.store.folder());
  kept.take(study, 0, points, true);
  kept.sayOther("not taken, their points run again", err);
  size_t unkept = 0;
  if (!runPending(sweeper, kept, 0, points, options.jobs, true, unkept, err)) return ExitOutputFailed;
  std::vector<std::string> rows(points);
  for (size_t k = 0; k < points; ++k) rows[k] = sweeper.row(k);
  const int stopped = sweeper.stopSignal();
  // The points run past the error-rate floor while the points before them
  // were still running are skipped too, so that -j changes no row.
  size_t failedSkipped = 0;
  const size_t skipped = stopped == 0 ? skipPastFloor(study, rows, failedSkipped) : sweeper.skipped();
  const size_t failed = sweeper.failed() + kept.failed - failedSkipped;
  bool written = false;
  int rc = writeTable(study, options, sweeper.tablePath(), rows, stopped == 0, written, err);
  if (written && rc != ExitOutputFailed) {
    const int wrote = writeProvenance(sweeper, kept, err);
    if (rc == ExitOk) rc = wrote;
  }
  // The table is whole, but a sweep run again would run those points again.
  if (unkept > 0 && rc == ExitOk) rc = ExitOutputFailed;
  const std::string counts = countsNote(failed, skipped, kept.taken);
  if (stopped != 0) {
    err << "blocksim: " << signalName(stopped) << ": the sweep stopped with " << sweeper.done() + kept.taken << " of "
        << points << " points done (" << counts << "), " << sweeper.notRunCount() << " not run; "
        << (written ? "the table so far is in " + sweeper.tablePath() : std::string("no table written")) << "\n";
    return ExitSignalBase + stopped;
  }
  err << "blocksim: " << points << " points (" << counts << ")"
      << (written ? " into " + sweeper.tablePath() : std::string("; no table written")) << "\n";
  return rc != ExitOk ? rc : (failed == 0 ? ExitOk : ExitBlockError);
}

// Checks the options and reads the study, then hands over to the one mode asked for.
int sweep(const SweepOptions& options, std::ostream& out, std::ostream& err) {
  const int modes = options.count + options.hasPoint + options.hasChunk + options.gather + options.slurm;
  if (modes > 1 || (options.submit && !options.slurm) || (options.fresh && modes > 0) ||
      (options.chunkSize != 0 && !options.hasChunk && !options.slurm)) {
    err << "blocksim: --count, --point, --chunk, --gather and --slurm go alone (--submit with --slurm, "
           "--chunk-size with --chunk or --slurm, --fresh without any of them)\n";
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
  if (options.hasPoint || options.hasChunk) return pointsMode(study, sweeper, options, err);
  return allPointsMode(study, sweeper, options, err);
}

}  // namespace

int runSweep(const SweepOptions& options, std::ostream& out, std::ostream& err) {
  try {
    return sweep(options, out, err);
  } catch (const std::bad_alloc&) {
    // Every worker has been waited for and the scratch folders removed.
    err << "blocksim: out of memory\n";
    return ExitOutOfMemory;
  }
}

}  // namespace blocksim
