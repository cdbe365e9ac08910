/*
 * Turns the CSV a point's run writes into the statistic cells of its row. open must succeed first:
 * it reads the header into the columns, then each next gives one row until 0 at the end or -1 with
 * a reason. pointStatistics maps each signal asked for to its column, feeds the rows at or after
 * the settling time to one Running per signal, and formats the results.
 */
#include "stats.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "text.h"

namespace blocksim {

namespace {

// statName indexes this by the enum's number and statFromName casts a matching index back, so the
// order must follow Stat's.
const char* const kStatNames[kStatCount] = {"final", "mean", "mean_square", "min", "max"};

// The CSV of `blocksim run`: a header "time,NAME[i],..." and rows of plain
// numbers. Read line by line through a buffer of its own, a line at most
// kMaxLine bytes: a point's output costs the sweep a bounded amount whatever
// its size, and a failed allocation is an exception, never a short read.
class CsvRunOutput : public RunOutput {
 public:
  static const size_t kMaxLine = size_t(1) << 20;

  ~CsvRunOutput() override {
    if (fd_ >= 0) close(fd_);
  }

  const char* fileName() const override { return "run.csv"; }

  bool open(const std::string& path, std::string& why) override {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    buffer_.resize(65536);
    // A file that cannot be opened skips readLine and, like an empty one, is reported as a run
    // that wrote no output.
    int rc = fd_ < 0 ? 0 : readLine(why);
    if (rc <= 0) {
      if (rc == 0) why = "the run wrote no output";
      return false;
    }
    if (line_.compare(0, 5, "time,") != 0 && line_ != "time") {
      why = "the run's output has no header starting with 'time'";
      return false;
    }
    // Every field after the first becomes a column: "time,a,b" gives a and b, a bare "time" none.
    for (size_t begin = 0;;) {
      const size_t comma = line_.find(',', begin);
      if (begin > 0) columns_.push_back(line_.substr(begin, comma == std::string::npos ? comma : comma - begin));
      if (comma == std::string::npos) break;
      begin = comma + 1;
    }
    return true;
  }

  const std::vector<std::string>& columns() const override { return columns_; }

  int next(double& time, std::vector<double>& values, std::string& why) override {
    const int rc = readLine(why);
    if (rc <= 0) return rc;
    ++row_;
    values.resize(columns_.size());
    const char* s = line_.c_str();
    size_t fields = 0;
    for (;;) {
      char* end = nullptr;
      const double v = strtod(s, &end);
      // Each field must be a complete number as strtod reads it, ending at a comma or the line's
      // end: an empty field or "1x" fails. strtod also takes nan and inf.
      if (end == s || (*end != ',' && *end != '\0')) {
        const char* comma = strchr(s, ',');
        std::string field(s, comma != nullptr ? static_cast<size_t>(comma - s) : strlen(s));
        if (field.size() > 40) field = field.substr(0, 40) + "...";
        why = "row " + std::to_string(row_) + " of the run's output holds '" + field + "', no number";
        return -1;
      }
      if (fields == 0)
        time = v;
      else if (fields <= columns_.size())
        values[fields - 1] = v;
      ++fields;
      if (*end == '\0') break;
      s = end + 1;
    }
    // Fields past the header's are counted but not stored, so with "time,a,b" a row "0.5,1" fails
    // here with 2 fields against 3.
    if (fields != columns_.size() + 1) {
      why = "row " + std::to_string(row_) + " of the run's output has " + std::to_string(fields) +
            " fields, the header " + std::to_string(columns_.size() + 1);
      return -1;
    }
    return 1;
  }

