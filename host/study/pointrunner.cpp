#include "pointrunner.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>

#include "clock.h"
#include "interrupt.h"
#include "pointresult.h"
#include "study_stats.h"
#include "sweepfiles.h"
#include "sweeptable.h"
#include "text.h"

namespace blocksim {

namespace {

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

}  // namespace

PointRunner::PointRunner(const Study& study, const SweepOptions& options, std::ostream& err)
    : study_(study),
      options_(options),
      err_(err),
      worker_(study, options.pluginDir.empty() ? std::string() : absolute(options.pluginDir)),
      floor_(study) {
  limit_ = options.hasTimeLimit ? options.timeLimit : study.hasTimeLimit ? study.timeLimit : kDefaultTimeLimit;
  results_ = options.results.empty() ? study.name + "-results" : options.results;
  work_ = results_ + "/work";
}

bool PointRunner::run(const std::vector<size_t>& points, int jobs, bool alone) {
  rows_ = known_.empty() ? std::vector<std::string>(study_.points()) : known_;
  if (!makeDir(workPath())) {
    err_ << "blocksim: cannot make the folder " << workPath() << "\n";
    return false;
  }
  running_.clear();
  running_.reserve(static_cast<size_t>(jobs));
  freeSlots_.clear();
  freeSlots_.reserve(static_cast<size_t>(jobs));
  for (size_t i = static_cast<size_t>(jobs); i-- > 0;) freeSlots_.push_back(i);
  dirs_.assign(static_cast<size_t>(jobs), std::string());
  polled_.reserve(static_cast<size_t>(jobs) + 1);
  // The stop signals stay blocked (and pending) while this runs; the wait
  // for the workers' answers wakes on them through a signalfd, and they
  // are taken with sigtimedwait. SIGCHLD is blocked and not ignored, so that
  // a worker that ends stays to be waited for.
  stops_ = stopSignals();
  sigset_t blocked = stops_, old;
  sigaddset(&blocked, SIGCHLD);
  struct sigaction dfl, oldAction;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &dfl, &oldAction);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  signals_ = signalfd(-1, &stops_, SFD_CLOEXEC | SFD_NONBLOCK);
  struct Cleanup {
    PointRunner& s;
    bool alone;
    const sigset_t& mask;
    const struct sigaction& action;
    ~Cleanup() {
      s.endAll();
      if (s.signals_ >= 0) close(s.signals_);
      s.signals_ = -1;
      if (alone) rmdir(s.workPath().c_str());
      pthread_sigmask(SIG_SETMASK, &mask, nullptr);
      sigaction(SIGCHLD, &action, nullptr);
    }
  } cleanup{*this, alone, old, oldAction};
  alone_ = alone;
  worker_.prepare(static_cast<size_t>(jobs));
  // A signal caught before (by the handlers of blocksim) counts as the first.
  if (interruptSignal() != 0) stop(interruptSignal());

  loop(points, static_cast<size_t>(jobs), blocked);
  if (options_.progress && done_ > 0) err_ << "\n";
  return true;
}

// Starts the points as room frees up and reaps them until every started
// one has ended; a stop signal stops the starting. The points not started
// get their rows as not run.
void PointRunner::loop(const std::vector<size_t>& points, size_t jobs, const sigset_t& blocked) {
  size_t next = 0;
  bool waitAll = false;  // the wait before timed out
  while ((next < points.size() && stop_ == 0) || !running_.empty()) {
    takeStopSignals();
    while (stop_ == 0 && running_.size() < jobs && next < points.size()) {
      const size_t k = points[next++];
      std::string skipped = floor_.skippedRow(rows_, k);
      if (skipped.empty()) {
        start(k);
      } else {
        rows_[k] = std::move(skipped);
        ++skipped_;
      }
    }
    const bool reaped = reapEnded(waitAll);
    // Deadlines are checked on every round, also while other points keep
    // ending.
    const double now = monotonicSeconds();
    const double wait = killLate(now);
    if (reaped || running_.empty()) continue;
    // The running points' workers answer (or end: their sockets close) on
    // their sockets; a stop signal wakes the wait through its signalfd.
    polled_.clear();
    for (const Job& job : running_) polled_.push_back({worker_.socket(job.slot), POLLIN, 0});
    if (signals_ >= 0) polled_.push_back({signals_, POLLIN, 0});
    timespec ts;
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9) + 1000000;
    if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
    waitAll = ppoll(polled_.data(), polled_.size(), &ts, nullptr) == 0;
    const double slept = monotonicSeconds() - now;
    if (slept > wait + kStoppedGap)
      for (Job& job : running_) job.deadline += slept - wait;
    // SIGCHLD too, which nothing waits for.
    const timespec zero = {0, 0};
    for (int sig; (sig = sigtimedwait(&blocked, nullptr, &zero)) > 0;)
      if (isStopSignal(sig)) stop(sig);
  }
  for (; next < points.size(); ++next) notRun(points[next]);
}

