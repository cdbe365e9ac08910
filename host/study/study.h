// Study files of `blocksim sweep`: a model, the values to vary, the seeds to
// repeat every point with, and the statistics to collect per point. A study
// is read once; its points are numbered 0 ... points()-1, the first [[vary]]
// changing slowest and the seed fastest.
#ifndef BLOCKSIM_STUDY_H
#define BLOCKSIM_STUDY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pointstats.h"

namespace blocksim {

// One [[vary]]: its column in the table, its values, and what each value sets
// (one or more model values, as TOML texts).
struct Axis {
  std::string name;
  std::vector<double> numbers;     // the values, for the plot
  std::vector<std::string> cells;  // the values as the table shows them
  std::vector<std::string> targets;            // "NAME.params[K]" or "NAME.KEY"
  std::vector<std::vector<std::string>> texts;  // [target][value]: the TOML text set
};

// [seeds]: every point is repeated with the seeds first, first+1, ...,
// first+count-1. The listed parameters' elements are numbered one after the
// other across the list (e = 0, 1, ...); with seed s element e is set to
// s + e*count, so no two elements of any two repetitions share a seed.
struct Seeds {
  bool given = false;
  int64_t first = 1;
  int64_t count = 1;
  std::vector<std::string> targets;
  std::vector<size_t> widths;  // elements of each target (0: a plain number)
};

// An error rate: the final values of an error count and of a count of
// compared samples (the `errorrate` block's outputs 1 and 2). Its table
// columns are NAME.errors, NAME.compared, NAME.rate, NAME.low, NAME.high.
const char* const kErrorRateColumns[] = {"errors", "compared", "rate", "low", "high"};
const size_t kErrorRateColumnCount = 5;

struct ErrorRate {
  std::string name;
  size_t errors = 0, compared = 0;  // indices into StatSpec::signals
};

// A curve drawn into a panel of the plot: y as an expression of x, the first
// varied value.
struct Reference {
  std::string panel, title, expression;
};

// [plot]: the panels drawn on a log y axis (by panel name: "SIGNAL.STAT" or
// an error rate's name) and the reference curves.
struct PlotSpec {
  std::vector<std::string> logY;
  std::vector<Reference> references;
};

// [stop] rate_below: the climb of the first [[vary]] ends once the error
// rate `rate` (an index into Study::rates), pooled over the seeds, is below
// `below` at one of its values; the later values of that line are skipped.
struct RateFloor {
  bool given = false;
  size_t rate = 0;
  double below = 0.0;
};

struct Study {
  std::string path;       // as given
  std::string name;       // the file name without ".toml"
  std::string modelPath;  // as the study writes it (in messages)
  std::string modelFile;  // absolute, for the runs
  bool hasStop = false;   // stop_time: replaces the model's
  double stop = 0.0;
  bool hasTimeLimit = false;  // time_limit, in seconds
  double timeLimit = 0.0;
  std::vector<Axis> axes;
  Seeds seeds;
  StatSpec stats;
  std::vector<ErrorRate> rates;
  PlotSpec plot;
  RateFloor floor;
  // What a point's run reads besides its values (provenance.h digests them).
  std::string studyDigest, modelDigest;  // SHA-256 of the study's and the model's text
  std::vector<std::string> dataFiles;    // the model's data files, as its runs open them
  std::vector<std::string> plugins;      // the plug-ins its blocks name, sorted, each once

  // At most kMaxPoints in a study read without mistakes (kMaxPoints + 1 for
  // one with too many).
  size_t points() const;
  // The value index of each axis at point k, then the repetition.
  void decompose(size_t k, std::vector<size_t>& valueIndex, int64_t& repetition) const;
  // The --set texts of point k.
  std::vector<std::string> sets(size_t k) const;
  // The table header "point,AXIS...,seed,SIGNAL.STAT...,status,message".
  std::string header() const;
  // The statistic columns: "SIGNAL.STAT" per signal and statistic, then the
  // five of each error rate.
  std::vector<std::string> statColumns() const;
  size_t statColumnCount() const;
  // The cells of point k before its statistics: "K,VALUE...,SEED".
  std::string leadingCells(size_t k) const;
};

// The largest number of points a study may have. A million runs are days of
// machine time at a fraction of a second each, the table of their rows stays
// within a few hundred MB, and a Slurm array (at most 4000001 tasks however a
// cluster is set, 1001 by default) can still take them. A study with more is
// refused at the [[vary]] values or [seeds] count that pass the limit.
const size_t kMaxPoints = 1000000;

// Reads and checks the study and the parts of its model it names. On failure
// returns false with one "FILE:LINE: WHAT" per mistake.
bool readStudy(const std::string& path, Study& study, std::vector<std::string>& mistakes);

}  // namespace blocksim

#endif
