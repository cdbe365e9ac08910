// The statistic cells of a study point, and the error rates pooled over the
// seeds of each combination of varied values (RESULTS/pooled.csv and the
// plot's confidence bars).
#ifndef BLOCKSIM_STUDY_STATS_H
#define BLOCKSIM_STUDY_STATS_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "study.h"

namespace blocksim {

// An error rate errors/compared with its 95 % Clopper-Pearson interval
// (exact binomial, from the beta quantiles). No error gives low 0 and a
// finite high; all samples in error give high 1. Counts that are no whole
// numbers with 0 <= errors <= compared, and compared = 0, give NaN for all
// three: there is no rate to state.
struct RateInterval {
  double rate, low, high;
};
RateInterval clopperPearson(double errors, double compared);

// The cells of a complete point from its run's figures, in the order of
// Study::statColumns.
std::vector<std::string> statCells(const Study& study, const std::vector<SignalFigures>& figures);

// The error rates of every combination of varied values, pooled over the
// seeds of its complete points (Σerrors / Σcompared): one row each of
// "VALUE...,seeds,NAME.errors,NAME.compared,NAME.rate,NAME.low,NAME.high...".
// `points` holds each complete point's number and its statistic cells as
// numbers (rowStatistics).
struct PooledRates {
  std::vector<size_t> seeds;              // [combination]: the complete points pooled
  std::vector<double> errors, compared;  // [combination * rates + r]
};
PooledRates poolRates(const Study& study, const std::vector<std::pair<size_t, std::vector<double>>>& points);
std::string pooledTable(const Study& study, const PooledRates& pooled);

// The value of a reference curve's expression at x (the first varied value),
// by the model's expression evaluator: its functions, pi and x, nothing else.
bool evaluateAt(const std::string& expression, double x, double& y, std::string& why);

}  // namespace blocksim

#endif