// Finishes the points whose runs have ended: those whose workers answered
// or ended. A worker's end shows as its socket closing; `wait` looks for it
// with waitpid too, for a worker whose socket a process it started keeps
// open. Whether there was one.
bool PointRunner::reapEnded(bool wait) {
  bool reaped = false;
  for (size_t i = 0; i < running_.size();) {
    Job& job = running_[i];
    PointWorker::Answer answer;
    int status = -1;
    const PointWorker::Heard heard = worker_.hear(job.slot, answer, status);
    if (heard == PointWorker::Answered) {
      // A worker asked to end (or killed) as it answered is ended here, so
      // that no point goes to it.
      if (job.killed || job.stopped) worker_.end(job.slot);
      status = W_EXITCODE(answer.status & 0xff, 0);
    } else if (heard == PointWorker::Nothing) {
      const pid_t r = wait ? waitpid(job.pid, &status, WNOHANG) : 0;
      if (r == 0 || (r < 0 && errno != ECHILD)) {
        ++i;
        continue;
      }
      worker_.ended(job.slot);
      if (r < 0) status = -1;
    }
    job.pid = -1;
    finish(job, status, heard == PointWorker::Answered && answer.emptyDir != 0);
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    reaped = true;
  }
  return reaped;
}

// Kills the points past their deadlines; the seconds until the next
// deadline (at most one).
double PointRunner::killLate(double now) {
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
  return wait;
}

void PointRunner::takeStopSignals() {
  const timespec zero = {0, 0};
  for (int sig; (sig = sigtimedwait(&stops_, nullptr, &zero)) > 0;) stop(sig);
}

// The first stop signal asks the running points to end (and kills them
// after a grace time); a second one ends the sweep at once, its points
// killed and waited for first.
void PointRunner::stop(int sig) {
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

// Kills the workers, waits for them and removes the scratch folders.
void PointRunner::endAll() noexcept {
  worker_.endAll();
  for (Job& job : running_) job.pid = -1;
  running_.clear();
  for (std::string& dir : dirs_) {
    if (!dir.empty()) removeTree(dir);
    dir.clear();
  }
}

// The scratch folder of a job slot. Of this process too: a point run twice
// at once (a task started again) does not share its folder.
std::string PointRunner::folderOf(size_t slot) const {
  return workPath() + "/" + std::to_string(slot) + "-" + std::to_string(getpid());
}

// Makes the slot's scratch folder unless it has one; false (said in the
// point's row) when it cannot.
bool PointRunner::makeFolder(size_t slot) {
  if (!dirs_[slot].empty()) return true;
  // Named before it is made, so that the cleanup finds it.
  std::string& dir = dirs_[slot];
  dir = folderOf(slot);
  // A folder left by an earlier sweep of this process ID goes first.
  int made = mkdir(dir.c_str(), 0777);
  if (made != 0 && errno == EEXIST) {
    removeTree(dir);
    made = mkdir(dir.c_str(), 0777);
  }
  if (made == 0) return true;
  const int why = errno;
  dir.clear();
  errno = why;
  return false;
}

// Starts point k. Its job is listed before anything is made for it, so
// that whatever happens next its folder and process are cleaned up.
void PointRunner::start(size_t k) {
  running_.emplace_back();  // room reserved: allocates nothing
  Job& job = running_.back();
  job.point = k;
  job.slot = freeSlots_.back();
  if (!makeFolder(job.slot)) {
    const char* error = strerror(errno);
    const std::string why = "cannot make the folder " + folderOf(job.slot) + ": " + error;
    record(k, ExitCannotStart, why, {});
    running_.pop_back();
    return;
  }
  job.pid = worker_.start(k, dirs_[job.slot], job.slot);
  if (job.pid < 0) {
    const char* why = strerror(errno);
    record(k, ExitCannotStart, std::string("cannot start the point's process: ") + why, {});
    running_.pop_back();
    return;
  }
  freeSlots_.pop_back();
  job.deadline = monotonicSeconds() + limit_;
}

// The row of a point whose run has ended with the wait status (-1: lost);
// emptyDir: its scratch folder is known to be empty.
void PointRunner::finish(const Job& job, int status, bool emptyDir) {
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
  freeSlots_.push_back(job.slot);
  // Most points leave their folder empty: the next point of the slot works
  // in it. One that holds files is removed, the next point gets a new one.
  if (!emptyDir) {
    removeTree(dirs_[job.slot]);
    dirs_[job.slot].clear();
  }
}

// The message and statistic cells of a run that exited with `code`, from
// the result it left (one with another status is not its own).
void PointRunner::runResult(const Job& job, int code, std::string& message, std::vector<std::string>& cells) const {
  PointResult result;
  const bool reported = readPointResult(worker_.result(job.slot), result) && result.status == code;
  if (reported) message = result.message;
  if (code != 0) {
    if (message.empty()) message = "exit status " + std::to_string(code);
  } else if (!reported || (message.empty() && result.signals != study_.stats.signals)) {
    message = "the run left no result";
  } else if (message.empty()) {
    cells = statCells(study_, result.figures);
  }
}

// A point the stopped sweep did not run (or did not let end): its row says
// so, with the status the sweep exits with; it is not a failed point.
void PointRunner::notRun(size_t k) {
  rows_[k] = tableRow(study_, k, ExitSignalBase + stop_,
                      std::string("not run: the sweep was stopped by ") + signalName(stop_), {});
  ++notRun_;
}

// The row of a point that ran (or could not start), counted as done.
void PointRunner::record(size_t k, int code, const std::string& message, const std::vector<std::string>& cells) {
  rows_[k] = tableRow(study_, k, code, message, cells);
  if (onRow_) onRow_(k);
  ++done_;
  if (!message.empty()) ++failed_;
  if (options_.progress)
    err_ << "\rblocksim: sweep " << study_.name << ": " << done_ << " of " << study_.points() << " points done, "
         << failed_ << " failed" << std::flush;
}

}  // namespace blocksim
