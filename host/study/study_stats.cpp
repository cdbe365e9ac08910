/*
 * Turns a finished point's signal figures into table cells, pools error counts over seeds into
 * rates per combination of varied values with 95 % Clopper-Pearson intervals, and evaluates
 * reference-curve expressions at one x. statCells writes each signal's statistics and then five
 * cells per error rate. poolRates reads those error cells back from each point's numeric cells by
 * counting back from the end of the statistic columns, and pooledTable formats the sums through
 * clopperPearson. Points come in groups of seeds.count consecutive numbers, one group per
 * combination, which both poolRates and pooledTable rely on.
 */
#include "study_stats.h"

#include <math.h>

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/beta.hpp>

#include "csv.h"
#include "expression.h"
#include "text.h"

namespace blocksim {

namespace {

// Boost.Math reports a domain error through errno and a NaN instead of an
// exception; the counts are checked before they get there.
using Quiet = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::errno_on_error>,
    boost::math::policies::overflow_error<boost::math::policies::errno_on_error>,
    boost::math::policies::evaluation_error<boost::math::policies::errno_on_error>>;

// A two-sided level: each bound leaves alpha/2 = 0.025 outside, giving the 95 % interval.
const double kAlpha = 0.05;

// Whole, finite and non-negative, e.g. 3.0 passes while 2.5, -1 and NaN fail.
bool isCount(double v) { return isfinite(v) && v >= 0.0 && v == floor(v); }

}  // namespace

RateInterval clopperPearson(double errors, double compared) {
  if (!isCount(errors) || !isCount(compared) || compared == 0.0 || errors > compared) return {NAN, NAN, NAN};
  // The bounds are the alpha/2 quantile of Beta(k, n-k+1) and the 1-alpha/2
  // quantile of Beta(k+1, n-k).
  const double k = errors, n = compared;
  // Beta(0, …) has no quantile, so the low bound is fixed at 0 when k = 0, and likewise high is 1
  // when k = n. Example: 0 errors in 10 gives rate 0, low 0, and high the 0.975 quantile of
  // Beta(1, 10), about 0.31.
  const double low = k == 0.0 ? 0.0 : boost::math::ibeta_inv(k, n - k + 1.0, kAlpha / 2, Quiet());
  const double high = k == n ? 1.0 : boost::math::ibeta_inv(k + 1.0, n - k, 1.0 - kAlpha / 2, Quiet());
  return {k / n, low, high};
}

std::vector<std::string> statCells(const Study& study, const std::vector<SignalFigures>& figures) {
  std::vector<std::string> cells;
  // Cells run signal by signal, each in its listed order; a signal that is only named by an error
  // rate has an empty list and adds no cell.
  for (size_t s = 0; s < figures.size() && s < study.stats.lists.size(); ++s)
    for (Stat st : study.stats.lists[s]) appendNumber(cells.emplace_back(), figures[s].value(st));
  for (const ErrorRate& r : study.rates) {
    // A rate uses each count signal's last figure; figures must cover every index stored in
    // r.errors and r.compared.
    const double errors = figures[r.errors].last, compared = figures[r.compared].last;
    const RateInterval i = clopperPearson(errors, compared);
    for (double v : {errors, compared, i.rate, i.low, i.high}) appendNumber(cells.emplace_back(), v);
  }
  return cells;
}

PooledRates poolRates(const Study& study, const std::vector<std::pair<size_t, std::vector<double>>>& points) {
  // One combination per seeds.count consecutive points, e.g. 12 points with 4 seeds give
  // combinations 0 to 2.
  const size_t combinations = study.points() / static_cast<size_t>(study.seeds.count);
  const size_t rates = study.rates.size();
  const size_t first = study.statColumnCount() - rates * kErrorRateColumnCount;
  PooledRates p;
  p.seeds.assign(combinations, 0);
  p.errors.assign(combinations * rates, 0.0);
  p.compared.assign(combinations * rates, 0.0);
  for (const auto& [k, stats] : points) {
    const size_t c = k / static_cast<size_t>(study.seeds.count);
    // Points out of range, or with too few cells, are passed over without counting a seed.
    if (c >= combinations || stats.size() < first + rates * kErrorRateColumnCount) continue;
    ++p.seeds[c];
    for (size_t r = 0; r < rates; ++r) {
      // Only errors and compared are summed; the rate and its bounds are recomputed from the sums
      // in pooledTable.
      p.errors[c * rates + r] += stats[first + r * kErrorRateColumnCount];
      p.compared[c * rates + r] += stats[first + r * kErrorRateColumnCount + 1];
    }
  }
  return p;
}

std::string pooledTable(const Study& study, const PooledRates& pooled) {
  std::string t;
  for (const Axis& a : study.axes) t += csvField(a.name) + ",";
  t += "seeds";
  for (const ErrorRate& r : study.rates)
    for (const char* c : kErrorRateColumns) t += "," + csvField(r.name + "." + c);
  t += "\n";
  const size_t rates = study.rates.size();
  std::vector<size_t> index;
  int64_t repetition;
  for (size_t c = 0; c < pooled.seeds.size(); ++c) {
    // The first point of combination c gives its axis indexes; the repetition is not used.
    study.decompose(c * static_cast<size_t>(study.seeds.count), index, repetition);
    for (size_t a = 0; a < study.axes.size(); ++a) t += study.axes[a].cells[index[a]] + ",";
    t += std::to_string(pooled.seeds[c]);
    for (size_t r = 0; r < rates; ++r) {
      const double errors = pooled.errors[c * rates + r], compared = pooled.compared[c * rates + r];
      const RateInterval i = clopperPearson(errors, compared);
      // A combination with no pooled seed has compared 0, so its rate and bounds come out NaN.
      for (double v : {errors, compared, i.rate, i.low, i.high}) appendNumber(t += ",", v);
    }
    t += "\n";
  }
  return t;
}

bool evaluateAt(const std::string& expression, double x, double& y, std::string& why) {
  // A fresh scope for each call with only x defined; a result of more than one number is refused.
  ExpressionScope scope;
  std::vector<double> values;
  if (!scope.define("x", x, why) || !scope.evaluate(expression, values, why)) return false;
  if (values.size() != 1) {
    why = "the expression must give one number";
    return false;
  }
  y = values[0];
  return true;
}

}  // namespace blocksim
