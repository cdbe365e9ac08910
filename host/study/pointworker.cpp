#include "pointworker.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A worker retires after this many points, so that what points leave
// behind that the checks below miss (a heap grown ragged, state kept in a
// plug-in) stays bounded; a fork per 200 points costs next to nothing.
const size_t kPointsPerWorker = 200;
// A worker also retires when its resident memory has grown by more than
// this since it started: a point leaked (or kept heap the C library does not
// give back); its successor starts from the sweep's memory again.
const long kGrowthBytes = 64L << 20;

// The resident memory of this process, in bytes (0 when unknown). Read
// without allocating, as this runs after every point.
long residentBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned long size = 0, resident = 0;
  if (sscanf(text, "%lu %lu", &size, &resident) != 2) return 0;
  return static_cast<long>(resident) * sysconf(_SC_PAGESIZE);
}

// The lowest free file descriptor: a descriptor a point left open (or one
// of the worker's it closed) changes it.
int lowestFreeDescriptor() {
  const int fd = dup(0);
  if (fd >= 0) close(fd);
  return fd;
}

// Whether the working folder holds nothing.
bool workingFolderEmpty() {
  DIR* d = opendir(".");
  if (d == nullptr) return false;
  bool empty = true;
  while (const dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  closedir(d);
  return empty;
}

// A copy of a parsed model that read well, to be read (and changed).
void copyParsed(const ParsedModel& from, ParsedModel& to) {
  to.doc = from.doc;
  to.textLines = from.textLines;
  to.textBytes = from.textBytes;
  to.ok = true;
}

// A worker's process as `blocksim run` starts, before each point: no signal
// blocked, the stop signals caught and no request to stop (those the sweep
// found ignored stay ignored), a closed pipe a failed write, the umask and
// errno it started with, no armed allocation failure (the sweep's tests arm
// them for the sweep); working, with its temporary files, in its scratch
// folder. "" or what failed.
std::string enter(const std::string& dir, mode_t mask) {
  axFailAllocationAt(0);
  signal(SIGPIPE, SIG_IGN);
  clearInterrupt();
  catchInterrupts();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  umask(mask);
  errno = 0;
  char cwd[PATH_MAX];
  if (chdir(dir.c_str()) != 0 || getcwd(cwd, sizeof cwd) == nullptr)
    return "cannot work in the folder " + dir + ": " + strerror(errno);
  setenv("TMPDIR", cwd, 1);
  return std::string();
}

}  // namespace

PointWorker::PointWorker(const Study& study, const std::string& pluginDir)
    : study_(study), pluginDir_(pluginDir.empty() ? pluginsBeside(selfPath()) : pluginDir) {}

PointWorker::~PointWorker() {
  endAll();
  if (slots_ != nullptr) munmap(slots_, slotBytes_ * slotCount_);
}

