/*
 * Loads plug-in libraries and runs each block instance's plug-in function against a host-owned
 * record (ctx_ and sim_), with every per-block vector held in a GuardedBuffer whose guard zones
 * reveal writes past its ends. An Instance is used in order: sizesCall fills the sizes vector, the
 * settle methods and checkCounts resolve and check its counts, start allocates the vectors and
 * points the record at them, direct calls the function with a flag, and terminate ends it. Each
 * call goes through call and finishCall, which gather the warnings queued in pendingWarnings, the
 * error status and any guard violation into a CallResult.
 */
#include "instance.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#if defined(KIVREL_ASAN)
#include <sanitizer/asan_interface.h>
// Under KIVREL_ASAN the guard zones are poisoned, so the sanitizer reports any access to them when
// it happens; otherwise the macros only evaluate their arguments.
#define GUARD_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define GUARD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define GUARD_POISON(p, n) ((void)(p), (void)(n))
#define GUARD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace blocksim {

// ---------------------------------------------------------------------------
// Plugin

std::shared_ptr<Plugin> Plugin::load(const std::string& dir, const std::string& name, std::string& err) {
  // A name with a slash is used as the path, with the last part minus its extension as the name:
  // "lib/gain.plgglx" gives "gain", while "dot > 0" keeps a name like ".g" whole. A bare name
  // becomes DIR/NAME.plgglx, with "." for an empty dir.
  std::string path;
  std::string base;
  if (name.find('/') != std::string::npos) {
    path = name;
    base = name.substr(name.rfind('/') + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
  } else {
    path = (dir.empty() ? std::string(".") : dir) + "/" + name + ".plgglx";
    base = name;
  }
  // RTLD_NOW resolves every symbol here, so a library with unresolved symbols fails at load rather
  // than mid-run; RTLD_LOCAL keeps its symbols from binding libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    err = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  // Owned from here, so the early return below destroys the Plugin and its destructor closes the
  // handle.
  std::shared_ptr<Plugin> p(new Plugin());
  p->handle_ = handle;
  p->name_ = base;
  p->path_ = path;
  p->function_ = reinterpret_cast<PlgFunctionPtr>(dlsym(handle, "plgFunction"));
  p->version_ = reinterpret_cast<PlgVersionPtr>(dlsym(handle, "plgVersion"));
  if (p->function_ == nullptr || p->version_ == nullptr) {
    err = path + " does not export plgFunction and plgVersion";
    return nullptr;
  }
  return p;
}

Plugin::~Plugin() {
  // Under LeakSanitizer a closed library cannot be symbolized in a report.
#if !defined(KIVREL_ASAN)
  if (handle_ != nullptr) dlclose(handle_);
#endif
}

// ---------------------------------------------------------------------------
// GuardedBuffer

namespace {
// Guard zone size on each side of a buffer's data.
const size_t kGuardBytes = 64;
static_assert(kGuardBytes >= 16, "zoneIntact reads 16 bytes at a time");
const unsigned char kGuardByte = 0xA5;
}  // namespace

GuardedBuffer::~GuardedBuffer() { release(); }

// Unpoisons before free so the allocator may touch the whole block; the reset fields make a second
// release harmless and make intact() treat the buffer as empty.
void GuardedBuffer::release() {
  if (block_ != nullptr) {
    GUARD_UNPOISON(block_, bytes_);
    free(block_);
  }
  block_ = nullptr;
  data_ = nullptr;
  count_ = 0;
  used_ = 0;
  bytes_ = 0;
}

// Layout is [64 guard][data rounded up to 16][64 guard]; for 3 doubles used_ is 24, rounded 32,
// bytes_ 160, and the 8 padding bytes hold the guard byte as part of the tail zone. A zero count
// gives 128 bytes and no data. On failure, or when axAllocationFails reports true, the buffer is
// left empty and bad_alloc is thrown.
void GuardedBuffer::allocate(size_t count, size_t elementSize) {
  release();
  used_ = count * elementSize;
  bytes_ = kGuardBytes + (used_ + 15) / 16 * 16 + kGuardBytes;
  block_ = axAllocationFails() ? nullptr : static_cast<unsigned char*>(malloc(bytes_));
  if (block_ == nullptr) {
    used_ = bytes_ = 0;
    throw std::bad_alloc();
  }
  memset(block_, kGuardByte, bytes_);
  data_ = block_ + kGuardBytes;
  memset(data_, 0, used_);
  count_ = count;
  // The tail poison covers the padding too, so even a write just past used_ is caught.
  GUARD_POISON(block_, kGuardBytes);
  GUARD_POISON(block_ + kGuardBytes + used_, bytes_ - kGuardBytes - used_);
}

// Rewrites both zones with the guard byte after a violation, so the next check reports only new
// damage; the data is untouched.
void GuardedBuffer::rearm() {
  if (block_ == nullptr) return;
  GUARD_UNPOISON(block_, bytes_);
  memset(block_, kGuardByte, kGuardBytes);
  memset(block_ + kGuardBytes + used_, kGuardByte, bytes_ - kGuardBytes - used_);
  GUARD_POISON(block_, kGuardBytes);
  GUARD_POISON(block_ + kGuardBytes + used_, bytes_ - kGuardBytes - used_);
}

namespace {
// Whether n bytes (16 or more) all hold the guard byte: 16 at a time, the
// last 16 read again where n is not a multiple (both zones of a vector in
// 7.5 ns on i386 against 11.5 word by word and 10.7 by memcmp; a run compares
// every vector of its blocks every 128th step).
bool zoneIntact(const unsigned char* p, size_t n) {
  // n must be at least 16, or the final read at p + n - 16 would start before p; the front zone is
  // 64 and the tail at least 64.
  typedef unsigned char Bytes16 __attribute__((vector_size(16)));
  const Bytes16 pattern = Bytes16{} + kGuardByte;
  Bytes16 diff = {};
  Bytes16 w;
  for (size_t i = 0; i + 16 <= n; i += 16) {
    memcpy(&w, p + i, 16);
    diff |= w ^ pattern;
  }
  // For n = 72 the loop reads at 0, 16, 32 and 48, and this read at 56 covers the last 8 bytes
  // again.
  memcpy(&w, p + n - 16, 16);
  diff |= w ^ pattern;
  // Any nonzero byte of diff marks a byte that differs from the guard; the two 64-bit halves test
  // all 16 at once.
  uint64_t halves[2];
  memcpy(halves, &diff, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}
}  // namespace

// Zones are unpoisoned only for the read and poisoned again, and an empty buffer counts as intact.
bool GuardedBuffer::intact() const {
  if (block_ == nullptr) return true;
  GUARD_UNPOISON(block_, bytes_);
  const size_t tail = bytes_ - kGuardBytes - used_;  // kGuardBytes plus up to 15 bytes of padding
  const bool ok = zoneIntact(block_, kGuardBytes) && zoneIntact(block_ + kGuardBytes + used_, tail);
  GUARD_POISON(block_, kGuardBytes);
  GUARD_POISON(block_ + kGuardBytes + used_, tail);
  return ok;
}

// ---------------------------------------------------------------------------
// Instance

namespace {

// A 1x1 double matrix holding v; the caller owns it.
axArray* scalar(double v) {
  axArray* a = axCreateDoubleMatrix(1, 1, 0);
  axGetPr(a)[0] = v;
  return a;
}

// Indexed by sizes-vector entry for checkCounts's messages, so its order must match those indices
// from 0 to NumPWork.
const char* const kCountNames[] = {"NumContStates", "NumDiscStates", "NumOutputs", "NumInputs",
                                   "ExchangeArg",   "DirFeedthrough", "NumSampleTimes",
                                   "NumSFcnParams", "NumIWork",       "NumRWork", "NumPWork"};

// More input ports than a block can sensibly have (as for level 2).
const int32_t kMaxInputPorts = 1024;

}  // namespace

// ctx_ keeps pointers into the plug-in's name and blockPath_, so both must outlive the record. The
// four arguments are made once and reused by direct, which writes the time and flag through the
// cached data pointers.
Instance::Instance(std::shared_ptr<Plugin> plugin, const std::string& blockPath)
    : plugin_(std::move(plugin)), blockPath_(blockPath) {
  ctx_.PluginName = plugin_->name().c_str();
  ctx_.BlockPath = blockPath_.c_str();
  installWarningHandler();
  ctx_.HostOwned0 = this;  // how the host's port services find the instance
  ctx_.RootContext = &ctx_;
  ctx_.SimInfo = &sim_;
  sim_.RunMode = RunModeNameCheck;
  sim_.StepKind = MajorTimeStep;
  sim_.TimePtr = &time_;
  argT_.reset(scalar(0.0));
  argX_.reset(axCreateDoubleMatrix(0, 0, 0));
  argU_.reset(axCreateDoubleMatrix(0, 0, 0));
  argFlag_.reset(scalar(0.0));
  argTimePr_ = axGetPr(argT_.get());
  argFlagPr_ = axGetPr(argFlag_.get());
  function_ = plugin_->function();
}

// Exceptions are swallowed because a destructor must not throw.
Instance::~Instance() {
  if (needsTerminate()) {
    try {
      terminate();
    } catch (...) {
    }
  }
}

// Ownership is taken before anything can throw, so a is freed on failure; reserving all three
// first keeps them the same length if a reserve fails. The record is re-pointed afterwards because
// the arrays may have moved.
void Instance::addParam(axArray* a) {
  axArrayPtr owned(a);
  params_.reserve(params_.size() + 1);
  paramPointers_.reserve(params_.size() + 1);
  paramAttributes_.reserve(params_.size() + 1);
  params_.push_back(std::move(owned));
  paramPointers_.push_back(a);
  paramAttributes_.push_back(0);
  ctx_.SFcnParams = paramPointers_.data();
  ctx_.SFcnParamsCount = static_cast<int32_t>(params_.size());
  ctx_.SFcnParamAttributes = paramAttributes_.data();
}

// a is owned even when k is out of range, so it is freed when this returns false. Replacing in
// place moves no array, so the record needs no update.
bool Instance::setParam(size_t k, axArray* a) {
  axArrayPtr owned(a);
  if (k >= params_.size()) return false;
  params_[k] = std::move(owned);
  paramPointers_[k] = a;
  return true;
}

// Each instance installs the handler when it is made (not around every
// call).
std::vector<std::string>& pendingWarnings() {
  // One queue shared by every instance; the handler and other host code append to it, and
  // finishCall empties it into the result of the call in progress.
  static std::vector<std::string> pending;
  return pending;
}

namespace {
void collectWarning(const char* msg, void*) { pendingWarnings().push_back(msg); }
}  // namespace

// Every instance installs the same handler, so the last one installed behaves like any other.
void Instance::installWarningHandler() { plgSetWarningHandler(&collectWarning, nullptr); }

// The capture-less trampoline converts to a plain function pointer and gets fn by address; on
// failure plgProtectedCall leaves its message in the 4096-byte buffer.
template <typename Fn>
CallResult Instance::call(Fn&& fn) {
  char message[4096];
  auto trampoline = [](void* arg) { (*static_cast<Fn*>(arg))(); };
  const bool failed = plgProtectedCall(trampoline, &fn, message, sizeof message) != 0;
  return finishCall(failed, message);
}

// The swap leaves the queue empty for the next call. Guards are checked only when
// checkGuardsEveryCall_ is set.
CallResult Instance::finishCall(bool failed, const char* message) {
  CallResult r;
  r.failed = failed;
  if (!pendingWarnings().empty()) r.warnings.swap(pendingWarnings());
  if (failed) r.error = message;
  r.status = ctx_.RootContext->ErrorStatus;
  if (checkGuardsEveryCall_) r.wroteOutside = guardViolation();
  return r;
}

// Reports the first damaged buffer in this order and rearms only that one; later ones are seen on
// a following check. taskIndex_ and hitFlags_ are not checked here.
const char* Instance::guardViolation() {
  struct Named {
    GuardedBuffer* buffer;
    const char* name;
  };
  const Named all[] = {{&u_, "u"},         {&y_, "y"},
                       {&x_, "x"},         {&dx_, "dx"},
                       {&iwork_, "IWork"}, {&rwork_, "RWork"},
                       {&pwork_, "PWork"}, {&sampleTimes_, "SampleTimes"},
                       {&offsetTimes_, "OffsetTimes"}};
  for (const Named& n : all) {
    if (!n.buffer->intact()) {
      n.buffer->rearm();
      return n.name;
    }
  }
  return nullptr;
}

// A command-line call passes an empty x, so the plug-in gets no record; otherwise x holds the
// record's address and HostRecordMarker.
CallResult Instance::sizesCall(bool commandLine) {
  // A started block is terminated before it is sized afresh (a host that
  // wants its messages terminates it itself first).
  if (needsTerminate()) terminate();
  sized_ = false;
  started_ = false;
  axArrayPtr x;
  if (commandLine) {
    x.reset(axCreateDoubleMatrix(0, 0, 0));
  } else {
    x.reset(axCreateDoubleMatrix(2, 1, 0));
    // The record's address: as a 32-bit signed integer in a 32-bit host, in
    // full in a 64-bit one.
#if UINTPTR_MAX == 0xFFFFFFFFu
    axGetPr(x.get())[0] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&ctx_));
#else
    axGetPr(x.get())[0] = static_cast<double>(reinterpret_cast<uintptr_t>(&ctx_));
#endif
    axGetPr(x.get())[1] = HostRecordMarker;
    // A new sizes call starts from a clean sizes vector and callback table.
    memset(ctx_.SizesVector, 0, sizeof ctx_.SizesVector);
    // Asks the block which per-step callbacks it has (framework/record.h).
    ctx_.SizesVector[BlockCallbacks] = CallbacksRequest;
    ctx_.Callbacks = CallbackTable{};
    // The port count services set below rebuild these when the block declares its ports.
    inputPorts_.clear();
    outputPorts_.clear();
    portDims_.clear();
    ctx_.InputPorts = nullptr;
    ctx_.OutputPorts = nullptr;
    ctx_.InputPortCountFn = &Instance::countInputPorts;
    ctx_.InputPortCountCtx = this;
    ctx_.OutputPortCountFn = &Instance::countOutputPorts;
    ctx_.OutputPortCountCtx = this;
    ctx_.PortMethods = &portMethods_;
    sim_.SetInputPortDimsFn = &Instance::setInputPortDims;
  }
  // The arguments are t, x, u and flag 0, followed by every parameter.
  axArrayPtr t(scalar(time_));
  axArrayPtr u(axCreateDoubleMatrix(0, 0, 0));
  axArrayPtr flag(scalar(0.0));
  std::vector<const axArray*> rhs{t.get(), x.get(), u.get(), flag.get()};
  rhs.insert(rhs.end(), paramPointers_.begin(), paramPointers_.end());
  axArray* lhs[2] = {nullptr, nullptr};
  PlgFunctionPtr fn = plugin_->function();
  int nrhs = static_cast<int>(rhs.size());
  // Cleared so the status read in finishCall comes from this call alone.
  ctx_.RootContext->ErrorStatus = nullptr;
  CallResult r = call([&] { fn(1, lhs, nrhs, rhs.data()); });
  // Taken into ownership at once, so the result is freed on every path.
  axArrayPtr result(lhs[0]);
  if (commandLine) axReleaseCallocs();
  // The sizes are kept only from a call that did not fail and returned exactly SizesVectorLength
  // elements; otherwise sized_ stays false.
  if (!r.failed && result && axGetNumberOfElements(result.get()) == SizesVectorLength) {
    const double* pr = axGetPr(result.get());
    sizes_.assign(pr, pr + SizesVectorLength);
    sized_ = true;
  }
  if (commandLine) sized_ = false;  // nothing to start from a command-line call
  // The callbacks the block reported, its entry cleared again: the record
  // then holds what the block declared and nothing of this exchange.
  callbacks_ = HasOutputs | HasUpdate | HasDerivatives;
  int32_t& reported = ctx_.SizesVector[BlockCallbacks];
  // The marker bits show the plug-in wrote an answer, and the remaining bits are its callbacks;
  // with no answer or a command-line call all three stay set.
  if (!commandLine && (reported & CallbacksMarkerMask) == CallbacksMarker) {
    callbacks_ = reported & ~CallbacksMarkerMask;
    reported = 0;
  } else if (!commandLine && reported == CallbacksRequest) {
    reported = 0;  // a plug-in that does not answer left the question
  }
  return r;
}