 private:
  // The next line into line_ (without its line break): 1, 0 at the end of
  // the file, -1 with why when it is too long or cannot be read.
  int readLine(std::string& why) {
    line_.clear();
    for (;;) {
      if (at_ == filled_) {
        if (fd_ < 0) return line_.empty() ? 0 : 1;
        const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          why = std::string("cannot read the run's output: ") + strerror(errno);
          return -1;
        }
        at_ = 0;
        filled_ = static_cast<size_t>(n);
        // Closing and marking the descriptor -1 makes every later call return 0 at once; a last
        // line with no break still returns 1.
        if (n == 0) {
          close(fd_);
          fd_ = -1;
          return line_.empty() ? 0 : 1;
        }
      }
      const char* from = buffer_.data() + at_;
      const void* nl = memchr(from, '\n', filled_ - at_);
      const size_t take = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - from) : filled_ - at_;
      // Checked before appending, so line_ never passes 1 MiB however the line is split across
      // reads.
      if (line_.size() + take > kMaxLine) {
        why = "a line of the run's output is longer than 1 MiB: log fewer signals (the model's [output] signals)";
        return -1;
      }
      line_.append(from, take);
      at_ += take;
      if (nl != nullptr) {
        ++at_;
        return 1;
      }
    }
  }

  int fd_ = -1;
  std::vector<char> buffer_;
  size_t at_ = 0, filled_ = 0;
  std::vector<std::string> columns_;
  std::string line_;
  size_t row_ = 0;
};

// The running figures of one column. A NaN among the counted values makes
// every statistic but the final value NaN.
struct Running {
  size_t count = 0;
  double last = 0.0, sum = 0.0, sumSquares = 0.0, min = 0.0, max = 0.0;
  bool nan = false;

  void add(double v) {
    // Comparisons with NaN are false, so a NaN never becomes min or max; the flag makes them NaN,
    // while the sums carry it into the means by themselves.
    if (isnan(v)) nan = true;
    if (count == 0 || v < min) min = v;
    if (count == 0 || v > max) max = v;
    last = v;
    sum += v;
    sumSquares += v * v;
    ++count;
  }

  double value(Stat s) const {
    const double n = static_cast<double>(count);
    switch (s) {
      case Stat::Final: return last;
      // With nothing counted this is 0/0; pointStatistics refuses such a run first.
      case Stat::Mean: return sum / n;
      case Stat::MeanSquare: return sumSquares / n;
      case Stat::Min: return nan ? NAN : min;
      case Stat::Max: return nan ? NAN : max;
    }
    return NAN;
  }
};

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

std::unique_ptr<RunOutput> csvRunOutput() { return std::make_unique<CsvRunOutput>(); }

bool pointStatistics(RunOutput& output, const StatSpec& spec, std::vector<std::string>& cells, std::string& why) {
  cells.assign(spec.signals.size() * spec.stats.size(), std::string());
  std::vector<size_t> column(spec.signals.size());
  const std::vector<std::string>& names = output.columns();
  for (size_t s = 0; s < spec.signals.size(); ++s) {
    size_t c = 0;
    while (c < names.size() && names[c] != spec.signals[s]) ++c;
    if (c == names.size()) {
      why = "the run logged no signal " + spec.signals[s] + " (list its block in the model's [output] signals)";
      return false;
    }
    column[s] = c;
  }
  std::vector<Running> running(spec.signals.size());
  double time;
  std::vector<double> values;
  int rc;
  while ((rc = output.next(time, values, why)) == 1) {
    // Written as !(time >= settle) so a NaN time is left out too.
    if (spec.hasSettle && !(time >= spec.settle)) continue;
    for (size_t s = 0; s < column.size(); ++s) running[s].add(values[column[s]]);
  }
  if (rc < 0) return false;
  // Every Running gets the same rows, so the first one's count stands for all; with no signals,
  // nothing is checked.
  if (!running.empty() && running[0].count == 0) {
    why = spec.hasSettle ? "no row at or after the settling time " + formatNumber(spec.settle) : "the run logged no row";
    return false;
  }
  // Cells run signal by signal: signals a and b with mean and max give a.mean, a.max, b.mean,
  // b.max.
  for (size_t s = 0; s < running.size(); ++s)
    for (size_t k = 0; k < spec.stats.size(); ++k)
      appendNumber(cells[s * spec.stats.size() + k], running[s].value(spec.stats[k]));
  return true;
}

}  // namespace blocksim
