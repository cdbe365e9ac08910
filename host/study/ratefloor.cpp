/*
 * Decides which points the error-rate floor skips. A line is the set of cells sharing every axis
 * value but the first; for each line, RateFloorWatch keeps how far its first-axis values are known
 * to stay above the floor and where the rate first fell below it. skippedRow advances that line
 * from the rows done so far, and skipPastFloor applies it to a whole table in point order.
 */
#include "ratefloor.h"

#include "study_stats.h"
#include "sweeptable.h"
#include "text.h"

namespace blocksim {

namespace {

const size_t kNoValue = static_cast<size_t>(-1);

}  // namespace

RateFloorWatch::RateFloorWatch(const Study& study) : study_(study) {
  if (!study.floor.given) return;
  lines_ = study.points() / static_cast<size_t>(study.seeds.count) / study.axes[0].cells.size();
  // The rate columns come last, each kErrorRateColumnCount wide; this is the first column of the
  // floor's rate, read with the next as errors and compared.
  first_ = study.statColumnCount() - (study.rates.size() - study.floor.rate) * kErrorRateColumnCount;
  state_.resize(lines_);
}

// Walks the line's values before `end` that are done, until one is below
// the floor or one has a point not done.
void RateFloorWatch::advance(const std::vector<std::string>& rows, Line& line, size_t index, size_t end) {
  const size_t seeds = static_cast<size_t>(study_.seeds.count);
  std::vector<double> stats;
  for (; line.below == kNoValue && line.above < end; ++line.above) {
    const size_t begin = (line.above * lines_ + index) * seeds;
    for (size_t k = begin; k < begin + seeds; ++k)
      if (rows[k].empty()) return;
    double errors = 0.0, compared = 0.0;
    for (size_t k = begin; k < begin + seeds; ++k) {
      if (!rowStatistics(study_, rows[k], stats)) continue;  // failed or skipped: not pooled
      errors += stats[first_];
      compared += stats[first_ + 1];
    }
    // As pooled.csv states it: counts that make no rate never pass the floor.
    if (clopperPearson(errors, compared).rate < study_.floor.below) line.below = line.above;
  }
}

std::string RateFloorWatch::skippedRow(const std::vector<std::string>& rows, size_t k) {
  if (!study_.floor.given) return std::string();
  const size_t c = k / static_cast<size_t>(study_.seeds.count);
  const size_t value = c / lines_;
  Line& line = state_[c % lines_];
  advance(rows, line, c % lines_, value);
  // The value found below the floor keeps its own rows; only later values are skipped.
  if (line.below == kNoValue || line.below >= value) return std::string();
  const Axis& axis = study_.axes[0];
  return tableRow(study_, k, 0,
                  "skipped: the error rate " + study_.rates[study_.floor.rate].name + " fell below " +
                      formatNumber(study_.floor.below) + " at " + axis.name + " = " + axis.cells[line.below],
                  {});
}

size_t skipPastFloor(const Study& study, std::vector<std::string>& rows, size_t& failedBefore) {
  failedBefore = 0;
  RateFloorWatch watch(study);
  size_t skipped = 0;
  std::vector<double> stats;
  for (size_t k = 0; k < rows.size(); ++k) {
    std::string row = watch.skippedRow(rows, k);
    if (row.empty()) continue;
    ++skipped;
    // A row already skipped counts as skipped but is neither rewritten nor counted as failed.
    if (row == rows[k]) continue;
    if (!rows[k].empty() && !rowStatistics(study, rows[k], stats)) ++failedBefore;
    rows[k] = std::move(row);
  }
  return skipped;
}

}  // namespace blocksim