// Only an undetermined count (-1) is settled; for NumInputs -1 and width 3, NumInputs becomes 3
// and a NumDiscStates or NumRWork of -1 follows it to 3.
void Instance::settleInputWidth(int32_t width) {
  if (ctx_.SizesVector[NumInputs] != -1) return;
  ctx_.SizesVector[NumInputs] = width;
  followInputWidth();
}

void Instance::followInputWidth() {
  int32_t* sv = ctx_.SizesVector;
  if (sv[NumDiscStates] == -1) sv[NumDiscStates] = sv[NumInputs];
  if (sv[NumRWork] == -1) sv[NumRWork] = sv[NumInputs];
}

void Instance::settleOutputWidth(int32_t width) {
  if (ctx_.SizesVector[NumOutputs] == -1) ctx_.SizesVector[NumOutputs] = width;
}

// Skips the three entries that are not counts. -1 passes only for inputs, outputs, discrete states
// and RWork, which the widths settle later, and for sample times in a level-2 block.
std::string Instance::checkCounts() const {
  const int32_t* sv = ctx_.SizesVector;
  for (int i = 0; i <= NumPWork; ++i) {
    if (i == ExchangeArg || i == DirFeedthrough || i == NumSFcnParams) continue;
    int32_t v = sv[i];
    bool levelTwoTimes = i == NumSampleTimes && v == -1 && level2();
    if (v < -1 || (v == -1 && !levelTwoTimes && i != NumInputs && i != NumOutputs &&
                   i != NumDiscStates && i != NumRWork))
      return std::string("sizes entry ") + kCountNames[i] + " is " + std::to_string(v);
    if (v > kMaxVectorLength)
      return std::string("sizes entry ") + kCountNames[i] + " is " + std::to_string(v) +
             ", more than this host allocates";
  }
  if (!level2() && (sv[NumInputPortsL1] < 0 || sv[NumInputPortsL1] > kMaxInputPorts))
    return "sizes entry NumInputPortsL1 is " + std::to_string(sv[NumInputPortsL1]) + ", not from 0 to " +
           std::to_string(kMaxInputPorts);
  // Summed in 64 bits, so two large 32-bit counts cannot overflow before the comparison.
  int64_t states = static_cast<int64_t>(sv[NumContStates]) + sv[NumDiscStates];
  if (states > kMaxVectorLength)
    return "sizes entries NumContStates + NumDiscStates are " + std::to_string(states) +
           ", more than this host allocates";
  return std::string();
}

