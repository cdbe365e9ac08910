#include "study_plot.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "outfile.h"
#include "plot.h"
#include "study_stats.h"
#include "text.h"

extern char** environ;

namespace blocksim {

namespace {

void appendValue(std::string& out, double v) {
  char buf[40];
  snprintf(buf, sizeof buf, isfinite(v) ? " %.17g" : " NaN", v);
  out += buf;
}

const int kPanelHeight = 300;
const int kMaxHeight = 30000;
const size_t kMaxKeyed = 12;  // more series than this draw without a key


// The figures of the error-rate panels: each seed's rate, and the pooled
// rate with its interval from the errors and compared summed over a cell's
// seeds (`sums` holds them at the columns of errors and compared).
void appendRates(std::string& out, const Study& study, const double* stats, size_t first, bool pooled) {
  for (size_t r = 0; r < study.rates.size(); ++r) {
    const double* c = stats + first + r * kErrorRateColumnCount;
    const RateInterval i = clopperPearson(c[0], c[1]);
    appendValue(out, i.rate);
    if (!pooled) continue;
    appendValue(out, i.low);
    appendValue(out, i.high);
    appendValue(out, c[0] == 0.0 ? i.high : NAN);  // the bound alone where no error was seen
  }
}

// The reference curves at 201 values from the first varied value's least
// to its greatest, one data block each; NaN where the expression has no
// finite value.
std::string referenceCurves(const Study& study) {
  const std::vector<double>& xs = study.axes[0].numbers;
  const double lo = *std::min_element(xs.begin(), xs.end()), hi = *std::max_element(xs.begin(), xs.end());
  std::string out;
  for (const Reference& ref : study.plot.references) {
    for (int i = 0; i <= 200; ++i) {
      const double x = i == 200 ? hi : lo + (hi - lo) * i / 200.0;
      double y;
      std::string why;
      appendValue(out, x);
      appendValue(out, evaluateAt(ref.expression, x, y, why) ? y : NAN);
      out += '\n';
    }
    out += "\n\n";
  }
  return out;
}

// How far each seed's dot sits left of the pooled rate: a sixth of the
// smallest step between the first varied values.
double dotShift(const Axis& first) {
  std::vector<double> xs = first.numbers;
  std::sort(xs.begin(), xs.end());
  double step = 0.0;
  for (size_t i = 1; i < xs.size(); ++i)
    if (xs[i] > xs[i - 1] && (step == 0.0 || xs[i] - xs[i - 1] < step)) step = xs[i] - xs[i - 1];
  return step / 6.0;
}

}  // namespace

bool drawStudyPlot(const Study& study, const std::vector<StudyPlotPoint>& points, const std::string& png,
                   std::string& why, std::string& note) {
  // The table's statistic columns: the plain statistics (a panel each), then
  // the error rates' five columns (a panel per rate).
  const size_t columns = study.statColumnCount();
  const size_t statCount = columns - study.rates.size() * kErrorRateColumnCount;
  const size_t panels = statCount + study.rates.size();
  const Axis& first = study.axes[0];
  // The series: one per combination of the other varied values, the first
  // kMaxPlotSeries of them drawn.
  size_t allGroups = 1;
  for (size_t a = 1; a < study.axes.size(); ++a) allGroups *= study.axes[a].cells.size();
  const size_t groups = std::min(allGroups, kMaxPlotSeries);
  const size_t xs = first.cells.size();
  std::vector<double> sums(groups * xs * columns, 0.0);
  std::vector<size_t> counts(groups * xs, 0);
  std::string dots;
  size_t dotCount = 0, dotsInSeries = 0;
  for (const StudyPlotPoint& p : points) {
    std::vector<size_t> index;
    int64_t repetition;
    study.decompose(p.point, index, repetition);
    size_t g = 0;
    for (size_t a = 1; a < study.axes.size(); ++a) g = g * study.axes[a].cells.size() + index[a];
    if (g >= groups || p.stats.size() < columns) continue;
    const size_t cell = g * xs + index[0];
    ++counts[cell];
    for (size_t j = 0; j < columns; ++j) sums[cell * columns + j] += p.stats[j];
    // The dots (drawn when seeds repeat the points): the first kMaxPlotDots.
    if (study.seeds.count <= 1 || ++dotsInSeries > kMaxPlotDots) continue;
    ++dotCount;
    appendValue(dots, first.numbers[index[0]]);
    for (size_t j = 0; j < statCount; ++j) appendValue(dots, p.stats[j]);
    appendRates(dots, study, p.stats.data(), statCount, false);
    dots += '\n';
  }
  std::string means;
  std::vector<std::string> titles;
  std::vector<bool> positive(panels, false);  // a mean (a rate's upper bound) a log axis can show
  for (size_t g = 0; g < groups; ++g) {
    for (size_t i = 0; i < xs; ++i) {
      const size_t cell = g * xs + i;
      if (counts[cell] == 0) continue;
      appendValue(means, first.numbers[i]);
      for (size_t j = 0; j < statCount; ++j) {
        const double mean = sums[cell * columns + j] / static_cast<double>(counts[cell]);
        appendValue(means, mean);
        if (mean > 0.0 && isfinite(mean)) positive[j] = true;
      }
      appendRates(means, study, &sums[cell * columns], statCount, true);
      for (size_t r = 0; r < study.rates.size(); ++r) {
        const double* c = &sums[cell * columns + statCount + r * kErrorRateColumnCount];
        if (clopperPearson(c[0], c[1]).high > 0.0) positive[statCount + r] = true;
      }
      means += '\n';
    }
    means += "\n\n";
    // "name=value, ..." of the other varied values.
    std::string title;
    size_t rest = g;
    for (size_t a = study.axes.size(); a-- > 1;) {
      const Axis& axis = study.axes[a];
      title = axis.name + "=" + axis.cells[rest % axis.cells.size()] + (title.empty() ? "" : ", ") + title;
      rest /= axis.cells.size();
    }
    titles.push_back(title);
  }
  note.clear();
  if (groups < allGroups)
    note = "the picture draws " + std::to_string(groups) + " of the " + std::to_string(allGroups) +
           " series (the first ones)";
  if (dotCount < dotsInSeries)
    note += (note.empty() ? "the picture draws " : "; and ") + std::to_string(dotCount) + " of the " +
            std::to_string(dotsInSeries) + " points of its series as dots";
  // A log axis with nothing above 0 to show would fail the whole picture:
  // such a panel is drawn linear, and the note says so.
  std::vector<bool> logPanel(panels, false);
  std::vector<std::string> names;
  for (size_t sig = 0; sig < study.stats.signals.size(); ++sig)
    for (Stat st : study.stats.lists[sig]) names.push_back(study.stats.signals[sig] + "." + statName(st));
  for (const ErrorRate& r : study.rates) names.push_back(r.name);
  for (size_t p = 0; p < panels; ++p) {
    if (std::find(study.plot.logY.begin(), study.plot.logY.end(), names[p]) == study.plot.logY.end()) continue;
    logPanel[p] = positive[p];
    if (!positive[p])
      note += (note.empty() ? "" : "; ") + names[p] + " has no value above 0 for a log axis: drawn linear";
  }
  TempDir dir;
  if (dir.path().empty()) {
    why = "cannot make a temporary folder";
    return false;
  }
  const std::string dotsFile = dir.path() + "/points.dat", meansFile = dir.path() + "/means.dat";
  const std::string refsFile = dir.path() + "/references.dat";
  {
    std::ofstream d(dotsFile), m(meansFile);
    d << dots;
    m << means;
    if (!study.plot.references.empty()) {
      std::ofstream r(refsFile);
      r << referenceCurves(study);
      m.setstate(r.rdstate());
    }
    if (!d.good() || !m.good()) {
      why = "cannot write the plot's files in " + dir.path();
      return false;
    }
  }
  if (hasControlCharacter(dir.path())) {
    why = "the temporary folder " + dir.path() + " holds a control character";
    return false;
  }
  const bool seeds = study.seeds.count > 1;
  // The panel's own settings (a log y axis) and its reference curves.
  auto panelStart = [&](std::ostringstream& s, size_t panel, const std::string& title) {
    const bool log = logPanel[panel];
    // gnuplot widens a log axis by no offset of its own; a log axis is
    // labelled by decades (1e-5), not in fixed point (0.0000100).
    if (!study.plot.logY.empty())
      s << (log ? "set logscale y\nset format y \"1e%L\"\nset offsets graph 0.03, 0.03, 0, 0\n"
                : "unset logscale y\nset format y \"% h\"\nset offsets graph 0.03, 0.03, 0.08, 0.08\n");
    s << "set title " << gnuplotQuoted(title) << "\n" << "plot ";
    return log;
  };
  auto references = [&](std::ostringstream& s, const std::string& panel) {
    for (size_t r = 0; r < study.plot.references.size(); ++r)
      if (study.plot.references[r].panel == panel)
        s << ", " << gnuplotQuoted(refsFile) << " index " << r << " using 1:2 with lines lw 1.5 dt 2 title "
          << gnuplotQuoted(study.plot.references[r].title);
  };
  return runGnuplot(
      png,
      [&](const std::string& output) {
        std::ostringstream s;
        int height = 60 + kPanelHeight * static_cast<int>(panels);
        if (height > kMaxHeight) height = kMaxHeight;
        s << "set terminal pngcairo size 900," << height << " noenhanced font ',9'\n"
          << "set output " << gnuplotQuoted(output) << "\n"
          << "set datafile missing 'NaN'\n"
          << "set multiplot layout " << panels << ",1\n"
          << "set grid\n"
          << "set lmargin 12\n"
          << "set offsets graph 0.03, 0.03, 0.08, 0.08\n"
          << (groups > kMaxKeyed ? "unset key\n" : "set key outside right top\n")
          << "set xlabel " << gnuplotQuoted(first.name) << "\n";
        size_t j = 0;
        for (size_t sig = 0; sig < study.stats.signals.size(); ++sig) {
          for (Stat st : study.stats.lists[sig]) {
            const std::string& signal = study.stats.signals[sig];
            const std::string column = std::to_string(j + 2);
            panelStart(s, j, signal + " " + statName(st));
            if (seeds)
              s << gnuplotQuoted(dotsFile) << " using 1:" << column
                << " with points pt 7 ps 0.4 lc rgb '#b0b0b0' title 'each seed', ";
            for (size_t g = 0; g < groups; ++g)
              s << (g > 0 ? ", " : "") << gnuplotQuoted(meansFile) << " index " << g << " using 1:" << column
                << " with linespoints pt 7 ps 0.6 lw 1.5 title "
                << gnuplotQuoted(titles[g].empty() ? (seeds ? "mean over the seeds" : "value") : titles[g]);
            references(s, signal + "." + statName(st));
            s << "\n";
            ++j;
          }
        }
        // An error rate: each seed's rate a little to the left, the pooled
        // rate with its 95 % interval, and on a log axis the upper bound of
        // a cell without errors (whose rate 0 a log axis cannot show).
        const double shift = dotShift(first);
        for (size_t r = 0; r < study.rates.size(); ++r) {
          const ErrorRate& rate = study.rates[r];
          const std::string errors = study.stats.signals[rate.errors];
          const std::string compared = study.stats.signals[rate.compared];
          const size_t dot = statCount + r + 2, mean = statCount + 4 * r + 2;
          const bool log = panelStart(s, statCount + r, rate.name + ": error rate " + errors + " / " + compared +
                                                        (seeds ? ", pooled over the seeds," : ",") +
                                                        " with its 95 % Clopper-Pearson interval");
          if (seeds)
            s << gnuplotQuoted(dotsFile) << " using ($1-" << shift << "):" << dot
              << " with points pt 7 ps 0.4 lc rgb '#909090' title 'each seed', ";
          for (size_t g = 0; g < groups; ++g) {
            const std::string title = titles[g].empty() ? (seeds ? "pooled rate" : "rate") : titles[g];
            s << (g > 0 ? ", " : "") << gnuplotQuoted(meansFile) << " index " << g << " using 1:" << mean << ":"
              << mean + 1 << ":" << mean + 2 << " with yerrorlines pt 7 ps 0.6 lw 1.5 lc " << g + 1 << " title "
              << gnuplotQuoted(title);
            if (log)
              s << ", " << gnuplotQuoted(meansFile) << " index " << g << " using 1:" << mean + 3
                << " with points pt 11 ps 1 lc " << g + 1 << " title "
                << gnuplotQuoted(g == 0 ? "upper bound, no error seen" : "");
          }
          references(s, rate.name);
          s << "\n";
        }
        s << "unset multiplot\n";
        return s.str();
      },
      why);
}

}  // namespace blocksim
