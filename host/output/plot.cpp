/*
 * Draws logged signals into a PNG by writing a gnuplot script and running gnuplot on it. drawPlot
 * refuses an empty panel list, then gives runGnuplot a callback that builds the script with
 * plotScript for a temporary picture path. runGnuplot writes that script beside the picture, runs
 * it through runDrawingProgram, checks that a non-empty picture came out and only then moves it
 * into place. runDrawingProgram spawns the program and polls it through waitForChild, which stops
 * it once interruptSignal reports a signal. PlotSampler thins a long run's rows into buckets,
 * writing each bucket's low and high per output as the CSV rows gnuplot reads.
 */
#include "plot.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "interrupt.h"
#include "outfile.h"
#include "text.h"

extern char** environ;

namespace blocksim {

namespace {

const int kPanelHeight = 240;
const int kMaxHeight = 30000;  // what a PNG viewer can still open

}  // namespace

std::string plotScript(const std::string& csvPath, const std::string& pngPath,
                       const std::vector<PlotPanel>& panels) {
  // For example, 3 panels give 60 + 720 = 780 pixels; 200 panels would give 48060, which is capped
  // at 30000, so the panels then get less than 240 pixels each.
  int height = 60 + kPanelHeight * static_cast<int>(panels.size());
  if (height > kMaxHeight) height = kMaxHeight;
  // One right margin for all panels, wide enough for the longest key entry
  // ("NAME[i]" beside its line sample), so the time axes line up.
  size_t longest = 0;
  for (const PlotPanel& p : panels)
    longest = std::max(longest, p.title.size() + 2 + std::to_string(p.first + p.count).size());
  std::ostringstream s;
  s << "set terminal pngcairo size 1000," << height << " noenhanced font ',9'\n"
    << "set output " << gnuplotQuoted(pngPath) << "\n"
    << "set datafile separator ','\n"
    << "set multiplot layout " << panels.size() << ",1\n"
    << "set grid\n"
    << "set lmargin 10\n"
    << "set rmargin " << longest + 8 << "\n"
    << "set autoscale xfix\n"
    << "set offsets graph 0, 0, 0.08, 0.08\n"
    << "set key outside right top\n"
    << "set xlabel 'time'\n";
  for (const PlotPanel& p : panels) {
    // Many outputs in one panel would leave no room for the key.
    s << (p.count > 12 ? "unset key\n" : "set key outside right top\n");
    s << "set title " << gnuplotQuoted(p.title) << "\n";
    // With first 2 and count 3, columns 2, 3 and 4 are each drawn against column 1, and each curve
    // takes its key title from that column's CSV header.
    s << "plot for [c=" << p.first << ":" << p.first + p.count - 1 << "] " << gnuplotQuoted(csvPath)
      << " using 1:c with steps linewidth 1.5 title columnheader(c)\n";
  }
  s << "unset multiplot\n";
  return s.str();
}

std::string gnuplotQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Doubling gives gnuplot's escape inside single quotes: it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

namespace {

// Waits for the child; a signal caught meanwhile stops it. Returns its wait
// status, or -1 with sig set when it was stopped for a signal.
int waitForChild(pid_t pid, int& sig) {
  int status = 0;
  for (;;) {
    // WNOHANG with a 20 ms sleep instead of a blocking wait, so a signal recorded by
    // interruptSignal is noticed while the child still runs.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // EINTR retries; any other waitpid error returns -1 with sig left at 0, which the caller
    // reports as a failure.
    if (done < 0 && errno != EINTR) return -1;
    if ((sig = interruptSignal()) != 0) {
      kill(pid, SIGTERM);
      // The blocking wait reaps the stopped child, so it is not left behind as a zombie.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    usleep(20000);
  }
  // A SIGINT from the terminal reaches the child too, which then fails.
  if ((sig = interruptSignal()) != 0) return -1;
  return status;
}

}  // namespace

bool runDrawingProgram(const std::vector<std::string>& argv, const std::string& package, const std::string& input,
                       const std::string& log, std::string& why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With no input file, stdin reads /dev/null, so the program cannot read the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  // Opened without O_CREAT, so the log file must already exist; it is truncated before the program
  // writes.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_TRUNC, 0600);
  // Standard error goes to the same descriptor as standard output, so both land in the log in the
  // order written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::vector<char>> args;
  // Each argument is copied into its own writable, NUL-terminated buffer, because posix_spawnp
  // takes char* const pointers.
  for (const std::string& a : argv) args.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  std::vector<char*> pointers;
  for (std::vector<char>& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // argv must hold at least the program name.
  const std::string& program = argv[0];
  pid_t pid;
  // posix_spawnp looks the program up on PATH; a nonzero rc means the spawn itself failed, and no
  // child is waited for.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why = "cannot run " + program + " (install " + package + ")";
    return false;
  }
  int sig = 0;
  const int status = waitForChild(pid, sig);
  if (sig != 0) {
    why = std::string(signalName(sig)) + ": " + program + " was stopped; no picture was drawn";
    return false;
  }
  // A status of -1 from a waitpid error fails this test and is reported as a failure.
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why = program + " failed";
  std::ifstream in(log);
  std::stringstream messages;
  messages << in.rdbuf();
  std::string m = messages.str();
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  if (!m.empty()) why += ":\n" + m;
  return false;
}

bool runGnuplot(const std::string& pngPath, const std::function<std::string(const std::string&)>& script,
                std::string& why) {
  // gnuplot draws into a file of ours beside the picture, which replaces the
  // picture only when it is complete; its script and messages sit beside it.
  TempBeside png(pngPath), scriptFile(pngPath), logFile(pngPath);
  // An empty path means that temporary file could not be made.
  if (png.path().empty() || scriptFile.path().empty() || logFile.path().empty()) {
    why = "cannot make a file beside " + pngPath;
    return false;
  }
  // The temporary path goes quoted into the script, where a control character would end the
  // string.
  if (hasControlCharacter(png.path())) {
    why = "the path " + pngPath + " holds a control character";
    return false;
  }
  // The callback returns "" to refuse a path it would name.
  const std::string text = script(png.path());
  if (text.empty()) {
    why = "a path of the picture's data holds a control character";
    return false;
  }
  const std::string& scriptPath = scriptFile.path();
  {
    std::ofstream out(scriptPath);
    out << text;
    // Closing before the check catches errors raised while the last buffered text is written.
    out.close();
    if (!out) {
      why = "cannot write " + scriptPath;
      return false;
    }
  }
  if (!runDrawingProgram({"gnuplot", scriptPath}, "gnuplot-nox", "", logFile.path(), why)) return false;
  struct stat st;
  // A missing or empty picture counts as a failure even when gnuplot exited with status 0.
  if (stat(png.path().c_str(), &st) != 0 || st.st_size == 0) {
    why = "gnuplot failed: it drew no picture";
    return false;
  }
  std::string moveWhy;
  if (!png.moveIntoPlace(moveWhy)) {
    why = "cannot write " + pngPath + ": " + moveWhy;
    return false;
  }
  return true;
}

std::string pictureRefusal(const std::string& option, const std::string& path, const std::string& modelPath) {
  const std::string picture = fileIdentity(path);
  // An empty identity never matches, so a path with no identity passes this test.
  if (!picture.empty() && picture == fileIdentity(modelPath)) return option + " " + path + " is the model file";
  struct stat st;
  // A path that stat cannot reach (a new file) passes; an existing directory or device is refused.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return option + " " + path + " is not a regular file";
  if (hasControlCharacter(path)) return "the " + option + " path holds a control character";
  return std::string();
}

bool drawPlot(const std::string& csvPath, const std::string& pngPath, const std::vector<PlotPanel>& panels,
              std::string& why) {
  if (panels.empty()) {
    why = "nothing to draw: no block with outputs is logged";
    return false;
  }
  return runGnuplot(
      pngPath,
      [&](const std::string& png) {
        // The CSV path is checked here, so both paths are checked before any script is built.
        return hasControlCharacter(csvPath) ? std::string() : plotScript(csvPath, png, panels);
      },
      why);
}

// ---------------------------------------------------------------------------

namespace {

// The drawn outputs with their values in one row of ours.
std::vector<CsvColumns> columnsOver(const std::vector<CsvColumns>& drawn, std::vector<double>& row) {
  // Copies the drawn columns but points their values into consecutive slices of row: counts 2 and
  // 3 give a row of 5 values, with the second column starting at row + 2, so the CSV writer reads
  // this row rather than the logged values.
  size_t values = 0;
  for (const CsvColumns& c : drawn) values += c.count;
  row.assign(values, 0.0);
  std::vector<CsvColumns> over = drawn;
  size_t at = 0;
  for (CsvColumns& c : over) {
    c.values = row.data() + at;
    at += c.count;
  }
  return over;
}

}  // namespace

PlotSampler::PlotSampler(const std::vector<CsvColumns>& drawn, uint64_t rows, std::ostream& out)
    : drawn_(drawn),
      bucket_(rows <= kMaxPlotRows ? 1 : (rows + kMaxPlotRows / 2 - 1) / (kMaxPlotRows / 2)),
      csv_({&out}) {
  // The columns must be set before writeHeader, which names them.
  csv_.setColumns(columnsOver(drawn_, row_));
  low_.assign(row_.size(), 0.0);
  high_.assign(row_.size(), 0.0);
  lowAt_.assign(row_.size(), 0);
  highAt_.assign(row_.size(), 0);
  csv_.writeHeader();
}

void PlotSampler::writeRow(double time) {
  // The first row of a bucket fixes its first time; each later row moves its last time.
  if (inBucket_ == 0) first_ = time;
  last_ = time;
  size_t i = 0;
  for (const CsvColumns& c : drawn_)
    for (size_t k = 0; k < c.count; ++k, ++i) {
      const double v = c.values[k];
      // A NaN (a gap in the curve) is kept only while nothing else came.
      if (inBucket_ == 0 || v < low_[i] || low_[i] != low_[i]) low_[i] = v, lowAt_[i] = inBucket_;
      if (inBucket_ == 0 || v > high_[i] || high_[i] != high_[i]) high_[i] = v, highAt_[i] = inBucket_;
    }
  // A full bucket is written at once; a partial one waits for flush.
  if (++inBucket_ == bucket_) emit();
}

void PlotSampler::emit() {
  if (inBucket_ == 0) return;
  // The earlier extreme goes at the first time: values 5, 1, 9 give low 1 at row 1 and high 9 at
  // row 2, so 1 is written at the first time and 9 at the last.
  for (size_t i = 0; i < row_.size(); ++i) row_[i] = lowAt_[i] <= highAt_[i] ? low_[i] : high_[i];
  csv_.writeRow(first_);
  // A bucket of one row (only a partial bucket from flush can be) writes just that row.
  if (inBucket_ > 1) {
    for (size_t i = 0; i < row_.size(); ++i) row_[i] = lowAt_[i] <= highAt_[i] ? high_[i] : low_[i];
    csv_.writeRow(last_);
  }
  inBucket_ = 0;
}

void PlotSampler::flush() {
  // Writes the partial bucket before flushing the CSV writer.
  emit();
  csv_.flush();
}

}  // namespace blocksim