int32_t Instance::inputPortsL1() const {
  return level2() ? 0 : std::max(ctx_.SizesVector[NumInputPortsL1], 0);
}

// For widths {1,3,1} first is 1 and w is 3, every port is 3 or 1, and the block gets 9 inputs and
// 3 outputs. {2,3} is refused at the second port. With no ports w and the total are 0.
std::string Instance::settlePortWidths(const std::vector<int32_t>& widths) {
  const int32_t ports = inputPortsL1();
  if (widths.size() != static_cast<size_t>(ports))
    return "the block has " + std::to_string(ports) + " input port(s), " + std::to_string(widths.size()) +
           " width(s) given";
  // The width of the first port that is not 1 wide sets W.
  size_t first = 0;
  while (first + 1 < widths.size() && widths[first] == 1) ++first;
  const int32_t w = widths.empty() ? 0 : widths[first];
  for (size_t p = 0; p < widths.size(); ++p)
    if (widths[p] != w && !(widths[p] == 1 && w > 1))
      return "input " + std::to_string(p + 1) + " is " + std::to_string(widths[p]) + " wide, input " +
             std::to_string(first + 1) + " is " + std::to_string(w) +
             " wide (inputs are of one width; a 1-wide input is repeated to the width of the others)";
  // The product is formed in 64 bits before total is computed in 32.
  if (static_cast<int64_t>(ports) * w > kMaxVectorLength)
    return "its " + std::to_string(ports) + " inputs of " + std::to_string(w) + " are more than this host allocates";
  int32_t* sv = ctx_.SizesVector;
  const int32_t total = ports * w;
  if (sv[NumInputs] != -1 && sv[NumInputs] != total)
    return "takes " + std::to_string(sv[NumInputs]) + " input(s) in all, its " + std::to_string(ports) +
           " inputs of " + std::to_string(w) + " give " + std::to_string(total);
  settleInputWidth(total);
  // Called again because settleInputWidth returns early when NumInputs was already given, and a -1
  // in discrete states or RWork must still follow it.
  followInputWidth();
  settleOutputWidth(w);
  return std::string();
}

