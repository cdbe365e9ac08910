// The points of a sweep run in processes of their own: each a run of the
// study's model with the point's values as `blocksim run` makes it, in one
// of -j workers forked from the sweep (pointworker.h), each with a scratch
// folder of its own, each point within its time limit. A point's row comes
// from the result its run leaves, or from how its worker ended when it left
// none (killed, stopped at its time limit); the slot then gets a new worker. The stop signals (SIGINT,
// SIGTERM, SIGHUP) stop the sweep: the first one lets no more points start
// and asks the running ones to end, a second one ends the sweep at once.
#ifndef BLOCKSIM_POINTRUNNER_H
#define BLOCKSIM_POINTRUNNER_H

#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "pointworker.h"
#include "ratefloor.h"
#include "study.h"
#include "sweep.h"

namespace blocksim {

class PointRunner {
 public:
  PointRunner(const Study& study, const SweepOptions& options, std::ostream& err);

  // The results folder, the time limit of a point, and the table in the
  // results folder.
  const std::string& results() const { return results_; }
  double limit() const { return limit_; }
  std::string tablePath() const { return results_ + "/table.csv"; }

  // Rows known before run() (kept by an earlier sweep: one per point, "" for
  // those to run), so that the error-rate floor counts them; row(k) gives them.
  void setKnown(std::vector<std::string> rows) { known_ = std::move(rows); }
  // Called with a point's number as soon as its row is recorded (to keep it).
  void setOnRow(std::function<void(size_t)> onRow) { onRow_ = std::move(onRow); }

  // Runs the points, `jobs` at a time; row(k) holds the row of each. However
  // it ends (a failed allocation too), it leaves no worker running or
  // unwaited and no scratch folder. The scratch folders' parent is removed
  // too when `alone`: array tasks share it. False (said on err) when the
  // scratch folders' parent cannot be made.
  bool run(const std::vector<size_t>& points, int jobs, bool alone);

  const std::string& row(size_t k) const { return rows_[k]; }
  size_t failed() const { return failed_; }
  size_t done() const { return done_; }
  size_t notRunCount() const { return notRun_; }
  // The points not started because their line fell below the error-rate
  // floor (ratefloor.h).
  size_t skipped() const { return skipped_; }
  // The signal that stopped the sweep, or 0.
  int stopSignal() const { return stop_; }

 private:
  // One point being run.
  struct Job {
    size_t point = 0;
    pid_t pid = -1;  // its worker; -1: not started, or already waited for
    double deadline = 0.0;
    bool killed = false;   // SIGKILL sent
    bool stopped = false;  // asked to end because the sweep stops
    size_t slot = 0;       // where its result goes (pointworker.h)
  };

  // The scratch folders' parent (kept as a text: its cleanup allocates nothing).
  const std::string& workPath() const { return work_; }
  void loop(const std::vector<size_t>& points, size_t jobs, const sigset_t& blocked);
  bool reapEnded(bool wait);
  double killLate(double now);
  void takeStopSignals();
  void stop(int sig);
  void endAll() noexcept;
  std::string folderOf(size_t slot) const;
  bool makeFolder(size_t slot);
  void start(size_t k);
  void finish(const Job& job, int status, bool emptyDir);
  void runResult(const Job& job, int code, std::string& message, std::vector<std::string>& cells) const;
  void notRun(size_t k);
  void record(size_t k, int code, const std::string& message, const std::vector<std::string>& cells);

  const Study& study_;
  const SweepOptions& options_;
  std::ostream& err_;
  std::string results_, work_;
  double limit_ = kDefaultTimeLimit;
  std::vector<std::string> rows_, known_;
  std::function<void(size_t)> onRow_;
  std::vector<Job> running_;
  std::vector<size_t> freeSlots_;  // the job slots no running point has
  // Per job slot: its scratch folder, the run's working and temporary
  // folder, kept from point to point while points leave it empty ("": none
  // made, or removed).
  std::vector<std::string> dirs_;
  std::vector<struct pollfd> polled_;
  sigset_t stops_;  // the stop signals this sweep answers
  int signals_ = -1;  // a signalfd of the stop signals
  PointWorker worker_;
  RateFloorWatch floor_;
  size_t done_ = 0, failed_ = 0, notRun_ = 0, skipped_ = 0;
  int stop_ = 0;
  bool alone_ = false;
};

}  // namespace blocksim

#endif