void PointWorker::prepare(size_t slots) {
  if (slots > slotCount_) {
    endAll();
    if (slots_ != nullptr) munmap(slots_, slotBytes_ * slotCount_);
    slots_ = nullptr;
    slotCount_ = 0;
    slotBytes_ = (sizeof(SlotLength) + maxPointResultBytes(study_.stats.signals) + 15) / 16 * 16;
    void* p = mmap(nullptr, slotBytes_ * slots, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    slots_ = static_cast<char*>(p);
    slotCount_ = slots;
    workers_.resize(slots);
  }
  if (parsed_) return;
  parsed_ = std::make_unique<ParsedModel>();
  // The model file is the same for every point: its values change, never
  // its text, and the data files its sources name are read by each point.
  // A model this cannot parse (unreadable, a TOML mistake, beyond the memory
  // limit) is read by every point itself, which then reports it as `blocksim
  // run` does.
  parseModelFile(study_.modelFile, kDefaultMemoryLimit, *parsed_);
  // The plug-ins the model names as written (the study lists them) are
  // loaded here once, so that each point's dlopen finds them loaded. One
  // that does not load is left to the points, which report why.
  for (const std::string& name : study_.plugins) {
    std::string why;
    if (std::shared_ptr<Plugin> p = Plugin::load(pluginDir_, name, why)) plugins_.push_back(std::move(p));
  }
}

pid_t PointWorker::start(size_t k, const std::string& dir, size_t i) {
  memset(slot(i), 0, sizeof(SlotLength));
  Process& w = workers_[i];
  // A worker that ended while it had no point (a signal from outside) is
  // replaced.
  if (w.pid > 0 && waitpid(w.pid, nullptr, WNOHANG) != 0) ended(i);
  if (w.pid < 0 && fork(i, dir) < 0) return -1;
  const uint64_t point = k;
  if (send(w.sock, &point, sizeof point, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof point)) {
    const int why = errno;
    end(i);
    errno = why;
    return -1;
  }
  return w.pid;
}

PointWorker::Heard PointWorker::hear(size_t i, Answer& answer, int& status) {
  Process& w = workers_[i];
  const ssize_t got = w.sock < 0 ? 0 : recv(w.sock, &answer, sizeof answer, MSG_DONTWAIT);
  if (got == static_cast<ssize_t>(sizeof answer)) {
    if (answer.retiring) end(i);
    return Answered;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Nothing;
  // Its socket closed: the worker is ending (or closed it: it is ended).
  status = -1;
  if (w.pid > 0) {
    kill(w.pid, SIGKILL);
    pid_t r;
    while ((r = waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != w.pid) status = -1;
  }
  ended(i);
  return Ended;
}

void PointWorker::ended(size_t i) {
  Process& w = workers_[i];
  if (w.sock >= 0) close(w.sock);
  w = Process();
}

void PointWorker::end(size_t i) noexcept {
  Process& w = workers_[i];
  if (w.pid > 0) {
    kill(w.pid, SIGKILL);
    while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ended(i);
}

void PointWorker::endAll() noexcept {
  for (Process& w : workers_)
    if (w.pid > 0) kill(w.pid, SIGKILL);
  for (size_t i = 0; i < workers_.size(); ++i) end(i);
}

pid_t PointWorker::fork(size_t i, const std::string& dir) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  // What the sweep has buffered is written once, by the sweep.
  fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The worker counts its own allocations (a failure the sweep's tests
    // armed is the sweep's), and nothing it throws may reach the sweep's
    // code that it shares.
    axFailAllocationAt(0);
    close(sv[0]);
    try {
      serve(i, dir, sv[1]);
    } catch (...) {
    }
    _exit(ExitOutOfMemory);
  }
  close(sv[1]);
  if (pid < 0) {
    const int why = errno;
    close(sv[0]);
    errno = why;
    return -1;
  }
  workers_[i].pid = pid;
  workers_[i].sock = sv[0];
  return pid;
}

std::string PointWorker::result(size_t i) const {
  SlotLength n;
  memcpy(&n, slot(i), sizeof n);
  if (n > slotBytes_ - sizeof n) return std::string();
  return std::string(slot(i) + sizeof n, n);
}

// The worker: runs the points it is sent until the sweep closes its socket
// or it retires.
void PointWorker::serve(size_t i, const std::string& relative, int sock) {
  // Each point enters the folder from the one before it.
  const std::string dir = absolute(relative);
  // The other workers' sockets are the sweep's alone: each worker sees its
  // own closed when the sweep ends.
  for (const Process& w : workers_)
    if (w.sock >= 0) close(w.sock);
  // Its standard streams are on /dev/null: a point's messages reach the
  // sweep as its result's first message alone.
  const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(ExitCannotStart);
  if (in > 2) close(in);
  if (out > 2) close(out);
  const mode_t mask = umask(0);
  umask(mask);
  const int lowestFree = lowestFreeDescriptor();
  const long resident = residentBytes();
  for (size_t points = 1;; ++points) {
    uint64_t k = 0;
    const ssize_t got = recv(sock, &k, sizeof k, 0);
    if (got < 0 && errno == EINTR) {
      --points;
      continue;
    }
    if (got != static_cast<ssize_t>(sizeof k)) _exit(ExitOk);
    Answer answer;
    answer.status = runPoint(static_cast<size_t>(k), dir, i, mask);
    answer.emptyDir = workingFolderEmpty();
    // A point that changed the worker's descriptors or grew its memory
    // past the bound is the last one it runs (see kPointsPerWorker).
    answer.retiring = points >= kPointsPerWorker || lowestFreeDescriptor() != lowestFree ||
                      residentBytes() - resident > kGrowthBytes;
    if (send(sock, &answer, sizeof answer, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof answer) || answer.retiring)
      _exit(ExitOk);
  }
}

int PointWorker::runPoint(size_t k, const std::string& dir, size_t i, mode_t mask) {
  PointResult result;
  try {
    result.message = enter(dir, mask);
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
      // The run writes the point's values into the parsed tree and
      // evaluates its expressions there: each point reads a copy.
      ParsedModel parsed;
      if (parsed_->ok) copyParsed(*parsed_, parsed);
      options.parsed = &parsed;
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
    // Its heap may be in any state: the worker ends with the point.
    _exit(ExitOutOfMemory);
  }
  return result.status;
}

}  // namespace blocksim