int32_t Instance::numSampleTimes() const {
  return static_cast<int32_t>(sampleTimes_.count());
}

// hitFlag_ is kept so start can apply the same value to freshly allocated flags.
void Instance::setHit(bool hit) {
  hitFlag_ = hit ? 1 : 0;
  int32_t* flags = static_cast<int32_t*>(hitFlags_.data());
  for (size_t i = 0; i < hitFlags_.count(); ++i) flags[i] = hitFlag_;
}

// Negative entries count as 0 and a level-2 block has no u or y, as in start. Continuous states
// count twice for x and dx, sample times twice for the sample and offset times, and the int32 term
// covers the task indices and hit flags; times is at least 1 here.
uint64_t Instance::vectorBytes() const {
  const int32_t* sv = ctx_.SizesVector;
  auto count = [&](int i) -> uint64_t { return sv[i] > 0 ? static_cast<uint64_t>(sv[i]) : 0; };
  const bool two = level2();
  const uint64_t times = count(NumSampleTimes) > 0 ? count(NumSampleTimes) : 1;
  const uint64_t doubles = (two ? 0 : count(NumInputs) + count(NumOutputs)) + 2 * count(NumContStates) +
                           count(NumDiscStates) + count(NumRWork) + 2 * times;
  // Each of the eleven vectors has its guard zones and padding besides.
  return doubles * sizeof(double) + count(NumIWork) * sizeof(int32_t) + count(NumPWork) * sizeof(void*) +
         2 * times * sizeof(int32_t) + 11 * 160;
}

