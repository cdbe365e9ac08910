// The host's benchmarks: blocksim's Simulation running a model against the
// same plug-in calls made bare, and what logging adds to a run.
//
//   host/run/MODEL    Simulation::run on bench/MODEL.toml, nothing logged;
//                     counters: plug-in calls per second, allocations made
//                     during the run, growth of the resident memory (KiB)
//   host/bare/MODEL   mdlOutputs and mdlUpdate of every block at every step, straight
//                     through plgFunction with prepared arguments (the models'
//                     blocks all hit at every step), the time written first;
//                     the inputs are never copied, so every block computes on
//                     the zeros it started with
//   host/bare_data/MODEL  the same, each call after its block's inputs are
//                     copied from the outputs they come from (memcpy, as the
//                     run copies them): the calls on the run's own data
//   host/copies/MODEL these copies alone, without the calls
//   host/needed/MODEL the calls the blocks need, bare: mdlOutputs of every
//                     block with outputs and mdlUpdate of every level-1 block
//                     with an update (the calls the run makes), inputs never
//                     copied; the floor of the run's bookkeeping
//   host/log/KIND     10^5 steps of chain20 logging every output of every
//                     block (35 values a row with the time) to /dev/null:
//                     none, as CSV, as CSV every 10th step, as .npy
//   host/load_22_plugins  dlopen, symbols and dlclose of every plug-in
//
// ber1024, the link simulation (1024 bits a step), also counts the bits it
// simulates: counter `bits`, simulated bits per second, for run and bare.
//   host/split/ber1024  bare_data with a clock read around each block's
//                     copies and calls: counters NAME_ns, the nanoseconds each
//                     block takes a step (where the time of a step goes)
//
// The host's overhead per plug-in call is (run - bare) / calls, its share of
// the run time (run - bare) / run (bench/report.py).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "instance.h"
#include "npy.h"
#include "runner.h"
#include "textfile.h"

namespace {

using blocksim::Instance;
using blocksim::PlgFunctionPtr;

struct BenchModel {
  const char* name;
  int bitsPerStep;  // bits a step simulates (a link model), else 0
};
// scicos5 and scicos20 for the bare calls of tools/peer_scicos.sh.
const BenchModel kModels[] = {{"model20", 0}, {"model20w64", 0}, {"chain20", 0}, {"ber1024", 1024},
                              {"scicos5", 0}, {"scicos20", 0}};

// The rate counter `bits` of a link model: bitsPerStep bits each step.
void countBits(benchmark::State& state, int bitsPerStep, int64_t stepsPerRun) {
  if (bitsPerStep == 0) return;
  const double bits = static_cast<double>(bitsPerStep) * static_cast<double>(stepsPerRun) *
                      static_cast<double>(state.iterations());
  state.counters["bits"] = benchmark::Counter(bits, benchmark::Counter::kIsRate);
}

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "host_bench: %s\n", what.c_str());
  exit(2);
}

const blocksim::Model& model(const std::string& name) {
  static std::map<std::string, std::unique_ptr<blocksim::Model>> models;
  std::unique_ptr<blocksim::Model>& m = models[name];
  if (!m) {
    m = std::make_unique<blocksim::Model>();
    blocksim::ReadOptions options;
    options.pluginDir = KIVREL_PLUGIN_DIR;
    std::vector<std::string> mistakes;
    if (!blocksim::readModel(std::string(KIVREL_BENCH_DIR) + "/" + name + ".toml", options, *m, mistakes))
      die(mistakes.empty() ? "cannot read " + name : mistakes[0]);
  }
  return *m;
}

blocksim::RunOptions runOptions() {
  blocksim::RunOptions options;
  options.pluginDir = KIVREL_PLUGIN_DIR;
  return options;
}

// The resident memory of the process in KiB.
long residentKiB() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One iteration: the whole model run.
void hostRun(benchmark::State& state, const std::string& name, int bitsPerStep) {
  uint64_t calls = 0;
  int64_t steps = 0;
  unsigned long long allocations = 0;
  long growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ostringstream err;
    auto sim = std::make_unique<blocksim::Simulation>(model(name), runOptions(), err);
    if (sim->prepare() != 0) die(err.str());
    const long before = residentKiB();
    allocCount::start();
    state.ResumeTiming();
    if (sim->run(nullptr) != 0) die(err.str());
    state.PauseTiming();
    allocations = allocCount::stop();
    growth = residentKiB() - before;
    calls += sim->blockCalls();
    steps = sim->lastStep() + 1;
    sim->terminate();
    sim.reset();
    state.ResumeTiming();
  }
  state.counters["calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.counters["calls_per_run"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["allocs_per_run"] = static_cast<double>(allocations);
  state.counters["rss_growth_kib"] = static_cast<double>(growth);
  countBits(state, bitsPerStep, steps);
}

