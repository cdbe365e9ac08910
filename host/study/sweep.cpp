#include "sweep.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <math.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

#include "clock.h"
#include "csv.h"
#include "instance.h"
#include "interrupt.h"
#include "pointresult.h"
#include "study.h"
#include "study_plot.h"
#include "text.h"

extern char** environ;

namespace blocksim {

namespace {

std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

int cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// The folder and its missing parents, made with mkdir alone: a failed
// allocation is an exception, never a folder said to be missing.
bool makeDir(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// Removes a folder and what is in it (nothing allocated here: this runs
// while a sweep unwinds from a failed allocation too).
void removeTree(const std::string& path) {
  if (!path.empty()) nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Written beside its place and renamed into it, so that a reader never sees
// half a file.
bool writeFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text);
  if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// At most `limit` bytes of a regular file; false for anything else (a FIFO
// is opened without blocking and refused).
bool readFile(const std::string& path, std::string& text, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  text.clear();
  if (ok) {
    text.resize(limit);
    size_t got = 0;
    while (got < limit) {
      const ssize_t n = read(fd, &text[got], limit - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  close(fd);
  return ok;
}

// A shell word in single quotes.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string fingerprintLine(const Study& study) {
  char buf[40];
  snprintf(buf, sizeof buf, "# study %016llx\n", static_cast<unsigned long long>(study.fingerprint));
  return buf;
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

// The signals that stop a sweep. The first one stops starting points and
// asks the running ones to end; a second one ends the sweep at once.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Seconds a running point has to end after the sweep asked it to (SIGTERM),
// before it is killed.
const double kStopGrace = 2.0;
// The wait for a point to end wakes at least once a second; a sleep longer
// than its wait by more than this means the sweep was stopped (Ctrl-Z stops
// its process group, its points with it).
const double kStoppedGap = 1.0;

bool isStopSignal(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

// The stop signals a sweep answers: those not ignored (under nohup SIGHUP
// is, and stays so for the points too).
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) {
    struct sigaction sa;
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN) sigaddset(&set, sig);
  }
  return set;
}

// The result file of a point's run, in its scratch folder. Blocks write no
// file whose name starts with a dot.
const char kResultFile[] = ".point-result";

// One point being run.
struct Job {
  size_t point = 0;
  pid_t pid = -1;  // -1: not started, or already waited for
  double deadline = 0.0;
  bool killed = false;   // SIGKILL sent
  bool stopped = false;  // asked to end because the sweep stops
  std::string dir;       // its scratch folder: the run's working and temporary folder
};

class Sweeper {
 public:
  Sweeper(const Study& study, const SweepOptions& options, std::ostream& err)
      : study_(study), options_(options), err_(err) {
    exe_ = options.blocksim.empty() ? selfPath() : options.blocksim;
    limit_ = options.hasTimeLimit ? options.timeLimit : study.hasTimeLimit ? study.timeLimit : kDefaultTimeLimit;
    results_ = options.results.empty() ? study.name + "-results" : options.results;
    work_ = results_ + "/work";
    if (!options.pluginDir.empty()) pluginDir_ = absolute(options.pluginDir);
  }

  const std::string& results() const { return results_; }
  double limit() const { return limit_; }
  std::string tablePath() const { return results_ + "/table.csv"; }
  std::string rowPath(size_t k) const { return results_ + "/rows/" + std::to_string(k) + ".csv"; }
  // The scratch folders' parent (kept as a text: its cleanup allocates nothing).
  const std::string& workPath() const { return work_; }

  // Runs the points, `jobs` at a time; rows_[k] holds the row of each. However
  // it ends (a failed allocation too), it leaves no point's process running or
  // unwaited and no scratch folder. The scratch folders' parent is removed
  // too when `alone`: array tasks share it.
  bool run(const std::vector<size_t>& points, int jobs, bool alone) {
    rows_.assign(study_.points(), std::string());
    if (!makeDir(workPath())) {
      err_ << "blocksim: cannot make the folder " << workPath() << "\n";
      return false;
    }
    running_.clear();
    running_.reserve(static_cast<size_t>(jobs));
    // Children and the stop signals are waited for with sigtimedwait: they
    // stay blocked (and pending) while this runs, and SIGCHLD is not ignored.
    sigset_t blocked = stopSignals(), old;
    sigaddset(&blocked, SIGCHLD);
    struct sigaction dfl, oldAction;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, &oldAction);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    struct Cleanup {
      Sweeper& s;
      bool alone;
      const sigset_t& mask;
      const struct sigaction& action;
      ~Cleanup() {
        s.endAll();
        if (alone) rmdir(s.workPath().c_str());
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        sigaction(SIGCHLD, &action, nullptr);
      }
    } cleanup{*this, alone, old, oldAction};
    alone_ = alone;
    // A signal caught before (by the handlers of blocksim) counts as the first.
    if (interruptSignal() != 0) stop(interruptSignal());

    size_t next = 0;
    while ((next < points.size() && stop_ == 0) || !running_.empty()) {
      takeStopSignals();
      while (stop_ == 0 && running_.size() < static_cast<size_t>(jobs) && next < points.size()) start(points[next++]);
      bool reaped = false;
      for (size_t i = 0; i < running_.size();) {
        int status = 0;
        const pid_t r = waitpid(running_[i].pid, &status, WNOHANG);
        if (r == running_[i].pid || (r < 0 && errno == ECHILD)) {
          running_[i].pid = -1;
          finish(running_[i], r > 0 ? status : -1);
          running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
          reaped = true;
        } else {
          ++i;
        }
      }
      // Deadlines are checked on every round, also while other points keep
      // ending.
      const double now = monotonicSeconds();
      double wait = 1.0;
      for (Job& job : running_) {
        if (job.killed) continue;
        if (now >= job.deadline) {
          kill(job.pid, SIGKILL);
          job.killed = true;
        } else {
          wait = std::min(wait, job.deadline - now);
        }
      }
      if (reaped || running_.empty()) continue;
      timespec ts;
      ts.tv_sec = static_cast<time_t>(wait);
      ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9) + 1000000;
      if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
      const int sig = sigtimedwait(&blocked, nullptr, &ts);
      const double slept = monotonicSeconds() - now;
      if (slept > wait + kStoppedGap)
        for (Job& job : running_) job.deadline += slept - wait;
      if (isStopSignal(sig)) stop(sig);
    }
    for (; next < points.size(); ++next) notRun(points[next]);
    if (options_.progress && done_ > 0) err_ << "\n";
    return true;
  }

  const std::string& row(size_t k) const { return rows_[k]; }
  size_t failed() const { return failed_; }
  size_t done() const { return done_; }
  size_t notRunCount() const { return notRun_; }
  // The signal that stopped the sweep, or 0.
  int stopSignal() const { return stop_; }

 private:
  void takeStopSignals() {
    const sigset_t set = stopSignals();
    const timespec zero = {0, 0};
    for (int sig; (sig = sigtimedwait(&set, nullptr, &zero)) > 0;) stop(sig);
  }

  // The first stop signal asks the running points to end (and kills them
  // after a grace time); a second one ends the sweep at once, its points
  // killed and waited for first.
  void stop(int sig) {
    if (stop_ == 0) {
      stop_ = sig;
      const double deadline = monotonicSeconds() + kStopGrace;
      for (Job& job : running_) {
        job.stopped = true;
        if (job.killed) continue;
        kill(job.pid, SIGTERM);
        job.deadline = std::min(job.deadline, deadline);
      }
      return;
    }
    endAll();
    if (alone_) rmdir(workPath().c_str());
    static const char again[] = " again: the sweep ended at once, no table written\n";
    err_ << "blocksim: " << signalName(sig) << again << std::flush;
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    _exit(ExitSignalBase + sig);
  }

  // Kills the running points, waits for them and removes their scratch
  // folders.
  void endAll() noexcept {
    for (Job& job : running_)
      if (job.pid > 0) kill(job.pid, SIGKILL);
    for (Job& job : running_) {
      while (job.pid > 0 && waitpid(job.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      job.pid = -1;
      removeTree(job.dir);
    }
    running_.clear();
  }

  // Starts point k. Its job is listed before anything is made for it, so
  // that whatever happens next its folder and process are cleaned up.
  void start(size_t k) {
    running_.emplace_back();  // room reserved: allocates nothing
    Job& job = running_.back();
    job.point = k;
    // Of this process too: a point run twice at once (a task started again)
    // does not share its folder.
    job.dir = workPath() + "/" + std::to_string(k) + "-" + std::to_string(getpid());
    removeTree(job.dir);
    if (mkdir(job.dir.c_str(), 0777) != 0) {
      const std::string why = "cannot make the folder " + job.dir + ": " + strerror(errno);
      job.dir.clear();
      record(k, ExitCannotStart, why, {});
      running_.pop_back();
      return;
    }
    std::vector<std::string> args = {exe_, "run", study_.modelFile};
    for (const std::string& s : study_.sets(k)) {
      args.push_back("--set");
      args.push_back(s);
    }
    // The run reports to the sweep through its result file alone.
    args.push_back("--result=" + std::string(kResultFile));
    for (const std::string& s : study_.stats.signals) args.push_back("--result-signal=" + s);
    if (study_.stats.hasSettle) args.push_back("--result-settle=" + formatNumber(study_.stats.settle));
    args.push_back("--result-model=" + study_.modelPath);
    if (study_.hasStop) {
      args.push_back("--stop");
      args.push_back(formatNumber(study_.stop));
    }
    if (!pluginDir_.empty()) {
      args.push_back("--plugin-dir");
      args.push_back(pluginDir_);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The run's temporary files go into its scratch folder too: a run killed
    // at its time limit cannot remove them itself.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    env.push_back("TMPDIR=" + absolute(job.dir));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, job.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults = stopSignals();
    sigemptyset(&none);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(&job.pid, exe_.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      job.pid = -1;
      record(k, ExitCannotStart, "cannot start " + exe_ + ": " + strerror(rc), {});
      removeTree(job.dir);
      running_.pop_back();
      return;
    }
    job.deadline = monotonicSeconds() + limit_;
  }

  // The row of a point whose run has ended with the wait status (-1: lost).
  void finish(const Job& job, int status) {
    if (job.stopped && !(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      notRun(job.point);
    } else {
      int code;
      std::string message;
      std::vector<std::string> cells;
      if (job.killed) {
        code = ExitTimeLimit;
        message = "stopped at the time limit of " + formatNumber(limit_) + " s";
      } else if (status >= 0 && WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* abbrev = sigabbrev_np(sig);
        code = ExitSignalBase + sig;
        message =
            "killed by signal " + std::to_string(sig) + (abbrev != nullptr ? std::string(" (SIG") + abbrev + ")" : "");
      } else if (status >= 0 && WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        runResult(job, code, message, cells);
      } else {
        code = ExitCannotStart;
        message = "the run's end was not seen";
      }
      record(job.point, code, message, cells);
    }
    removeTree(job.dir);
  }

  // The message and statistic cells of a run that exited with `code`, from
  // the result it left (one with another status is not its own: a run that
  // ended after writing it).
  void runResult(const Job& job, int code, std::string& message, std::vector<std::string>& cells) const {
    std::string text;
    PointResult result;
    const bool reported = readFile(job.dir + "/" + kResultFile, text, maxPointResultBytes(study_.stats.signals)) &&
                          readPointResult(text, result) && result.status == code;
    if (reported) message = result.message;
    if (code != 0) {
      if (message.empty()) message = "exit status " + std::to_string(code);
    } else if (!reported || (message.empty() && result.signals != study_.stats.signals)) {
      message = "the run left no result";
    } else if (message.empty()) {
      cells.assign(result.signals.size() * study_.stats.stats.size(), std::string());
      for (size_t s = 0; s < result.signals.size(); ++s)
        for (size_t k = 0; k < study_.stats.stats.size(); ++k)
          appendNumber(cells[s * study_.stats.stats.size() + k], result.figures[s].value(study_.stats.stats[k]));
    }
  }

  // A point the stopped sweep did not run (or did not let end): its row says
  // so, with the status the sweep exits with; it is not a failed point.
  void notRun(size_t k) {
    setRow(k, ExitSignalBase + stop_, std::string("not run: the sweep was stopped by ") + signalName(stop_), {});
    ++notRun_;
  }

  void setRow(size_t k, int code, const std::string& message, const std::vector<std::string>& cells) {
    std::string row = study_.leadingCells(k);
    const size_t count = study_.stats.signals.size() * study_.stats.stats.size();
    for (size_t i = 0; i < count; ++i) row += "," + (i < cells.size() ? cells[i] : std::string());
    row += "," + std::to_string(code) + "," + csvField(message) + "\n";
    rows_[k] = row;
  }

  void record(size_t k, int code, const std::string& message, const std::vector<std::string>& cells) {
    setRow(k, code, message, cells);
    ++done_;
    if (!message.empty()) ++failed_;
    if (options_.progress)
      err_ << "\rblocksim: sweep " << study_.name << ": " << done_ << " of " << study_.points() << " points done, "
           << failed_ << " failed" << std::flush;
  }

  const Study& study_;
  const SweepOptions& options_;
  std::ostream& err_;
  std::string exe_, results_, work_, pluginDir_;
  double limit_ = kDefaultTimeLimit;
  std::vector<std::string> rows_;
  std::vector<Job> running_;
  size_t done_ = 0, failed_ = 0, notRun_ = 0;
  int stop_ = 0;
  bool alone_ = false;
};

// Whether a row reports a complete point (status 0, no message), with its
// statistics.
bool rowStatistics(const Study& study, const std::string& row, std::vector<double>& stats) {
  const size_t lead = 1 + study.axes.size() + (study.seeds.given ? 1 : 0);
  const size_t count = study.stats.signals.size() * study.stats.stats.size();
  std::vector<std::string> fields;
  size_t begin = 0;
  while (fields.size() < lead + count + 1) {
    size_t comma = row.find(',', begin);
    if (comma == std::string::npos) return false;
    fields.push_back(row.substr(begin, comma - begin));
    begin = comma + 1;
  }
  if (fields.back() != "0" || row.compare(begin, std::string::npos, "\n") != 0) return false;
  stats.clear();
  for (size_t i = lead; i < lead + count; ++i) stats.push_back(strtod(fields[i].c_str(), nullptr));
  return true;
}

// Writes the table; draws --plot unless `plot` is false (a stopped sweep
// draws nothing). Sets `written` when the table is in place.
int writeTable(const Study& study, const SweepOptions& options, const std::string& path,
               const std::vector<std::string>& rows, bool plot, bool& written, std::ostream& err) {
  std::string table = study.header() + "\n";
  std::vector<StudyPlotPoint> plotted;
  for (size_t k = 0; k < rows.size(); ++k) {
    table += rows[k];
    StudyPlotPoint p;
    p.point = k;
    if (plot && !rows[k].empty() && rowStatistics(study, rows[k], p.stats)) plotted.push_back(p);
  }
  written = writeFile(path, table);
  if (!written) {
    err << "blocksim: cannot write " << path << "\n";
    return ExitOutputFailed;
  }
  if (plot && !options.plot.empty()) {
    std::string why, note;
    const bool drawn = drawStudyPlot(study, plotted, options.plot, why, note);
    if (!note.empty()) err << "blocksim: --plot: " << note << "\n";
    if (!drawn) {
      err << "blocksim: --plot: " << why << "\n";
      return ExitPlotFailed;
    }
  }
  return ExitOk;
}

// Standard output after a text that must reach it (a count, a script).
int flushed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return ExitOk;
  err << "blocksim: cannot write to the standard output\n";
  return ExitOutputFailed;
}

// The sbatch script of the array; empty when a text it holds has a line
// break or another control character (the paths stand in comments and on
// one command line of the script). The paths are checked as they are
// written: resolved, through any link.
std::string slurmScript(const Study& study, const Sweeper& sweeper, const SweepOptions& options) {
  const std::string results = absolute(sweeper.results());
  const std::string program = options.blocksim.empty() ? selfPath() : absolute(options.blocksim);
  const std::string plugins = options.pluginDir.empty() ? std::string() : absolute(options.pluginDir);
  const std::string studyPath = absolute(study.path);
  for (const std::string* text : {&results, &program, &plugins, &studyPath})
    if (hasControlCharacter(*text)) return std::string();
  std::string command = shellQuoted(program) + " sweep " + shellQuoted(studyPath) + " --results " +
                        shellQuoted(results);
  if (!plugins.empty()) command += " --plugin-dir " + shellQuoted(plugins);
  command += " --time-limit " + formatNumber(sweeper.limit());
  std::string job;
  for (char c : study.name) job += isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
  std::ostringstream s;
  s << "#!/bin/sh\n"
    << "# " << job << ": " << study.points() << " points, one array task each. When the array has\n"
    << "# ended, the table is written by\n"
    << "#   " << command << " --gather\n"
    << "#SBATCH --job-name=" << job << "\n"
    << "#SBATCH --array=0-" << study.points() - 1 << "\n"
    << "#SBATCH --ntasks=1\n"
    << "#SBATCH --cpus-per-task=1\n"
    << "#SBATCH --time=" << static_cast<long long>(ceil(sweeper.limit() / 60.0)) + 1 << "\n";
  // sbatch reads the line up to a blank; '%' would be one of its patterns.
  if (results.find_first_of(" \t\"'%\\") == std::string::npos)
    s << "#SBATCH --output=" << results << "/slurm/%a.out\n";
  s << "exec " << command << " --point \"$SLURM_ARRAY_TASK_ID\"\n";
  return s.str();
}

int spawnWait(const std::vector<std::string>& args, std::ostream& err) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    err << "blocksim: cannot run " << args[0] << ": " << strerror(rc) << "\n";
    return ExitCannotStart;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : ExitSignalBase + WTERMSIG(status);
}


// --slurm: prints the batch script of the study's points, or with --submit
// writes it to the results folder and hands it to sbatch.
int slurmMode(const Study& study, const Sweeper& sweeper, const SweepOptions& options, std::ostream& out,
              std::ostream& err) {
  const std::string script = slurmScript(study, sweeper, options);
  if (script.empty()) {
    err << "blocksim: --slurm: a path holds a line break or another control character\n";
    return ExitMistake;
  }
  // The folder of the tasks' logs must exist before sbatch reads the script.
  if (!makeDir(sweeper.results() + "/slurm")) {
    err << "blocksim: cannot make the folder " << sweeper.results() << "/slurm\n";
    return ExitOutputFailed;
  }
  if (!options.submit) {
    out << script;
    return flushed(out, err);
  }
  const std::string file = sweeper.results() + "/sweep.sbatch";
  if (!writeFile(file, script)) {
    err << "blocksim: cannot write " << file << "\n";
    return ExitOutputFailed;
  }
  return spawnWait({"sbatch", file}, err);
}

// --gather: the table from the row files that points run alone have left.
int gatherMode(const Study& study, const Sweeper& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  std::vector<std::string> rows(points);
  std::vector<size_t> missing;
  size_t failed = 0;
  const std::string expected = fingerprintLine(study);
  for (size_t k = 0; k < points; ++k) {
    std::string text;
    const std::string lead = std::to_string(k) + ",";
    // A row file is the study's fingerprint and one row of this point.
    if (readFile(sweeper.rowPath(k), text, 1 << 16) && text.compare(0, expected.size(), expected) == 0 &&
        text.compare(expected.size(), lead.size(), lead) == 0 && text.back() == '\n' &&
        text.find('\n', expected.size()) == text.size() - 1) {
      rows[k] = text.substr(expected.size());
      std::vector<double> stats;
      if (!rowStatistics(study, rows[k], stats)) ++failed;
    } else {
      missing.push_back(k);
    }
  }
  bool written = false;
  int rc = writeTable(study, options, sweeper.tablePath(), rows, true, written, err);
  err << "blocksim: gathered " << points - missing.size() << " of " << points << " points (" << failed
      << " failed)" << (written ? " into " + sweeper.tablePath() : std::string("; no table written")) << "\n";
  if (!missing.empty())
    err << "blocksim: missing points (no row of this study in " << sweeper.results() << "/rows): "
        << listRanges(missing) << "\n";
  return rc != ExitOk ? rc : (missing.empty() && failed == 0 ? ExitOk : ExitBlockError);
}

// --point K: runs one point and leaves its row in a file for --gather.
int pointMode(const Study& study, Sweeper& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  if (options.point < 0 || static_cast<size_t>(options.point) >= points) {
    err << "blocksim: --point must be from 0 to " << points - 1 << "\n";
    return ExitMistake;
  }
  const size_t k = static_cast<size_t>(options.point);
  if (!makeDir(sweeper.results() + "/rows")) {
    err << "blocksim: cannot make the folder " << sweeper.results() << "/rows\n";
    return ExitOutputFailed;
  }
  if (!sweeper.run({k}, 1, false)) return ExitOutputFailed;
  if (sweeper.stopSignal() != 0) {
    // No row is kept: the point counts as missing when gathering.
    err << "blocksim: " << signalName(sweeper.stopSignal()) << ": point " << k << " was stopped, no row kept\n";
    return ExitSignalBase + sweeper.stopSignal();
  }
  if (!writeFile(sweeper.rowPath(k), fingerprintLine(study) + sweeper.row(k))) {
    err << "blocksim: cannot write " << sweeper.rowPath(k) << "\n";
    return ExitOutputFailed;
  }
  return sweeper.failed() == 0 ? ExitOk : ExitBlockError;
}

// Without a mode: runs every point, -j at a time, and writes the table.
int allPointsMode(const Study& study, Sweeper& sweeper, const SweepOptions& options, std::ostream& err) {
  const size_t points = study.points();
  std::vector<size_t> all(points);
  for (size_t k = 0; k < points; ++k) all[k] = k;
  int jobs = options.jobs > 0 ? options.jobs : cores();
  if (!sweeper.run(all, jobs, true)) return ExitOutputFailed;
  std::vector<std::string> rows(points);
  for (size_t k = 0; k < points; ++k) rows[k] = sweeper.row(k);
  const int stopped = sweeper.stopSignal();
  bool written = false;
  int rc = writeTable(study, options, sweeper.tablePath(), rows, stopped == 0, written, err);
  if (stopped != 0) {
    err << "blocksim: " << signalName(stopped) << ": the sweep stopped with " << sweeper.done() << " of " << points
        << " points done (" << sweeper.failed() << " failed), " << sweeper.notRunCount() << " not run; "
        << (written ? "the table so far is in " + sweeper.tablePath() : std::string("no table written")) << "\n";
    return ExitSignalBase + stopped;
  }
  err << "blocksim: " << points << " points (" << sweeper.failed() << " failed)"
      << (written ? " into " + sweeper.tablePath() : std::string("; no table written")) << "\n";
  return rc != ExitOk ? rc : (sweeper.failed() == 0 ? ExitOk : ExitBlockError);
}

// Checks the options and reads the study, then hands over to the one mode asked for.
int sweep(const SweepOptions& options, std::ostream& out, std::ostream& err) {
  const int modes = options.count + options.hasPoint + options.gather + options.slurm;
  if (modes > 1 || (options.submit && !options.slurm)) {
    err << "blocksim: --count, --point, --gather and --slurm go alone (--submit with --slurm)\n";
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
  Sweeper sweeper(study, options, err);
  if (options.slurm) return slurmMode(study, sweeper, options, out, err);
  if (options.gather) return gatherMode(study, sweeper, options, err);
  if (options.hasPoint) return pointMode(study, sweeper, options, err);
  return allPointsMode(study, sweeper, options, err);
}

}  // namespace

int runSweep(const SweepOptions& options, std::ostream& out, std::ostream& err) {
  try {
    return sweep(options, out, err);
  } catch (const std::bad_alloc&) {
    // Every point's process has been waited for and its folder removed.
    err << "blocksim: out of memory\n";
    return ExitOutOfMemory;
  }
}

}  // namespace blocksim
