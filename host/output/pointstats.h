// Statistics of one study point, computed while its run logs its rows: the
// final value, mean, mean square, minimum, maximum, sample variance and
// standard deviation of chosen signals over
// the rows at or after a settling time. The run keeps the running figures of
// each signal (count, last value, sums, extremes); every statistic is
// computed from them, so that a statistic that needs no new figure is one
// entry of Stat and one case of SignalFigures::value.
#ifndef BLOCKSIM_POINTSTATS_H
#define BLOCKSIM_POINTSTATS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "csv.h"

namespace blocksim {

enum class Stat { Final, Mean, MeanSquare, Min, Max, Variance, Std };
const int kStatCount = 7;
// The statistics a study collects when it lists none (the first five).
const int kDefaultStatCount = 5;

// "final", "mean", "mean_square", "min", "max", "variance", "std".
const char* statName(Stat s);
bool statFromName(const std::string& name, Stat& s);

// What a point collects: the statistics listed for each signal (a logged
// column, "NAME[i]"), over the rows whose time is at least `settle` (every
// row when there is none). A signal with an empty list is kept for its
// figures alone (the counts of an error rate).
struct StatSpec {
  std::vector<std::string> signals;
  std::vector<std::vector<Stat>> lists;  // one per signal
  bool hasSettle = false;
  double settle = 0.0;
};

// The running figures of one signal. A NaN among the counted values makes
// every statistic but the final value NaN. The variance is the sample
// variance (divided by count - 1; NaN for a single value), from the sum of
// squared deviations from the running mean, which keeps its digits where
// sumSquares - sum^2/count would cancel them (a small spread about a large
// mean).
struct SignalFigures {
  uint64_t count = 0;
  double last = 0.0, sum = 0.0, sumSquares = 0.0, min = 0.0, max = 0.0, deviations = 0.0;
  bool nan = false;

  void add(double v);
  double value(Stat s) const;
};

// The longest logged row (as CSV text, without its line feed) a point may
// have: the bound a study has always held a point's log to.
const size_t kMaxPointRowBytes = size_t(1) << 20;

// A log that keeps the figures of the requested signals (StatSpec) while the rows are
// written, and passes every row on to another log (when there is one).
class PointStatsLog : public LogWriter {
 public:
  explicit PointStatsLog(const StatSpec& spec) : spec_(spec) {}

  // The run's logged columns; rows go on to next (may be null).
  void setColumns(const std::vector<CsvColumns>& columns, LogWriter* next);
  void writeRow(double time) override;
  void flush() override;
  bool good() const override;

  // Why the point has no statistics: a signal not logged, a row too long,
  // no row counted; "" when it has them.
  std::string why() const;
  // One per requested signal, in the StatSpec's order.
  const std::vector<SignalFigures>& figures() const { return figures_; }

 private:
  size_t rowLength(double time) const;

  const StatSpec& spec_;
  std::vector<CsvColumns> columns_;
  std::vector<const double*> values_;  // of each signal
  std::vector<SignalFigures> figures_;
  LogWriter* next_ = nullptr;
  std::string missing_;        // the first signal not logged
  bool headerTooLong_ = false;
  bool rowTooLong_ = false;
  bool measureRows_ = false;  // a row may pass the bound
};

}  // namespace blocksim

#endif
