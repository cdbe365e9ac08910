// The processes that run a sweep's points. The sweep reads and parses the
// study's model file once and loads the plug-ins the model names once,
// before any point. Each point is then a fork of the sweep (no exec): in its
// scratch folder it reads the model from that parsed tree with the point's
// --set values, prepares and runs it as `blocksim run` does, leaves
// its result (the text of pointresult.h) in a slot of memory it shares with
// the sweep, and ends with _exit, so that it runs none of the sweep's exit
// handlers or destructors and flushes none of its buffers (the sweep flushes
// them before it forks).
#ifndef BLOCKSIM_POINTWORKER_H
#define BLOCKSIM_POINTWORKER_H

#include <stddef.h>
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
  // pluginDir: the plug-in folder of the runs (empty: the one beside this
  // program, as `blocksim run` has it).
  PointWorker(const Study& study, const std::string& pluginDir);
  ~PointWorker();
  PointWorker(const PointWorker&) = delete;
  PointWorker& operator=(const PointWorker&) = delete;

  // Parses the model, loads its plug-ins and makes `slots` result slots
  // (throws std::bad_alloc when it cannot). Once is enough.
  void prepare(size_t slots);
  // Starts point k in its scratch folder dir, its result going to the slot
  // (emptied first): the process ID, or -1 with errno set.
  pid_t start(size_t k, const std::string& dir, size_t slot);
  // The result text the point's run left in the slot ("" when none).
  std::string result(size_t slot) const;

 private:
  [[noreturn]] void runPoint(size_t k, const std::string& dir, size_t slot);
  char* slot(size_t i) const { return slots_ + i * slotBytes_; }

  const Study& study_;
  std::string pluginDir_;
  std::unique_ptr<ParsedModel> parsed_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  char* slots_ = nullptr;
  size_t slotBytes_ = 0, slotCount_ = 0;
};

}  // namespace blocksim

#endif