// Any allocate may throw bad_alloc before started_ is set; the record is pointed at the vectors
// only after all of them exist. A level-2 block, or one whose sample-time call fails, gets no
// FlagInitializeConditions call.
CallResult Instance::start() {
  if (needsTerminate()) terminate();
  int32_t* sv = ctx_.SizesVector;
  auto count = [&](int i) { return sv[i] > 0 ? static_cast<size_t>(sv[i]) : 0; };
  const bool two = level2();
  u_.allocate(two ? 0 : count(NumInputs), sizeof(double));
  y_.allocate(two ? 0 : count(NumOutputs), sizeof(double));
  x_.allocate(count(NumContStates) + count(NumDiscStates), sizeof(double));
  dx_.allocate(count(NumContStates), sizeof(double));
  iwork_.allocate(count(NumIWork), sizeof(int32_t));
  rwork_.allocate(count(NumRWork), sizeof(double));
  pwork_.allocate(count(NumPWork), sizeof(void*));
  size_t times = count(NumSampleTimes);
  sampleTimes_.allocate(times, sizeof(double));
  offsetTimes_.allocate(times, sizeof(double));
  // At least one task, so a block reading its first hit flag finds one.
  taskIndex_.allocate(times > 0 ? times : 1, sizeof(int32_t));
  hitFlags_.allocate(times > 0 ? times : 1, sizeof(int32_t));
  int32_t* tasks = static_cast<int32_t*>(taskIndex_.data());
  for (size_t i = 0; i < taskIndex_.count(); ++i) tasks[i] = static_cast<int32_t>(i);
  setHit(hitFlag_ != 0);
  ctx_.InputVector = u();
  ctx_.OutputVector = y();
  ctx_.StateVector = x();
  ctx_.DerivVector = dx();
  ctx_.IWork = iwork();
  ctx_.RWork = rwork();
  ctx_.PWork = pwork();
  ctx_.SampleTimes = static_cast<double*>(sampleTimes_.data());
  ctx_.OffsetTimes = static_cast<double*>(offsetTimes_.data());
  ctx_.SampleTaskIndex = tasks;
  sim_.SampleHitFlags = static_cast<int32_t*>(hitFlags_.data());
  started_ = true;
  terminated_ = false;
  CallResult r = direct(FlagInitializeSampleTimes);
  if (!r.ok() || two) return r;
  return direct(FlagInitializeConditions);
}

