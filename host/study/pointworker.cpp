#include "pointworker.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <ostream>
#include <streambuf>

#include "ax_host.h"
#include "instance.h"
#include "interrupt.h"
#include "parsedmodel.h"
#include "pointresult.h"
#include "runner.h"
#include "sweepfiles.h"

namespace blocksim {

namespace {

// A slot holds the length of its text, then the text.
typedef uint32_t SlotLength;

// An error stream that keeps nothing: a point's messages reach the sweep
// as its result's first message alone.
class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The plug-in folder of `blocksim run` without --plugin-dir: ../plugins from
// the folder of this program.
std::string defaultPluginDir() {
  const std::string exe = selfPath();
  return exe.empty() ? std::string("plugins") : exe.substr(0, exe.rfind('/')) + "/../plugins";
}

// The point's process as `blocksim run` starts: no signal blocked, the stop
// signals caught (those the sweep found ignored stay ignored), a closed pipe
// a failed write; its standard streams on /dev/null; working, with its
// temporary files, in its scratch folder. "" or what failed.
std::string enter(const std::string& dir) {
  signal(SIGPIPE, SIG_IGN);
  clearInterrupt();
  catchInterrupts();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
    return std::string("cannot open /dev/null: ") + strerror(errno);
  if (in > 2) close(in);
  if (out > 2) close(out);
  char cwd[PATH_MAX];
  if (chdir(dir.c_str()) != 0 || getcwd(cwd, sizeof cwd) == nullptr)
    return "cannot work in the folder " + dir + ": " + strerror(errno);
  setenv("TMPDIR", cwd, 1);
  return std::string();
}

}  // namespace

PointWorker::PointWorker(const Study& study, const std::string& pluginDir)
    : study_(study), pluginDir_(pluginDir.empty() ? defaultPluginDir() : pluginDir) {}

PointWorker::~PointWorker() {
  if (slots_ != nullptr) munmap(slots_, slotBytes_ * slotCount_);
}

void PointWorker::prepare(size_t slots) {
  if (slots > slotCount_) {
    if (slots_ != nullptr) munmap(slots_, slotBytes_ * slotCount_);
    slots_ = nullptr;
    slotCount_ = 0;
    slotBytes_ = (sizeof(SlotLength) + maxPointResultBytes(study_.stats.signals) + 15) / 16 * 16;
    void* p = mmap(nullptr, slotBytes_ * slots, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    slots_ = static_cast<char*>(p);
    slotCount_ = slots;
  }
  if (parsed_) return;
  parsed_ = std::make_unique<ParsedModel>();
  // The model file is the same for every point: its values change, never
  // its text, and the data files its sources name are read by each point.
  // A model this cannot parse (unreadable, a TOML mistake, beyond the memory
  // limit) is read by every point itself, which then reports it as `blocksim
  // run` does.
  if (!parseModelFile(study_.modelFile, kDefaultMemoryLimit, *parsed_)) return;
  // The plug-ins of the model as written are loaded here once, so that each
  // point's dlopen finds them loaded. A model that does not read without the
  // points' values loads none here: its points load theirs (or report why not).
  ParsedModel copy;
  copy.doc = parsed_->doc;
  copy.textLines = parsed_->textLines;
  copy.textBytes = parsed_->textBytes;
  copy.ok = true;
  ReadOptions read;
  read.pluginDir = pluginDir_;
  read.parsed = &copy;
  Model model;
  std::vector<std::string> mistakes;
  if (!readModel(study_.modelFile, read, model, mistakes)) return;
  for (const BlockSpec& b : model.blocks) {
    std::string why;
    if (b.isSource || b.pluginPath.empty()) continue;
    if (std::shared_ptr<Plugin> p = Plugin::load(pluginDir_, b.plugin, why)) plugins_.push_back(p);
  }
}

pid_t PointWorker::start(size_t k, const std::string& dir, size_t i) {
  memset(slot(i), 0, sizeof(SlotLength));
  // What the sweep has buffered is written once, by the sweep.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) runPoint(k, dir, i);
  return pid;
}

std::string PointWorker::result(size_t i) const {
  SlotLength n;
  memcpy(&n, slot(i), sizeof n);
  if (n > slotBytes_ - sizeof n) return std::string();
  return std::string(slot(i) + sizeof n, n);
}

void PointWorker::runPoint(size_t k, const std::string& dir, size_t i) {
  // The point's process counts its own allocations: a failure the sweep's
  // tests armed is the sweep's.
  axFailAllocationAt(0);
  PointResult result;
  try {
    result.message = enter(dir);
    if (!result.message.empty()) {
      result.status = ExitCannotStart;
    } else {
      RunOptions options;
      options.pluginDir = pluginDir_;
      options.hasStop = study_.hasStop;
      options.stop = study_.stop;
      options.sets = study_.sets(k);
      options.result.stats.signals = study_.stats.signals;
      options.result.stats.hasSettle = study_.stats.hasSettle;
      options.result.stats.settle = study_.stats.settle;
      options.result.modelName = study_.modelPath;
      options.parsed = parsed_.get();
      Discard sink;
      std::ostream out(&sink), err(&sink);
      runStudyPoint(study_.modelFile, options, out, err, result);
    }
    const std::string text = pointResultText(result);
    if (text.size() <= slotBytes_ - sizeof(SlotLength)) {
      memcpy(slot(i) + sizeof(SlotLength), text.data(), text.size());
      const SlotLength n = static_cast<SlotLength>(text.size());
      memcpy(slot(i), &n, sizeof n);
    }
  } catch (const std::bad_alloc&) {
    _exit(ExitOutOfMemory);
  }
  _exit(result.status);
}

}  // namespace blocksim