// The same plug-in calls, bare (Calls); on the data of the run (Data); the
// input copies of Data alone (Copies); Data timed block by block (Split);
// only the calls the blocks need (Needed).
enum class Bare { Calls, Data, Copies, Split, Needed };

int64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void hostBare(benchmark::State& state, const std::string& name, Bare kind, int bitsPerStep) {
  std::ostringstream err;
  blocksim::Simulation sim(model(name), runOptions(), err);
  if (sim.prepare() != 0) die(err.str());
  struct Copy {
    const double* from;
    double* to;
    size_t count;
  };
  struct Call {
    PlgFunctionPtr fn;
    BlockContext* ctx;
    std::vector<Copy> copies;
    std::string name;
    int64_t ns = 0;  // Split: the time of its copies and calls
    bool outputs = true, update = true;
  };
  std::vector<Call> blocks;
  std::vector<Instance*> instances;
  const blocksim::Model& m = model(name);
  for (int b : sim.order())
    if (Instance* inst = sim.instance(b)) {
      inst->setHit(true);
      inst->setStepKind(MajorTimeStep);
      Call call{inst->plugin().function(), &inst->context(), {}, m.blocks[static_cast<size_t>(b)].name};
      double* to = inst->u();
      for (const auto& entry : m.blocks[static_cast<size_t>(b)].inputs)
        for (const blocksim::SignalRef& r : entry) {
          const size_t count =
              r.whole ? static_cast<size_t>(sim.outputWidth(r.source)) : static_cast<size_t>(r.end - r.begin);
          call.copies.push_back(Copy{sim.outputs(r.source) + (r.whole ? 0 : r.begin), to, count});
          to += count;
        }
      if (kind == Bare::Calls || kind == Bare::Needed) call.copies.clear();
      if (kind == Bare::Needed) {
        call.outputs = inst->hasCallbacks(HasOutputs);
        call.update = !inst->level2() && inst->hasCallbacks(HasUpdate);
      }
      blocks.push_back(call);
      instances.push_back(inst);
    }
  axArray* empty = axCreateDoubleMatrix(0, 0, 0);
  axArray* t = axCreateDoubleMatrix(1, 1, 0);
  axArray* f104 = axCreateDoubleMatrix(1, 1, 0);
  axArray* f105 = axCreateDoubleMatrix(1, 1, 0);
  axGetPr(f104)[0] = FlagOutputs;
  axGetPr(f105)[0] = FlagUpdate;
  const axArray* outputs[4] = {t, empty, empty, f104};
  const axArray* updates[4] = {t, empty, empty, f105};
  uint64_t calls = 0, callsPerStep = 0;
  for (const Call& c : blocks) callsPerStep += static_cast<uint64_t>(c.outputs) + static_cast<uint64_t>(c.update);
  for (auto _ : state) {
    for (int64_t n = 0; n <= sim.lastStep(); ++n) {
      const double time = sim.timeAt(n);
      axGetPr(t)[0] = time;
      for (Instance* inst : instances) inst->setTime(time);
      for (const axArray** flag : {outputs, updates})
        for (Call& c : blocks) {
          if (!(flag == outputs ? c.outputs : c.update)) continue;
          const int64_t start = kind == Bare::Split ? nowNs() : 0;
          for (const Copy& k : c.copies) memcpy(k.to, k.from, k.count * sizeof(double));
          axArray* lhs[2] = {nullptr, reinterpret_cast<axArray*>(c.ctx)};
          if (kind != Bare::Copies) c.fn(-1, lhs, 4, flag);
          if (kind == Bare::Split) c.ns += nowNs() - start;
        }
      benchmark::ClobberMemory();
      calls += callsPerStep;
    }
  }
  for (axArray* a : {empty, t, f104, f105}) axDestroyArray(a);
  if (kind != Bare::Copies) countBits(state, bitsPerStep, sim.lastStep() + 1);
  const double steps = static_cast<double>(state.iterations()) * static_cast<double>(sim.lastStep() + 1);
  if (kind == Bare::Split)
    for (const Call& c : blocks) state.counters[c.name + "_ns"] = static_cast<double>(c.ns) / steps;
  sim.terminate();
  state.counters["calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

// chain20 with every output of every block logged, for 10^5 steps.
const blocksim::Model& loggedChain() {
  static blocksim::Model m;
  static bool read = false;
  if (!read) {
    std::string text;
    const std::string path = std::string(KIVREL_BENCH_DIR) + "/chain20.toml";
    if (!blocksim::readTomlFile(path, text).empty()) die("cannot read " + path);
    text = text.substr(0, text.find("[output]"));
    text.replace(text.find("stop_time = 999.999"), 19, "stop_time = 99.999");
    blocksim::ReadOptions options;
    options.pluginDir = KIVREL_PLUGIN_DIR;
    std::vector<std::string> mistakes;
    if (!blocksim::readModelText(text, path, options, m, mistakes)) die(mistakes.empty() ? path : mistakes[0]);
    read = true;
  }
  return m;
}

enum class Log { None, Csv, CsvStride10, Npy };

void hostLog(benchmark::State& state, Log kind) {
  uint64_t values = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ostringstream err;
    blocksim::RunOptions options = runOptions();
    options.stride = kind == Log::CsvStride10 ? 10 : 1;
    auto sim = std::make_unique<blocksim::Simulation>(loggedChain(), options, err);
    if (sim->prepare() != 0) die(err.str());
    std::ofstream out("/dev/null", std::ios::binary);
    std::unique_ptr<blocksim::LogWriter> log;
    size_t columns = 1;
    for (const blocksim::CsvColumns& c : sim->logColumns()) columns += c.count;
    if (kind == Log::Npy) {
      auto w = std::make_unique<blocksim::NpyWriter>(out);
      w->setColumns(sim->logColumns());
      w->writeHeader(static_cast<uint64_t>(sim->loggedRows()));
      log = std::move(w);
    } else if (kind != Log::None) {
      auto w = std::make_unique<blocksim::CsvWriter>(std::vector<std::ostream*>{&out});
      w->setColumns(sim->logColumns());
      w->writeHeader();
      log = std::move(w);
    }
    state.ResumeTiming();
    if (sim->run(log.get()) != 0) die(err.str());
    state.PauseTiming();
    if (log) values += static_cast<uint64_t>(sim->loggedRows()) * columns;
    sim->terminate();
    sim.reset();
    state.ResumeTiming();
  }
  state.counters["values"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
  state.counters["values_per_run"] = static_cast<double>(values) / static_cast<double>(state.iterations());
}

void loadAllPlugins(benchmark::State& state) {
  static const char* const names[] = {
      "arrivalgen", "bandmap",  "bandmaptimed", "coinflip",  "diceroll", "extremum",    "flatnoise", "gentaps",
      "lookuprow",  "mathmap",  "packframe",    "polymix",   "portagree", "resetsum",   "routegrid", "sinkdump",
      "slotpick",   "slotweave", "tapdelay",    "unpackframe", "windowsum", "wrapsum"};
  for (auto _ : state) {
    std::vector<std::shared_ptr<blocksim::Plugin>> loaded;
    for (const char* name : names) {
      std::string err;
      loaded.push_back(blocksim::Plugin::load(KIVREL_PLUGIN_DIR, name, err));
      if (!loaded.back()) die(err);
    }
    benchmark::DoNotOptimize(loaded.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const BenchModel& m : kModels) {
    const std::string name = m.name;
    const int bits = m.bitsPerStep;
    benchmark::RegisterBenchmark(("host/run/" + name).c_str(),
                                 [name, bits](benchmark::State& s) { hostRun(s, name, bits); })
        ->Unit(benchmark::kMillisecond);
    const std::pair<const char*, Bare> bares[] = {
        {"bare", Bare::Calls}, {"bare_data", Bare::Data}, {"copies", Bare::Copies}, {"needed", Bare::Needed}};
    for (const auto& b : bares) {
      const Bare kind = b.second;
      benchmark::RegisterBenchmark((std::string("host/") + b.first + "/" + name).c_str(),
                                   [name, kind, bits](benchmark::State& s) { hostBare(s, name, kind, bits); })
          ->Unit(benchmark::kMillisecond);
    }
    if (bits != 0)
      benchmark::RegisterBenchmark(("host/split/" + name).c_str(),
                                   [name, bits](benchmark::State& s) { hostBare(s, name, Bare::Split, bits); })
          ->Unit(benchmark::kMillisecond);
  }
  const std::pair<const char*, Log> logs[] = {
      {"none", Log::None}, {"csv", Log::Csv}, {"csv_stride10", Log::CsvStride10}, {"npy", Log::Npy}};
  for (const auto& l : logs) {
    const Log kind = l.second;
    benchmark::RegisterBenchmark((std::string("host/log/") + l.first).c_str(),
                                 [kind](benchmark::State& s) { hostLog(s, kind); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("host/load_22_plugins", loadAllPlugins)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