// The record's address travels in the second output slot and -1 is passed as the first argument;
// time and flag are written into the reused argument arrays.
CallResult Instance::direct(double flag) {
  ctx_.RootContext->ErrorStatus = nullptr;
  *argTimePr_ = time_;
  *argFlagPr_ = flag;
  axArray* lhs[2] = {nullptr, reinterpret_cast<axArray*>(&ctx_)};
  const axArray* rhs[4] = {argT_.get(), argX_.get(), argU_.get(), argFlag_.get()};
  PlgFunctionPtr fn = function_;
  return call([&] { fn(-1, lhs, 4, rhs); });
}

// Guards are checked on this call whatever the setting, which is then restored; terminated_ is set
// before the call.
CallResult Instance::terminate() {
  terminated_ = true;
  const bool every = checkGuardsEveryCall_;
  checkGuardsEveryCall_ = true;
  CallResult r = direct(FlagTerminate);
  checkGuardsEveryCall_ = every;
  return r;
}

// Level-2 host port services.

int32_t Instance::countInputPorts(void* ctx, int32_t count) {
  // A negative count or one above kMaxInputPorts is refused with 0 and changes nothing; with no
  // ports the record gets a null pointer.
  Instance* self = static_cast<Instance*>(ctx);
  if (count < 0) return 0;
  if (count > kMaxInputPorts) return 0;
  self->ctx_.SizesVector[NumInputs] = count;
  self->ctx_.SizesVector[PortFlags] |= PortFlagCountsSet;
  // Zero-filled records: what a port shows after the sizes call is what the
  // block itself settled there.
  self->inputPorts_.assign(static_cast<size_t>(count), InputPortRecord{});
  self->portDims_.assign(static_cast<size_t>(count), {-1, -1});
  self->ctx_.InputPorts = self->inputPorts_.empty() ? nullptr : self->inputPorts_.data();
  return 1;
}

// Same rules as for input ports, without port dimensions.
int32_t Instance::countOutputPorts(void* ctx, int32_t count) {
  Instance* self = static_cast<Instance*>(ctx);
  if (count < 0 || count > kMaxInputPorts) return 0;
  self->ctx_.SizesVector[NumOutputs] = count;
  self->ctx_.SizesVector[PortFlags] |= PortFlagCountsSet;
  self->outputPorts_.assign(static_cast<size_t>(count), OutputPortRecord{});
  self->ctx_.OutputPorts = self->outputPorts_.empty() ? nullptr : self->outputPorts_.data();
  return 1;
}

// Accepted only while acceptDims_ is set and for a port that countInputPorts created; stores the
// width and number of dimensions.
int32_t Instance::setInputPortDims(BlockContext* S, int32_t port, const DimsInfo* info) {
  Instance* self = static_cast<Instance*>(S->HostOwned0);
  if (!self->acceptDims_) return 0;
  if (port < 0 || static_cast<size_t>(port) >= self->portDims_.size() || info == nullptr) return 0;
  self->portDims_[static_cast<size_t>(port)] = {info->width, info->numDims};
  return 1;
}

}  // namespace blocksim
