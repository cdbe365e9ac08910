// The processes that run a sweep's points. The sweep reads and parses the
// study's model file once and loads the plug-ins the model names once,
// before any point. Each job slot then has a worker: a fork of the sweep (no
// exec) that runs points one after another. Told a point's number, it
// enters the slot's scratch folder, reads the model from that parsed tree
// with the point's --set values, prepares and runs it as `blocksim run`
// does, leaves its result (the text of pointresult.h) in the slot's memory,
// which it shares with the sweep, and answers with the run's exit status.
// A worker that crashes, is killed or ends costs the point it was running
// alone: the slot gets a new worker for its next point. Workers end with
// _exit, so that they run none of the sweep's exit handlers or destructors
// and flush none of its buffers (the sweep flushes them before it forks).
#ifndef BLOCKSIM_POINTWORKER_H
#define BLOCKSIM_POINTWORKER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "study.h"

namespace blocksim {

class Plugin;
struct ParsedModel;

class PointWorker {
 public:
  // What a worker says when its point has run.
  struct Answer {
    int32_t status = 0;      // the run's exit status
    uint8_t emptyDir = 0;    // the scratch folder was left empty
    uint8_t retiring = 0;    // the worker ends after this point (waited for)
  };

  // pluginDir: the plug-in folder of the runs (empty: the one beside this
  // program, as `blocksim run` has it).
  PointWorker(const Study& study, const std::string& pluginDir);
  ~PointWorker();
  PointWorker(const PointWorker&) = delete;
  PointWorker& operator=(const PointWorker&) = delete;

  // Parses the model, loads its plug-ins and makes `slots` result slots
  // (throws std::bad_alloc when it cannot). Once is enough.
  void prepare(size_t slots);
  // Hands point k to the slot's worker, first starting one that works in
  // the scratch folder dir when the slot has none (or its worker has
  // ended); the slot's result is emptied first. The worker's process ID, or
  // -1 with errno set.
  pid_t start(size_t k, const std::string& dir, size_t slot);
  // The socket the slot's worker answers on (readable also when it ends).
  int socket(size_t slot) const { return workers_[slot].sock; }
  // What the slot's worker has to say on its point: nothing yet, its
  // answer, or that it ended (waited for, with its wait status in `status`,
  // -1 when it was not seen).
  enum Heard { Nothing, Answered, Ended };
  Heard hear(size_t slot, Answer& answer, int& status);
  // Forgets the slot's worker, which was waited for.
  void ended(size_t slot);
  // Kills the slot's worker (if any) and waits for it.
  void end(size_t slot) noexcept;
  // Kills every worker and waits for it.
  void endAll() noexcept;
  // The result text the point's run left in the slot ("" when none).
  std::string result(size_t slot) const;

 private:
  struct Process {
    pid_t pid = -1;
    int sock = -1;  // the sweep's end of the worker's socket
  };
  [[noreturn]] void serve(size_t slot, const std::string& dir, int sock);
  int runPoint(size_t k, const std::string& dir, size_t slot, mode_t mask);
  pid_t fork(size_t slot, const std::string& dir);
  char* slot(size_t i) const { return slots_ + i * slotBytes_; }

  const Study& study_;
  std::string pluginDir_;
  std::unique_ptr<ParsedModel> parsed_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<Process> workers_;
  char* slots_ = nullptr;
  size_t slotBytes_ = 0, slotCount_ = 0;
};

}  // namespace blocksim

#endif
