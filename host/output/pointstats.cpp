/*
 * Names the statistics, accumulates each signal's running figures and derives statistics from
 * them, while PointStatsLog feeds those figures from a run's logged rows. setColumns must run
 * before any writeRow: it resolves each requested signal to a pointer into the logged values and
 * decides whether the header or rows could pass kMaxPointRowBytes. writeRow forwards each row to
 * the next log and, unless a signal is missing or a line became too long, adds each signal's
 * current value once the settling time is reached. why reports the first reason the figures cannot
 * be used.
 */
#include "pointstats.h"

#include <math.h>

#include <algorithm>
#include <charconv>

#include "text.h"

namespace blocksim {

namespace {

// The order matches the enum Stat, so a Stat converts to its index.
const char* const kStatNames[kStatCount] = {"final", "mean", "mean_square", "min", "max", "variance", "std"};

// The length of a number as the CSV writes it (appendNumber).
size_t numberLength(double v) {
  if (isnan(v)) return 3;
  char buf[32];
  // Without a format, to_chars writes the shortest text that reads back as the same double.
  return static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

size_t digits(size_t n) {
  size_t d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

}  // namespace

const char* statName(Stat s) { return kStatNames[static_cast<int>(s)]; }

bool statFromName(const std::string& name, Stat& s) {
  for (int i = 0; i < kStatCount; ++i) {
    if (name == kStatNames[i]) {
      s = static_cast<Stat>(i);
      return true;
    }
  }
  return false;
}

void SignalFigures::add(double v) {
  if (isnan(v)) nan = true;
  if (count == 0 || v < min) min = v;
  if (count == 0 || v > max) max = v;
  // Welford's update with the mean before and after v.
  const double before = count == 0 ? 0.0 : sum / static_cast<double>(count);
  last = v;
  sum += v;
  sumSquares += v * v;
  ++count;
  deviations += (v - before) * (v - sum / static_cast<double>(count));
}

double SignalFigures::value(Stat s) const {
  const double n = static_cast<double>(count);
  switch (s) {
    case Stat::Final: return last;
    case Stat::Mean: return sum / n;
    case Stat::MeanSquare: return sumSquares / n;
    case Stat::Min: return nan ? NAN : min;
    case Stat::Max: return nan ? NAN : max;
    // max with 0 keeps rounding from producing a negative variance; a count of 0 makes Mean and
    // MeanSquare 0/0, which is NaN.
    case Stat::Variance: return nan || count < 2 ? NAN : std::max(deviations, 0.0) / (n - 1.0);
    case Stat::Std: return sqrt(value(Stat::Variance));
  }
  return NAN;
}

void PointStatsLog::setColumns(const std::vector<CsvColumns>& columns, LogWriter* next) {
  columns_ = columns;
  next_ = next;
  figures_.assign(spec_.signals.size(), SignalFigures());
  values_.assign(spec_.signals.size(), nullptr);
  // The header "time,NAME[i],...", and whether a row of numbers at their
  // longest (24 characters and a comma each) could pass the bound.
  size_t header = 4, width = 1;
  for (const CsvColumns& c : columns_) {
    // Each column adds NAME, its index digits and three characters for "[", "]" and ","; the
    // starting 4 is "time".
    for (size_t i = 0; i < c.count; ++i) header += c.name.size() + digits(c.first + i) + 3;
    width += c.count;
  }
  headerTooLong_ = header > kMaxPointRowBytes;
  // Below 1048576 / 25 = 41943 values a row cannot pass the bound, so rows are not measured.
  measureRows_ = width > kMaxPointRowBytes / 25;
  for (size_t s = 0; s < spec_.signals.size(); ++s) {
    for (const CsvColumns& c : columns_)
      for (size_t i = 0; i < c.count && values_[s] == nullptr; ++i)
        if (spec_.signals[s] == c.name + "[" + std::to_string(c.first + i) + "]") values_[s] = c.values + i;
    // Only the first missing signal is named.
    if (values_[s] == nullptr && missing_.empty()) missing_ = spec_.signals[s];
  }
}

size_t PointStatsLog::rowLength(double time) const {
  size_t n = numberLength(time);
  for (const CsvColumns& c : columns_)
    for (size_t i = 0; i < c.count; ++i) n += 1 + numberLength(c.values[i]);
  return n;
}

void PointStatsLog::writeRow(double time) {
  if (next_ != nullptr) next_->writeRow(time);
  // Rows are still forwarded once counting has stopped for the rest of the run.
  if (headerTooLong_ || !missing_.empty() || rowTooLong_) return;
  if (measureRows_ && rowLength(time) > kMaxPointRowBytes) {
    rowTooLong_ = true;
    return;
  }
  // Written as a negation so that a NaN time is skipped too.
  if (spec_.hasSettle && !(time >= spec_.settle)) return;
  for (size_t s = 0; s < values_.size(); ++s) figures_[s].add(*values_[s]);
}

void PointStatsLog::flush() {
  if (next_ != nullptr) next_->flush();
}

bool PointStatsLog::good() const { return next_ == nullptr || next_->good(); }

std::string PointStatsLog::why() const {
  if (headerTooLong_ || rowTooLong_)
    return "a line of the run's output is longer than 1 MiB: log fewer signals (the model's [output] signals)";
  if (!missing_.empty())
    return "the run logged no signal " + missing_ + " (list its block in the model's [output] signals)";
  // All figures are added together and so share one count, which makes the first one enough to
  // check.
  if (!figures_.empty() && figures_[0].count == 0)
    return spec_.hasSettle ? "no row at or after the settling time " + formatNumber(spec_.settle)
                           : std::string("the run logged no row");
  return std::string();
}

}  // namespace blocksim
