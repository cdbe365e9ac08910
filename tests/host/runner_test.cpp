// The runner through the test block runprobe and real plug-ins: block order
// and loops, width settlement, multi-rate hits, inherited rates, the solvers,
// errors stopping a run, level-2 port negotiation, CSV and plots.
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "interrupt.h"
#include "npy.h"
#include "run_support.h"
#include "step.h"

using namespace runtest;
using blocksim::RunOptions;

namespace {

const char* kHead = "stop_time = 1\nstep = 0.1\n\n";  // blocks start at line 4

// Runs the real blocksim in the folder, its standard error into errFile;
// returns its exit status, or -1 when it did not exit.
int runBlocksim(const std::string& folder, const std::vector<std::string>& arguments, const std::string& errFile) {
  const std::string emulator = KIVREL_EMULATOR;
  std::vector<std::string> args;
  if (!emulator.empty()) args.push_back(emulator);
  args.push_back(KIVREL_BLOCKSIM);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class Runner : public RunTest {
 protected:
  // The model the last run() wrote, read and prepared as the run does, to
  // look into its blocks' records.
  struct Prepared {
    blocksim::Model model;
    std::ostringstream err;
    std::unique_ptr<blocksim::Simulation> sim;
  };
  void prepare(Prepared& p) {
    std::vector<std::string> mistakes;
    ASSERT_TRUE(blocksim::readModel(path("m.toml"), readOptions(), p.model, mistakes));
    p.sim = std::make_unique<blocksim::Simulation>(p.model, RunOptions(), p.err);
    ASSERT_EQ(p.sim->prepare(), 0) << p.err.str();
  }
};

TEST_F(Runner, OrdersBlocksAfterTheirSourcesWithSourcesFirst) {
  // Written last-to-first: a chain a -> b -> c of feedthrough blocks.
  std::string model = std::string("stop_time = 0.2\nstep = 0.1\n\n") + probe("c", "[-1, -1, 1, 0]", 4, "\"b\"") +
                      probe("b", "[-1, -1, 1, 0]", 4, "\"a\"") +
                      "[[block]]\nname = \"a\"\nsource = \"constant\"\nvalue = 5\n";
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  EXPECT_EQ(csv.header, "time,c[0],b[0],a[0]");
  // Each block sees its source's output of the same step.
  for (const auto& row : csv.rows) EXPECT_EQ(row, (std::vector<double>{row[0], 7, 6, 5}));
  EXPECT_EQ(csv.rows.size(), 3u);
}

TEST_F(Runner, RefusesAnAlgebraicLoopNamingItsBlocks) {
  // x -> y -> z -> x, all with direct feedthrough, and w outside the loop.
  std::string model = kHead + probe("w", "[-1, -1, 1, 0]", 0, "\"x\"") + probe("x", "[-1, -1, 1, 0]", 0, "\"z\"") +
                      probe("y", "[-1, -1, 1, 0]", 0, "\"x\"") + probe("z", "[-1, -1, 1, 0]", 0, "\"y\"");
  Result r = run(model);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":10: algebraic loop through blocks x, y, z\n");
  EXPECT_EQ(logged("x 101"), 0u) << "nothing may start";
  EXPECT_EQ(r.out, "");
}

TEST_F(Runner, RunsALoopThroughABlockWithoutFeedthrough) {
  // a = 1 + d and d a unit delay of a: a counts 1, 2, 3, ...
  std::string model = kHead + probe("a", "[1, 1, 1, 0]", 4, "\"d\"") + probe("d", "[1, 1, 0, 0]", 2, "\"a\"");
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  ASSERT_EQ(csv.rows.size(), 11u);
  for (size_t n = 0; n < csv.rows.size(); ++n) {
    EXPECT_EQ(csv.column("a[0]")[n], n + 1.0);
    EXPECT_EQ(csv.column("d[0]")[n], static_cast<double>(n));
  }
}

TEST_F(Runner, SettlesWidthsFromTheReferences) {
  std::string model = std::string(kHead) + "[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = [1, 2, 3]\n\n" +
                      probe("p", "[-1, -1, 1, 0]", 0, "\"c\", \"c[0:2]\", \"q[1]\"") +
                      probe("q", "[0, 2, 0, 0]", 3) +
                      // A fixed input width with its states (-1) following it.
                      probe("d", "[2, -1, 0, 0]", 2, "\"c[1:3]\"");
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  EXPECT_EQ(csv.header, "time,c[0],c[1],c[2],p[0],p[1],p[2],p[3],p[4],p[5],q[0],q[1],d[0],d[1]");
  // q[1] is q's StepKind output, 1 in every major step; d delays c[1:3].
  EXPECT_EQ(csv.rows[0], (std::vector<double>{0, 1, 2, 3, 1, 2, 3, 1, 2, 1, 0, 1, 0, 0}));
  EXPECT_EQ(csv.rows[4], (std::vector<double>{0.4, 1, 2, 3, 1, 2, 3, 1, 2, 1, 0.4, 1, 2, 3}));
}

TEST_F(Runner, ReportsWidthMistakesWithTheirLines) {
  std::string head = std::string(kHead) + "[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = [1, 2, 3]\n\n";
  // A fixed input width that the references do not give (inputs at line
  // 13): the message says which inputs are not fed, or where the values
  // beyond them start.
  struct Inputs {
    std::string config, inputs, why;
  } inputs[] = {
      {"[2, 1, 1, 0]", "\"c[1]\", \"c\"", "takes 2 input(s), its references give 4: 2 too many, from c[1] on"},
      {"[4, 1, 1, 0]", "\"c[1:3]\"", "takes 4 input(s), its references give 2: nothing feeds u[2] to u[3]"},
      {"[3, 1, 1, 0]", "[\"c[0:2]\"]", "takes 3 input(s), its references give 2: nothing feeds u[2]"},
  };
  Result r;
  for (const Inputs& c : inputs) {
    r = run(head + probe("p", c.config, 0, c.inputs));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":13: block 'p' (runprobe) " + c.why + "\n");
  }
  // An element beyond a plug-in's outputs, known only once it is sized.
  r = run(head + probe("p", "[-1, -1, 1, 0]", 0, "\"q[2]\"") + probe("q", "[0, 2, 0, 0]", 3));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":13: 'q[2]' reaches beyond the 2 output(s) of 'q'\n");
  // Likewise a logged signal (it would read past the block's outputs).
  r = run(head + probe("q", "[0, 2, 0, 0]", 3) + "[output]\nsignals = [\"c\", \"q[1:3]\"]\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":15: 'q[1:3]' reaches beyond the 2 output(s) of 'q'\n");
  // Widths that only follow from each other.
  r = run(head + probe("a", "[-1, -1, 1, 0]", 4, "\"d\"") + probe("d", "[-1, -1, 0, 0]", 2, "\"a\""));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot settle the widths of blocks d, a"), std::string::npos) << r.err;
  // A parameter count the block declares, or refuses itself, is checked as
  // a mistake in the model.
  for (const char* plugin : {"runprobe", "sinkdump"}) {
    r = run(head + "[[block]]\nname = \"p\"\nplugin = \"" + plugin + "\"\nparams = [[0, 1, 0, 0], 3, [0]]\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":9: block 'p' (" + plugin +
                         ") takes 4 parameter(s), the model gives 3\n");
  }
}

TEST_F(Runner, HitsEachSampleTimeOfAMultiRateBlockAtItsOffset) {
  // Sample times (0.2, 0.1) and (0.3, 0): y holds the hit flags of both.
  Result r = run(std::string("stop_time = 1.2\nstep = 0.1\n\n") + probe("m", "[0, 2, 0, 0, 0.2, 0.1, 0.3, 0]", 1));
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  ASSERT_EQ(csv.rows.size(), 13u);
  double y0 = 0, y1 = 0;
  size_t calls = 0;
  for (int n = 0; n <= 12; ++n) {
    bool h0 = n >= 1 && (n - 1) % 2 == 0, h1 = n % 3 == 0;
    if (h0 || h1) {
      y0 = h0, y1 = h1;
      ++calls;
    }
    EXPECT_EQ(csv.rows[static_cast<size_t>(n)], (std::vector<double>{n / 10.0, y0, y1})) << "step " << n;
  }
  // Called only at its hits, outputs and update alike.
  EXPECT_EQ(logged("m 104 "), calls);
  EXPECT_EQ(logged("m 105 "), calls);

  // The host sets the flags through the task indices it checked at the
  // start, whatever the block writes into them later.
  std::filesystem::remove(path("log.txt"));
  r = run(std::string("stop_time = 1.2\nstep = 0.1\n\n") + probe("m", "[0, 2, 0, 0, 0.2, 0.1, 0.3, 0]", 3, "", "[6, 0, 2]"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logged("m 104 "), calls);
}

TEST_F(Runner, RefusesASampleTimeOffTheBaseStep) {
  Result r = run(kHead + probe("m", "[0, 1, 0, 0, 0.15, 0]", 1));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") +
                       ":4: block 'm' (runprobe): sample time 0.15 (offset 0) is not a multiple of the step 0.1\n");
  EXPECT_EQ(logged("m 107 "), 1u) << "a started block is terminated";
}

TEST_F(Runner, RunsAnInheritedBlockAtTheRateOfItsSource) {
  // src outputs its time at its hits 0.1, 0.4, 0.7, 1.0; inh copies it,
  // called at those hits only. two inherits its second sample time only.
  std::string model = kHead + probe("src", "[0, 2, 0, 0, 0.3, 0.1]", 3) +
                      probe("inh", "[-1, -1, 1, 0, -1, 1]", 0, "\"src[0]\"") +
                      probe("two", "[-1, 2, 0, 0, 0.5, 0, -1, 1]", 1, "\"src[0]\"");
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  std::vector<double> inh = csv.column("inh[0]");
  ASSERT_EQ(inh.size(), 11u);
  for (int n = 0; n <= 10; ++n) {
    double lastHit = n < 1 ? 0.0 : ((n - 1) / 3 * 3 + 1) / 10.0;
    EXPECT_EQ(inh[static_cast<size_t>(n)], lastHit) << "step " << n;
  }
  EXPECT_EQ(logged("inh 104 "), 4u);
  EXPECT_EQ(logged("inh 105 "), 4u);
  EXPECT_EQ(logged("src 104 "), 4u);
  EXPECT_EQ(logged("two 104 "), 6u) << "0, 0.5, 1 and 0.1, 0.4, 0.7";

  // The inherited block passes its source's rate on, and finds it in its
  // record.
  Prepared prepared;
  ASSERT_NO_FATAL_FAILURE(prepare(prepared));
  blocksim::Simulation& sim = *prepared.sim;
  blocksim::SignalRate rate = sim.rate(1);
  EXPECT_EQ(rate.kind, blocksim::SignalRate::Discrete);
  EXPECT_EQ(rate.period, 0.3);
  EXPECT_EQ(rate.offset, 0.1);
  EXPECT_EQ(sim.instance(1)->sampleTimes()[0], 0.3);
  EXPECT_EQ(sim.instance(1)->offsetTimes()[0], 0.1);
  EXPECT_EQ(sim.instance(2)->sampleTimes()[0], 0.5);
  EXPECT_EQ(sim.instance(2)->sampleTimes()[1], 0.3);
}

// The run calls only the callbacks a block has: runprobe_lean, the probe
// without mdlUpdate and mdlDerivatives, gets its outputs calls alone.
TEST_F(Runner, CallsOnlyTheCallbacksABlockHas) {
  std::string lean = probe("q", "[0, 1, 0, 1]", 0);
  replace(lean, "\"runprobe\"", "\"runprobe_lean\"");
  const std::string model = "stop_time = 1\nstep = 0.1\nsolver = \"euler\"\n\n" + probe("p", "[0, 1, 0, 1]", 0) + lean;
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logged("p 104 "), 11u);
  EXPECT_EQ(logged("p 105 "), 11u);
  EXPECT_EQ(logged("p 106 "), 10u);
  EXPECT_EQ(logged("q 104 "), 11u);
  Prepared prepared;
  ASSERT_NO_FATAL_FAILURE(prepare(prepared));
  blocksim::Simulation& sim = *prepared.sim;
  ASSERT_EQ(sim.run(nullptr), 0) << prepared.err.str();
  EXPECT_EQ(sim.blockCalls(), 32u + 11u) << "p: 11 outputs, 11 updates, 10 derivatives; q: 11 outputs";
  EXPECT_EQ(sim.terminate(), 0);
}

// An encoder fed by a bit source at 0.1 s on a 0.025 s step takes each bit
// once: gentaps as a one-bit delay outputs the bit of the previous draw.
TEST_F(Runner, AnInheritedEncoderTakesEachBitOnce) {
  const std::string model =
      "stop_time = 2\nstep = 0.025\n\n[[block]]\nname = \"bits\"\nplugin = \"coinflip\"\n"
      "params = [1, 0.5, 12345, 0.1]\n\n[[block]]\nname = \"on\"\nsource = \"constant\"\nvalue = 1\n\n"
      "[[block]]\nname = \"delayed\"\nplugin = \"gentaps\"\n"
      "params = [[[0, 1], [1, 1], [0, 0], [0, 1], [1, 0], [1, 1]]]\ninputs = [\"bits\", \"on\"]\n";
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  std::vector<double> bits = csv.column("bits[0]"), delayed = csv.column("delayed[0]");
  ASSERT_EQ(bits.size(), 81u);
  double previous = 0, held = 0;
  int changes = 0;
  for (size_t n = 0; n < bits.size(); ++n) {
    if (n % 4 == 0) {
      previous = held;
      held = bits[n];
    }
    changes += n > 0 && bits[n] != bits[n - 1];
    EXPECT_EQ(bits[n], held) << "step " << n;
    EXPECT_EQ(delayed[n], previous) << "step " << n;
  }
  EXPECT_GT(changes, 3);
}

std::string integrators(const char* solver) {
  return std::string("stop_time = 2\nstep = 0.1\nsolver = \"") + solver + "\"\n\n" +
         "[[block]]\nname = \"r\"\nsource = \"ramp\"\n\n" + probe("i1", "[1, 1, 0, 1, 0, 0]", 0, "\"r\"") +
         probe("i2", "[1, 1, 0, 1, 0, 0]", 0, "\"i1\"") + probe("d", "[0, 2, 0, 0, 0.1, 0]", 3);
}

TEST_F(Runner, IntegratesContinuousStatesWithRk4AndEuler) {
  // i1' = t and i2' = i1: t^2/2 and t^3/6, which rk4 follows exactly.
  Result r = run(integrators("rk4"));
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  ASSERT_EQ(csv.rows.size(), 21u);
  std::vector<double> i1 = csv.column("i1[0]"), i2 = csv.column("i2[0]");
  for (size_t n = 0; n < csv.rows.size(); ++n) {
    double t = csv.rows[n][0];
    EXPECT_NEAR(i1[n], t * t / 2, 1e-12) << t;
    EXPECT_NEAR(i2[n], t * t * t / 6, 1e-12) << t;
  }
  // Three minor stages per step recompute the chain (StepKind 0, the
  // continuous task hit); the discrete block holds its outputs.
  size_t minor = 0;
  for (const std::string& l : log()) {
    if (l.compare(0, 7, "i2 104 ") == 0 && l.substr(l.size() - 4) == " 0 1") ++minor;
    if (l.compare(0, 6, "d 104 ") == 0) {
      EXPECT_EQ(l.substr(l.size() - 4), " 1 1") << l;
    }
  }
  EXPECT_EQ(minor, 60u);
  EXPECT_EQ(logged("d 106 "), 0u);

  // Euler: i1(t_n) = h^2 n (n - 1) / 2 = t^2/2 - h t/2.
  std::filesystem::remove(path("log.txt"));
  r = run(integrators("euler"));
  ASSERT_EQ(r.status, 0) << r.err;
  csv = parseCsv(r.out);
  for (size_t n = 0; n < csv.rows.size(); ++n) {
    double t = csv.rows[n][0];
    EXPECT_NEAR(csv.column("i1[0]")[n], t * t / 2 - 0.05 * t, 1e-12);
  }
  EXPECT_EQ(logged("i1 104 "), 21u) << "Euler needs no minor steps";
}

TEST_F(Runner, IntegratesARampWithWrapsum) {
  // x' = 2t from 0.5 within bounds that never fold: x = 0.5 + t^2.
  std::string model = "stop_time = 3\nstep = 0.05\n\n[[block]]\nname = \"r\"\nsource = \"ramp\"\nslope = 2\n\n"
                      "[[block]]\nname = \"w\"\nplugin = \"wrapsum\"\nparams = [0.5, -1e9, 1e9]\n"
                      "inputs = [\"r\"]\n";
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  ASSERT_EQ(csv.rows.size(), 61u);
  for (const auto& row : csv.rows) EXPECT_NEAR(row[2], 0.5 + row[0] * row[0], 1e-9) << "t = " << row[0];
}

std::string chain(const std::string& fail) {
  return std::string(kHead) + "[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = 2\n\n" +
         probe("p1", "[-1, -1, 1, 0]", 0, "\"c\"") + probe("p2", "[-1, -1, 1, 0]", 0, "\"p1\"", fail) +
         probe("p3", "[-1, -1, 1, 0]", 0, "\"p2\"");
}

TEST_F(Runner, ABlockErrorStopsTheRunKeepingTheCsvAndTerminatingEveryBlock) {
  RunOptions options;
  options.outputPath = path("out.csv");
  // plgErrMsgTxt in p2's mdlOutputs from t = 0.3 on.
  Result r = run(chain("[1, 0.3, 2]"), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocksim: block 'p2' (runprobe): probe failure at 2\n");
  std::ifstream in(path("out.csv"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "time,c[0],p1[0],p2[0],p3[0]\n0,2,2,2,2\n0.1,2,2,2,2\n0.2,2,2,2,2\n");
  for (const char* b : {"p1", "p2", "p3"}) EXPECT_EQ(logged(std::string(b) + " 107 "), 1u) << b;

  // An ErrorStatus text left by mdlUpdate at t = 0.5: that row is written.
  std::filesystem::remove(path("log.txt"));
  r = run(chain("[2, 0.5, 3]"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocksim: block 'p2' (runprobe): probe status\n  over two lines\n");
  EXPECT_EQ(parseCsv(r.out).rows.size(), 6u);
  for (const char* b : {"p1", "p2", "p3"}) EXPECT_EQ(logged(std::string(b) + " 107 "), 1u) << b;

  // A failure in mdlTerminate is reported after the whole run.
  std::filesystem::remove(path("log.txt"));
  r = run(chain("[1, 0, 5]"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(parseCsv(r.out).rows.size(), 11u);
  for (const char* b : {"p1", "p2", "p3"}) EXPECT_EQ(logged(std::string(b) + " 107 "), 1u) << b;
}

#if !defined(KIVREL_ASAN)
// (Under AddressSanitizer the guard zones are poisoned and the write itself
// is the report.)
TEST_F(Runner, AWriteOutsideAVectorStopsTheRunAtTheNextGuardCheck) {
  // p2 writes one element past y in mdlOutputs from t = 0.3 on: found after
  // the last step, or after step kGuardCheckSteps - 1 of a longer run.
  const size_t check = static_cast<size_t>(blocksim::Simulation::kGuardCheckSteps);
  for (const char* stop : {"1", "100"}) {
    std::string model = chain("[3, 0.3, 2]");
    model.replace(model.find("stop_time = 1\n"), 14, std::string("stop_time = ") + stop + "\n");
    std::filesystem::remove(path("log.txt"));
    Result r = run(model);
    EXPECT_EQ(r.status, blocksim::ExitWroteOutside);
    EXPECT_EQ(r.err, "blocksim: block 'p2' (runprobe): the block wrote outside y\n");
    EXPECT_EQ(parseCsv(r.out).rows.size(), std::string(stop) == "1" ? 11u : check) << stop;
    for (const char* b : {"p1", "p2", "p3"}) EXPECT_EQ(logged(std::string(b) + " 107 "), 1u) << b;
  }
}
#endif

TEST_F(Runner, AFailingLogStopsTheRun) {
  // Writes to a stream without a buffer fail, as to a closed pipe.
  std::ostream broken(nullptr);
  std::ostringstream err;
  RunOptions options;
  options.pluginDir = path("plugins");
  EXPECT_EQ(blocksim::runModel(write("m.toml", chain("[0]")), options, broken, err), blocksim::ExitOutputFailed);
  EXPECT_EQ(err.str(), "blocksim: cannot write the CSV\n");
  EXPECT_EQ(logged("p1 104 "), 1u) << "the run stops at its first row";
  for (const char* b : {"p1", "p2", "p3"}) EXPECT_EQ(logged(std::string(b) + " 107 "), 1u) << b;
}

TEST_F(Runner, AnErrorWhileStartingTerminatesOnlyTheStartedBlocks) {
  RunOptions options;
  options.outputPath = path("out.csv");
  // p2's mdlInitializeConditions fails: p1 and p2 were started, p3 not.
  // Errors while the blocks are sized and started name the block's line.
  Result r = run(chain("[1, 0, 1]"), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":15: block 'p2' (runprobe): probe failure at 1\n");
  EXPECT_EQ(logged("p1 107 "), 1u);
  EXPECT_EQ(logged("p2 107 "), 1u);
  EXPECT_EQ(logged("p3 101 "), 0u);
  EXPECT_EQ(logged("p3 107 "), 0u);
  EXPECT_FALSE(std::filesystem::exists(path("out.csv")));

  // A failing sizes call: nothing was started.
  std::filesystem::remove(path("log.txt"));
  r = run(chain("[1, 0, 0]"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":15: block 'p2' (runprobe): probe failure at 0\n");
  EXPECT_EQ(logged("p1 101 ") + logged("p1 107 "), 0u);
}

TEST_F(Runner, NegotiatesTheLevel2BlocksPortsFromItsConnections) {
  std::string head = std::string(kHead) + "[[block]]\nname = \"c2\"\nsource = \"constant\"\nvalue = [1, 2]\n\n" +
                     "[[block]]\nname = \"c3\"\nsource = \"constant\"\nvalue = [1, 2, 3]\n\n" +
                     probe("d", "[0, 2, 0, 0, 0.2, 0]", 3);
  auto level2 = [](const std::string& inputs) {
    return "[[block]]\nname = \"pa\"\nplugin = \"portagree\"\ninputs = [" + inputs + "]\n";
  };
  // Equal widths and rates: the run completes; input 2 follows input 1.
  Result r = run(head + level2("\"c2\", [\"c3[0]\", \"c3[2]\"]"));
  ASSERT_EQ(r.status, 0) << r.err;
  Prepared prepared;
  ASSERT_NO_FATAL_FAILURE(prepare(prepared));
  blocksim::Simulation& sim = *prepared.sim;
  blocksim::Instance* pa = sim.instance(3);
  EXPECT_EQ(pa->portDims(0), std::make_pair(2, 1));
  EXPECT_EQ(pa->portDims(1), std::make_pair(2, 1));
  EXPECT_EQ(portFrameMode(pa->inputPort(1)), FrameSampleBased);
  EXPECT_EQ(pa->inputPort(1)->Complexity, 0);
  EXPECT_TRUE(isinf(pa->inputPort(0)->PortSampleTime)) << "a constant signal";
  EXPECT_EQ(sim.terminate(), 0);

  // Input 2 wider than input 1: the block ties it to input 1's width.
  r = run(head + level2("\"c2\", \"c3\""));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":22: block 'pa' (portagree): input port 2 is connected to 3 "
                                                  "value(s), the block settled its width to 2\n");
  // Different sample times: the block's own message stops the run, and the
  // started blocks are terminated.
  std::filesystem::remove(path("log.txt"));
  r = run(head + level2("\"c2\", \"d\""));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":19: block 'pa' (portagree): Input 2 should inherit its sample "
                                                  "time, or its sample time should match input 1.\n");
  EXPECT_EQ(logged("d 107 "), 1u);
}

// A level-1 block with input ports (sum): one `inputs` entry per port, a
// 1-wide input repeated to the width of the others, any other difference
// and a wrong number of entries refused as mistakes in the model.
TEST_F(Runner, FeedsTheInputPortsOfALevel1Block) {
  const std::string head = std::string(kHead) + "[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = [1, 2, 3, 4]\n\n" +
                           "[[block]]\nname = \"k\"\nsource = \"constant\"\nvalue = 10\n\n";
  auto sum = [](const std::string& inputs) {
    return "[[block]]\nname = \"s\"\nplugin = \"sum\"\nparams = [\"+-\"]\ninputs = [" + inputs + "]\n" +
           "[output]\nsignals = [\"s\"]\n";
  };
  struct Case {
    std::string inputs;
    std::vector<double> row;  // the first row: time, s[0], ...
    std::string why;          // or the mistake, at line 18 (inputs)
  } cases[] = {
      {"\"c\", \"k\"", {0, -9, -8, -7, -6}, ""},
      {"\"k\", \"c\"", {0, 9, 8, 7, 6}, ""},
      {"[\"c[0:2]\", \"k\"], \"c[1:4]\"", {0, -1, -1, 6}, ""},
      {"\"c[0]\", \"k\"", {0, -9}, ""},
      {"\"k\", \"c\", \"c\"", {}, "has 2 input port(s); inputs gives one entry per port and has 3"},
      {"\"c\", \"c[0:3]\"", {}, ": input 2 is 3 wide, input 1 is 4 wide"},
  };
  for (const Case& c : cases) {
    Result r = run(head + sum(c.inputs));
    if (c.why.empty()) {
      ASSERT_EQ(r.status, 0) << c.inputs << ": " << r.err;
      EXPECT_EQ(parseCsv(r.out).rows[0], c.row) << c.inputs;
    } else {
      EXPECT_EQ(r.status, 2) << c.inputs;
      EXPECT_NE(r.err.find(path("m.toml") + ":18: block 's' (sum)"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
  }
}

TEST_F(Runner, WritesShortestNumbersAndTheChosenSignals) {
  std::string model = "stop_time = 0.3\nstep = 0.1\n\n[[block]]\nname = \"c\"\nsource = \"constant\"\n"
                      "value = [0.1, -2.5e-7]\n\n[output]\nsignals = [\"c[1]\", \"c\"]\n";
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "time,c[1],c[0],c[1]\n0,-2.5e-07,0.1,-2.5e-07\n0.1,-2.5e-07,0.1,-2.5e-07\n"
            "0.2,-2.5e-07,0.1,-2.5e-07\n0.3,-2.5e-07,0.1,-2.5e-07\n");
  // --stop replaces stop_time; a step that is no 1/N gives times k * step.
  RunOptions options;
  options.hasStop = true;
  options.stop = 0.9;
  r = run("stop_time = 5\nstep = 0.3\n\n[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = 1\n", options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "time,c[0]\n0,1\n0.3,1\n0.6,1\n0.8999999999999999,1\n");
}

// Every Nth step logged, from the model or the command line; as CSV or as a
// .npy file (the run's doubles, its column names beside it), whose header
// gives the rows of a run that ended early.
TEST_F(Runner, LogsEveryNthStepAsCsvOrNpy) {
  const std::string model = std::string(kHead) + "[[block]]\nname = \"c\"\nsource = \"constant\"\n" +
                            "value = [0.1, -2.5e-7]\n\n" + probe("q", "[0, 2, 0, 0]", 3) +
                            probe("f", "[0, 0, 0, 0]", 0, "", "[1, 0.9, 2]") + "[output]\nstride = 4\n";
  Result r = run(model);
  EXPECT_EQ(r.status, 1) << "f fails at t = 0.9";
  EXPECT_EQ(r.out, "time,c[0],c[1],q[0],q[1]\n0,0.1,-2.5e-07,0,1\n0.4,0.1,-2.5e-07,0.4,1\n0.8,0.1,-2.5e-07,0.8,1\n");
  RunOptions options;
  options.stride = 5;
  r = run(model, options);
  EXPECT_EQ(parseCsv(r.out).column("time"), (std::vector<double>{0, 0.5}));

  // The same run as .npy: the rows before the failure, in the CSV's columns.
  options.stride = 0;
  options.outputPath = path("out.npy");
  r = run(model, options);
  EXPECT_EQ(r.status, 1);
  std::ifstream in(path("out.npy"), std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string header = blocksim::npyHeader(3, 5);
  ASSERT_EQ(data.size(), header.size() + 3 * 5 * sizeof(double));
  EXPECT_EQ(data.substr(0, header.size()), header);
  const double want[3][5] = {{0, 0.1, -2.5e-7, 0, 1}, {0.4, 0.1, -2.5e-7, 0.4, 1}, {0.8, 0.1, -2.5e-7, 0.8, 1}};
  EXPECT_EQ(memcmp(data.data() + header.size(), want, sizeof want), 0);
  std::ifstream names(path("out.npy.columns.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(names), {}), "time\nc[0]\nc[1]\nq[0]\nq[1]\n");

  // The header holds the row count: a .npy log to a pipe is refused.
  ASSERT_EQ(mkfifo(path("pipe.npy").c_str(), 0600), 0);
  options.outputPath = path("pipe.npy");
  r = run(model, options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "blocksim: --output " + path("pipe.npy") +
                       ": a .npy file is written to a regular file, not a pipe or device\n");
}

// [stop] ends the run after the first step at which a condition holds:
// status 0, that step logged whatever the stride, every block terminated,
// and why on standard error. The last step of any run is logged.
TEST_F(Runner, AStopRuleEndsTheRunAtTheFirstStepItHolds) {
  const std::string blocks = std::string(kHead) + "[[block]]\nname = \"r\"\nsource = \"ramp\"\n\n" +
                             probe("q", "[0, 2, 0, 0]", 3);  // q = (t, step kind)
  auto model = [&](const std::string& when) { return blocks + "[stop]\nwhen = [" + when + "]\n\n[output]\nstride = 4\n"; };
  Result r = run(model("\"q[1] <= 0\", \"r >= 0.45\""));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parseCsv(r.out).column("time"), (std::vector<double>{0, 0.4, 0.5}));
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":14: the run stopped at t = 0.5: r = 0.5 (stop when r >= 0.45)\n");
  EXPECT_EQ(logged("q 104 "), 6u);
  EXPECT_EQ(logged("q 105 "), 6u) << "the last step is whole";
  EXPECT_EQ(logged("q 107 "), 1u);
  // A condition met at once ends the run after step 0.
  r = run(model("\"q[0] <= 0\""));
  EXPECT_EQ(r.out, "time,r[0],q[0],q[1]\n0,0,0,1\n");
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":14: the run stopped at t = 0: q[0] = 0 (stop when q[0] <= 0)\n");
  // The value may be a variable's, changed by --set; the run names the number.
  RunOptions sets;
  sets.sets = {"at_least=0.2"};
  r = run(model("\"r >= 2 * at_least\"") + "[vars]\nat_least = 0.3\n", sets);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":14: the run stopped at t = 0.4: r = 0.4 (stop when r >= 0.4)\n");
  // Only one element: checked once the widths are settled.
  r = run(model("\"q >= 1\""));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") +
                       ":14: 'q >= 1': 'q' is 2 values wide; a stop condition reads one element (\"q[i]\")\n");

  // Without a stop rule the last step is logged too, also in a .npy file,
  // whose header counts that row.
  r = run(blocks + "[output]\nstride = 4\n");
  EXPECT_EQ(parseCsv(r.out).column("time"), (std::vector<double>{0, 0.4, 0.8, 1}));
  RunOptions options;
  options.stride = 2;
  options.outputPath = path("out.npy");
  r = run("stop_time = 1.7\nstep = 0.1\n\n[[block]]\nname = \"r\"\nsource = \"ramp\"\n", options);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string data = readFile(path("out.npy")), header = blocksim::npyHeader(10, 2);
  ASSERT_EQ(data.size(), header.size() + 10 * 2 * sizeof(double));
  EXPECT_EQ(data.substr(0, header.size()), header);
  double last[2];
  memcpy(last, data.data() + data.size() - sizeof last, sizeof last);
  EXPECT_EQ(last[0], 1.7);
}

// A disk that fills up (a file size limit in a child process): the run
// fails with status 5 and says so. A .npy file cannot count rows that did not
// reach the disk, so none is left and an older one stays; a CSV keeps its rows.
TEST_F(Runner, AFullDiskFailsTheRunLeavingNoPartialNpy) {
  const std::string model = "stop_time = 1e6\nstep = 1\n\n[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = [1, 2]\n";
  struct Case {
    std::string output, err;
    bool kept;
  } cases[] = {
      {"out.npy", "cannot write " + path("out.npy") + ": a write failed, so no file is left\n", false},
      {"out.csv", "cannot write the CSV to " + path("out.csv") + "\n", true},
  };
  for (const Case& c : cases) {
    write(c.output, "older\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1 << 16, 1 << 16};
      setrlimit(RLIMIT_FSIZE, &limit);
      RunOptions options;
      options.outputPath = path(c.output);
      Result r = run(model, options);
      std::ofstream(path("err.txt")) << r.err;
      _exit(r.status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), blocksim::ExitOutputFailed) << c.output;
    EXPECT_EQ(readFile(path("err.txt")), "blocksim: " + c.err);
    const std::string left = readFile(path(c.output));
    EXPECT_EQ(left.size() > 1000, c.kept) << c.output;
    EXPECT_EQ(left == "older\n", !c.kept) << c.output << ": an older file stays when none is written";
    EXPECT_FALSE(std::filesystem::exists(path(c.output + ".columns.txt")));
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path() << " is left";
  }
}

// A signal while the model is read or prepared stops it there: the blocks
// after the one that was being prepared are neither sized nor started, and
// the started ones are terminated.
TEST_F(Runner, ASignalDuringPreparationStopsBetweenBlocks) {
  // A hang-up ignored at the start (nohup) stays ignored.
  signal(SIGHUP, SIG_IGN);
  blocksim::catchInterrupts();
  struct sigaction hup;
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &hup), 0);
  EXPECT_EQ(hup.sa_handler, SIG_IGN);
  struct Case {
    std::string fail;  // p1's (runprobe: raise SIGINT in the sizes call or when started)
    bool before;       // the request comes before the run
    std::vector<std::string> calls;  // logged lines "PATH FLAG"
  } cases[] = {
      {"[0]", true, {}},
      {"[7, 0, 0]", false, {"p1 0"}},
      {"[7, 0, 1]", false, {"p1 0", "p2 0", "p1 101", "p1 102", "p1 107"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path("log.txt"));
    if (c.before) raise(SIGINT);
    Result r = run(std::string(kHead) + probe("p1", "[0, 1, 0, 0]", 0, "", c.fail) + probe("p2", "[0, 1, 0, 0]", 0));
    blocksim::clearInterrupt();
    EXPECT_EQ(r.status, 130) << c.fail;
    EXPECT_EQ(r.err, "blocksim: SIGINT: the run stopped before its first step\n");
    std::vector<std::string> calls;
    for (const std::string& l : log()) calls.push_back(l.substr(0, l.find(' ', l.find(' ') + 1)));
    EXPECT_EQ(calls, c.calls) << c.fail;
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

// The .npy header (format 1.0): magic, version, the little-endian length of
// its text, the text padded with spaces to a multiple of 64 bytes and a line
// feed; written again with fewer rows, it keeps its length.
TEST(NpyHeader, IsNumPysVersionOneHeader) {
  const std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 2), }";
  const std::string h = blocksim::npyHeader(3, 2);
  ASSERT_EQ(h.size(), 128u);
  EXPECT_EQ(h.substr(0, 10), std::string("\x93NUMPY\x01\x00\x76\x00", 10));
  EXPECT_EQ(h.substr(10), text + std::string(128 - 11 - text.size(), ' ') + "\n");
  struct Case {
    uint64_t rows, columns;
  } cases[] = {{0, 1}, {1000000000001, 4194305}, {18446744073709551615ull, 1}};
  for (const Case& c : cases) {
    const std::string big = blocksim::npyHeader(c.rows, c.columns);
    EXPECT_EQ(big.size() % 64, 0u) << c.rows;
    EXPECT_EQ(static_cast<unsigned char>(big[8]) + 256u * static_cast<unsigned char>(big[9]), big.size() - 10);
    const std::string fewer = blocksim::npyHeader(c.rows / 7, c.columns, big.size());
    EXPECT_EQ(fewer.size(), big.size());
    EXPECT_NE(fewer.find("'shape': (" + std::to_string(c.rows / 7) + ", " + std::to_string(c.columns) + "), }  "),
              std::string::npos);
  }
}

TEST_F(Runner, ComputesTheHostSources) {
  write("data.csv", "time,a,b\n0.15, 1, 2\n# a comment\n0.3,3,4\n");
  std::string model =
      "stop_time = 1\nstep = 0.1\n\n"
      "[[block]]\nname = \"pulse\"\nsource = \"pulse\"\nperiod = 0.3\nwidth = 0.1\ndelay = 0.1\namplitude = 2\n\n"
      "[[block]]\nname = \"step\"\nsource = \"step\"\ntime = 0.3\nbefore = -1\nafter = 4\n\n"
      "[[block]]\nname = \"sine\"\nsource = \"sine\"\nfrequency = 0.5\namplitude = 2\nphase = 0.25\nbias = 1\n\n"
      "[[block]]\nname = \"ramp\"\nsource = \"ramp\"\nslope = -2\nstart = 0.5\n\n"
      "[[block]]\nname = \"file\"\nsource = \"file\"\npath = \"data.csv\"\n";
  Result r = run(model);
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(r.out);
  ASSERT_EQ(csv.rows.size(), 11u);
  for (size_t n = 0; n < 11; ++n) {
    double t = csv.rows[n][0];
    EXPECT_EQ(csv.column("pulse[0]")[n], n % 3 == 1 ? 2.0 : 0.0) << t;
    EXPECT_EQ(csv.column("step[0]")[n], n >= 3 ? 4.0 : -1.0) << t;
    EXPECT_NEAR(csv.column("sine[0]")[n], 2 * sin(2 * M_PI * 0.5 * t + 0.25) + 1, 4e-15) << t;
    EXPECT_EQ(csv.column("ramp[0]")[n], n >= 5 ? -2 * (t - 0.5) : 0.0) << t;
    if (n == 5) {
      EXPECT_FALSE(std::signbit(csv.column("ramp[0]")[n]));  // 0 at its start, not -0
    }
    EXPECT_EQ(csv.column("file[0]")[n], n < 2 ? 0.0 : n < 3 ? 1.0 : 3.0) << t;
    EXPECT_EQ(csv.column("file[1]")[n], n < 2 ? 0.0 : n < 3 ? 2.0 : 4.0) << t;
  }
  EXPECT_EQ(r.err, "");

  // A pulse whose period is the step, or a whole fraction of it, is seen at
  // the same point of its cycle at every step: that is warned about.
  r = run("stop_time = 0.2\nstep = 0.1\n\n[[block]]\nname = \"a\"\nsource = \"pulse\"\nperiod = 0.1\n\n"
          "[[block]]\nname = \"b\"\nsource = \"pulse\"\nperiod = 0.05\nwidth = 0.01\ndelay = 0.07\n");
  EXPECT_EQ(r.out, "time,a[0],b[0]\n0,1,0\n0.1,1,0\n0.2,1,0\n");
  const std::string tail = ": every step sees the same part of the pulse, so it never ";
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":7: warning: block 'a' (pulse source): the period 0.1 equals the "
                       "step" + tail + "falls (a period of two steps or more makes it switch)\nblocksim: " +
                       path("m.toml") + ":12: warning: block 'b' (pulse source): the period 0.05 is the step 0.1 "
                       "divided by 2" + tail + "rises after its delay (a period of two steps or more makes it switch)\n");
}

TEST_F(Runner, DrawsAPanelPerLoggedBlock) {
  RunOptions options;
  options.plotPath = path("out.png");
  Result r = run(std::string(kHead) + "[[block]]\nname = \"s\"\nsource = \"pulse\"\nperiod = 0.4\n\n" +
                     probe("q", "[0, 2, 0, 0]", 3),
                 options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream png(path("out.png"), std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  std::string script = blocksim::plotScript("d.csv", "o.png", {{"s", 2, 1}, {"q", 3, 2}});
  EXPECT_NE(script.find("set multiplot layout 2,1"), std::string::npos);
  EXPECT_NE(script.find("set title 'q'\nplot for [c=3:4] 'd.csv' using 1:c with steps"), std::string::npos);

  // A picture of many outputs draws a bounded part of them and says so.
  std::string many;
  for (int i = 0; i < 200; ++i) many += "1, ";
  r = run(std::string(kHead) + "[[block]]\nname = \"w\"\nsource = \"constant\"\nvalue = [" + many + "]\n", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "blocksim: --plot: the panel of 'w' draws 16 of its 200 outputs\n");
}

// A picture is drawn from at most kMaxPlotRows rows, however long the run:
// the time span, a one-row spike and a stair step all stay, in order.
TEST(PlotSampler, KeepsABoundedNumberOfRowsWithTheirExtremes) {
  for (uint64_t n : {uint64_t(10), blocksim::kMaxPlotRows, blocksim::kMaxPlotRows + 1, uint64_t(300001)}) {
    double v[2];
    std::ostringstream out;
    blocksim::PlotSampler sampler({{"a", v, 0, 2}}, n, out);
    for (uint64_t i = 0; i < n; ++i) {
      v[0] = i == n / 3 + 1 ? 5.0 : 0.0;
      v[1] = i >= n / 2 ? 1.0 : 0.0;
      sampler.writeRow(static_cast<double>(i));
    }
    sampler.flush();
    const Csv csv = parseCsv(out.str());
    EXPECT_EQ(csv.header, "time,a[0],a[1]");
    ASSERT_LE(csv.rows.size(), n <= blocksim::kMaxPlotRows ? n : blocksim::kMaxPlotRows) << n;
    EXPECT_GE(csv.rows.size(), std::min(n, blocksim::kMaxPlotRows / 2)) << n;
    const std::vector<double> t = csv.column("time"), spike = csv.column("a[0]"), stair = csv.column("a[1]");
    EXPECT_EQ(t.front(), 0.0);
    EXPECT_EQ(t.back(), static_cast<double>(n - 1));
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end())) << n;
    EXPECT_EQ(std::count(spike.begin(), spike.end(), 5.0), 1) << n;
    EXPECT_TRUE(std::is_sorted(stair.begin(), stair.end())) << n;
    EXPECT_EQ(stair.front() + stair.back(), 1.0) << n;
  }
}

// The outputs of a run never replace the model, each other or a device, are
// renamed into place when the run ends (leaving nothing behind), and a path
// gnuplot reads may hold no control character.
TEST_F(Runner, OutputsGoOnlyWhereTheyMay) {
  const std::string model = std::string(kHead) + "[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = 1\n";
  auto with = [&](const std::string& output, const std::string& plot) {
    RunOptions o;
    o.outputPath = output;
    o.plotPath = plot;
    return o;
  };
  struct Case {
    std::string output, plot, err;
  } cases[] = {
      {path("m.toml"), "", "--output " + path("m.toml") + " is the model file"},
      {"", path("m.toml"), "--plot " + path("m.toml") + " is the model file"},
      {path("x.csv"), path("x.csv"), "--plot and --output name the same file"},
      {"", "/dev/full", "--plot /dev/full is not a regular file"},
      {"", path("a\nset output 'b'"), "the --plot path holds a control character"},
  };
  for (const Case& c : cases) {
    Result r = run(model, with(c.output, c.plot));
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, "blocksim: " + c.err + "\n");
  }
  std::ifstream in(path("m.toml"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), model) << "the model is untouched";

  // An existing CSV is replaced as a whole, keeping its mode; nothing else
  // stays in the folder.
  write("out.csv", "old\n");
  chmod(path("out.csv").c_str(), 0640);
  Result r = run(model, with(path("out.csv"), path("out.png")));
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(path("out.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"m.toml", "out.csv", "out.png", "plugins"}));
}

// Starts blocksim in the test's folder with the arguments (after "run
// m.toml --plugin-dir plugins") and the environment; stderr goes to err.txt.
pid_t startBlocksim(const std::string& dir, const std::vector<std::string>& more, std::vector<std::string> env) {
  const std::string emulator = KIVREL_EMULATOR;
  std::vector<std::string> args;
  if (!emulator.empty()) args.push_back(emulator);
  for (const char* a : {KIVREL_BLOCKSIM, "run", "m.toml", "--plugin-dir", "plugins"}) args.push_back(a);
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // The stop signals at their default in blocksim: a test started from a
  // background shell has SIGINT ignored, which blocksim would rightly keep.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  std::filesystem::current_path(before);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A signal in the middle of a run: SIGINT, SIGTERM and SIGHUP stop it at a
// step boundary, terminate every block (the file writer's file ends on a
// whole record), keep the log up to a whole row (a .npy header counting
// them), remove the temporary files and exit with 128 + the signal; while
// gnuplot draws, gnuplot is stopped. Even SIGKILL leaves nothing in $TMPDIR.
TEST_F(Runner, ASignalStopsAtAStepBoundaryLosingNothing) {
  std::filesystem::create_directory(path("tmp"));
  std::filesystem::create_directory(path("bin"));
  // A gnuplot that only waits, telling its process id.
  write("bin/gnuplot", "#!/bin/sh\necho $$ > gnuplot.pid\nexec sleep 10\n");
  chmod(path("bin/gnuplot").c_str(), 0755);
  write("m.toml", "stop_time = 1e9\nstep = 1\n\n"
                  "[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = [1.25, 7]\n\n"
                  "[[block]]\nname = \"clock\"\nsource = \"pulse\"\nperiod = 2\n\n"
                  "[[block]]\nname = \"d\"\nplugin = \"sinkdump\"\nparams = ['rec.txt', 'float', [0], 0.5]\n"
                  "inputs = [\"c\", \"clock\"]\n\n" +
                      probe("p", "[0, 1, 0, 0, 1000, 0]", 0));
  struct Case {
    int sig;
    std::string output, waitFor, err;
    std::vector<std::string> more;
  } cases[] = {
      {SIGINT, "out.csv", "rec.txt", "SIGINT: the run stopped after the step at t = ", {}},
      {SIGHUP, "out.npy", "rec.txt", "SIGHUP: the run stopped after the step at t = ", {}},
      {SIGINT, "out.csv", "gnuplot.pid", "SIGINT: gnuplot was stopped; no picture was drawn\n", {"--stop", "10"}},
      {SIGKILL, "out.csv", "rec.txt", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err + c.output);
    for (const char* f : {"rec.txt", "gnuplot.pid", "log.txt"}) std::filesystem::remove(path(f));
    std::vector<std::string> more{"-o", c.output, "--plot", "out.png"};
    more.insert(more.end(), c.more.begin(), c.more.end());
    const pid_t pid =
        startBlocksim(dir_, more, {"TMPDIR=" + path("tmp"), "PATH=" + path("bin") + ":/usr/bin:/bin"});
    ASSERT_GT(pid, 0);
    // Deep in the run once the writer has flushed its first buffer.
    for (int i = 0; i < 2000 && !(std::filesystem::exists(path(c.waitFor)) && std::filesystem::file_size(path(c.waitFor)) > 0); ++i)
      usleep(10000);
    kill(pid, c.sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(std::filesystem::is_empty(path("tmp"))) << "nothing is made in $TMPDIR";
    if (c.sig == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
      for (const auto& e : std::filesystem::directory_iterator(dir_))
        if (e.path().filename().string()[0] == '.') std::filesystem::remove(e.path());
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
    const std::string err = readFile(path("err.txt"));
    EXPECT_EQ(err.rfind("blocksim: " + c.err, 0), 0u) << err;
    const std::string rec = readFile(path("rec.txt"));
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.back(), '\n');
    EXPECT_EQ(rec.size() % std::string(" 1.25 7\n").size(), 0u);
    const std::string log = readFile(path(c.output));
    if (c.output == "out.npy") {
      // The header counts the rows in the file: time, c[0], c[1], clock[0], d[0], p[0].
      const size_t rows = (log.size() - 128) / (6 * sizeof(double));
      EXPECT_EQ(log.size(), 128 + rows * 6 * sizeof(double));
      EXPECT_EQ(log.substr(0, 128), blocksim::npyHeader(rows, 6));
      EXPECT_EQ(readFile(path("out.npy.columns.txt")), "time\nc[0]\nc[1]\nclock[0]\nd[0]\np[0]\n");
    } else {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), '\n');
      const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
      EXPECT_EQ(last.find(",1.25,7,"), last.find(',')) << "the last row is whole";
    }
    EXPECT_EQ(logged("p 107 "), 1u) << "the probe was terminated";
    const std::string gnuplot = readFile(path("gnuplot.pid"));
    if (!gnuplot.empty()) {
      EXPECT_NE(kill(atoi(gnuplot.c_str()), 0), 0) << "gnuplot was stopped";
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.png"))) << "an interrupted run draws nothing";
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path() << " is left";
  }
}

// What a block may write, checked twice: by the model check for sinkdump's
// file name (a mistake at its line, status 2) and at the open itself for the
// probe's (a name no check sees before the run; the host refuses the open,
// says why and the block reports the failure, status 1). The run folder is
// run/, so that a way out of it stays inside the test's folder.
TEST_F(Runner, BlocksWriteOnlyNewFilesInsideTheRunFolder) {
  const std::string run = path("run");
  std::filesystem::create_directories(run + "/sub");
  std::filesystem::create_directory(run + "/.git");
  std::filesystem::create_symlink("../x.sh", run + "/notes.txt");    // dangling, leading out
  std::filesystem::create_directory_symlink("sub", run + "/in");     // a folder inside, through a link
  auto content = [](const std::string& file) {
    std::ifstream in(file);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(none)");
  };
  struct Case {
    std::string name;     // the file the block opens
    std::string refused;  // part of the reason, or "" when the block may write it
    std::string checked;  // the file (in the test's folder) that must end as `after`
    std::string after;    // its content; "*" for what the block wrote
    bool named = false;   // --overwrite names the file
    bool anywhere = false;
  };
  const std::string outside = "outside the folder the run started in (--allow-outside-writes lets blocks write anywhere)";
  const Case cases[] = {
      {"notes.txt", "through the link notes.txt (blocks never write through links)", "x.sh", "(none)"},
      {"in/x.txt", "through the link in (blocks never write through links)", "run/sub/x.txt", "(none)"},
      {".git/config", "a name with a part that starts with a dot", "run/.git/config", "[core]\n"},
      {"sub/.envrc", "a name with a part that starts with a dot", "run/sub/.envrc", "(none)"},
      {"old.txt", "a file that exists and that this run did not make (--overwrite old.txt lets the block replace it)",
       "run/old.txt", "old\n"},
      {"old.txt", "", "run/old.txt", "*", true},
      {"new/x.txt", "in the folder new, which does not exist (blocks make no folders)", "run/new", "(none)"},
      {"sub/../../x.sh", outside, "x.sh", "(none)"},
      {"./sub/../made.txt", "", "run/made.txt", "*"},
      // Lifting the folder rule lifts neither the others nor the one on links.
      {"../x.sh", "", "x.sh", "*", false, true},
      {"notes.txt", "through the link notes.txt", "x.sh", "(none)", false, true},
      {"../.profile", "a name with a part that starts with a dot", ".profile", "(none)", false, true},
  };
  auto model = [](const std::string& name, bool probeBlock) {
    return "stop_time = 0\nstep = 0.1\n[[block]]\nname = 'c'\nsource = 'constant'\nvalue = [1, 1]\n[[block]]\n"
           "name = 'd'\nplugin = '" +
           (probeBlock ? "runprobe'\nparams = [[0, 1, 0, 0], 0, [0], '', '" + name + "']\n"
                       : "sinkdump'\nparams = ['" + name + "', 'float', [0], 0.5]\ninputs = ['c']\n");
  };
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(run);
  for (const Case& c : cases) {
    for (const bool probeBlock : {false, true}) {
      std::filesystem::remove(path("x.sh"));
      std::filesystem::remove(run + "/made.txt");
      write("run/.git/config", "[core]\n");
      write("run/old.txt", "old\n");
      RunOptions options;
      options.writeAnywhere = c.anywhere;
      if (c.named) options.overwrite = {c.name};
      Result r = this->run(model(c.name, probeBlock), options);
      const std::string what = c.name + (probeBlock ? " (probe)" : " (sinkdump)");
      EXPECT_EQ(r.status, c.refused.empty() ? 0 : probeBlock ? 1 : 2) << what << "\n" << r.err;
      EXPECT_NE(r.err.find(c.refused), std::string::npos) << what << "\n" << r.err;
      if (!c.refused.empty() && probeBlock) {
        EXPECT_EQ(r.err.rfind("blocksim: block 'd' (runprobe): warning: the host refused to open '" + c.name +
                                  "' for writing, " + c.refused,
                              0),
                  0u)
            << what << "\n" << r.err;
      }
      EXPECT_EQ(content(path(c.checked)), c.after != "*" ? c.after : probeBlock ? "probe\n" : " 1\n") << what;
    }
  }
  std::filesystem::current_path(before);
  // The program as a user runs it: the file the link leads to is not made.
  std::filesystem::remove(path("x.sh"));
  for (const bool probeBlock : {false, true}) {
    write("m.toml", model("notes.txt", probeBlock));
    EXPECT_EQ(runBlocksim(run, {"run", path("m.toml"), "--plugin-dir", path("plugins")}, path("err.txt")),
              probeBlock ? 1 : 2);
    EXPECT_NE(content(path("err.txt")).find("through the link notes.txt"), std::string::npos)
        << content(path("err.txt"));
    EXPECT_FALSE(std::filesystem::exists(path("x.sh")));
  }
}

// blocksim itself, its standard output going to `out`: the status and what
// it says on standard error.
Result blocksimTo(const std::string& out, std::vector<std::string> args, const std::string& errPath) {
  const std::string emulator = KIVREL_EMULATOR;
  args.insert(args.begin(), KIVREL_BLOCKSIM);
  if (!emulator.empty()) args.insert(args.begin(), emulator);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Result r;
  pid_t pid;
  int status = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 && waitpid(pid, &status, 0) == pid &&
      WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(errPath);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

// Every mistake on the command line is status 2 with CLI11's message; a
// standard output that cannot be written (a full disk) is status 5, whatever
// the command printed.
TEST_F(Runner, CommandLineMistakesAndAFullStandardOutput) {
  const std::string full = "cannot write standard output";
  const std::string step = write("s.step", "load wrapsum\nprint reset\n");
  const struct {
    std::vector<std::string> args;
    const char* out;
    int status;
    std::string err;  // a part of what it says
  } cases[] = {
      {{"run", "--stride", "0", "m.toml"}, "/dev/null", 2, "Run with --help"},
      {{"run"}, "/dev/null", 2, "MODEL is required"},
      {{"frobnicate"}, "/dev/null", 2, "Run with --help"},
      {{"run", "m.toml", "--no-such-option"}, "/dev/null", 2, "--no-such-option"},
      {{"--help"}, "/dev/null", 0, ""},
      {{"sizes", "--plugin-dir", path("plugins"), "wrapsun"}, "/dev/null", 2, "; the plug-ins there are "},
      {{"--help"}, "/dev/full", 5, full},
      {{"help"}, "/dev/full", 5, full},
      {{"help", "wrapsum"}, "/dev/full", 5, full},
      {{"sizes", "--plugin-dir", path("plugins"), "wrapsum", "0", "0", "1"}, "/dev/full", 5, full},
      {{"step", "--plugin-dir", path("plugins"), step}, "/dev/full", 5, full},
  };
  for (const auto& c : cases) {
    Result r = blocksimTo(c.out, c.args, path("err.txt"));
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.out << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

size_t openFiles() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

class StepSession : public RunTest {};

// A started block that a script discards (loading, sizing or starting
// again) gets its mdlTerminate first: the file writer's file is closed each
// time, so cycles do not use up the process's files.
TEST_F(StepSession, ADiscardedStartedBlockIsTerminatedFirst) {
  const std::string cycle = "param '" + path("rec.txt") +
                            "'\nparam 'float'\nparam [0]\nparam 0.5\nsizes\nwidth in 2\nstart\nu 4 1\noutputs\n";
  std::string script = "load sinkdump\n" + cycle;
  for (int i = 0; i < 20; ++i)
    script += "start\nu 4 0\noutputs\nu 4 1\noutputs\nsizes\nwidth in 2\nstart\nu 4 1\noutputs\nload sinkdump\n" + cycle;
  const size_t before = openFiles();
  std::istringstream in(script);
  std::ostringstream out, err;
  EXPECT_EQ(blocksim::runStepScript(in, out, err, path("plugins")), 0) << err.str();
  // The last instance still holds its file until the process ends: one more
  // at most.
  EXPECT_LE(openFiles(), before + 1);
  std::ifstream rec(path("rec.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(rec), {}), " 4\n") << "the last run's one record";
}


// A step script settles a block with input ports as a run does, with ports;
// width in is for a block without ports only.
TEST_F(StepSession, PortsSettlesTheInputsOfABlockWithPorts) {
  struct Case {
    std::string load, widths, why;  // why: the mistake at line 4, or "" with the sum printed
  } cases[] = {
      {"sum\nparam \"+-\"", "ports 3 1\nstart\nu 5 6 7 1 1 1\noutputs\nprint y", ""},
      {"sum\nparam \"+-\"", "width in 4", "the block has 2 input port(s): give the width of each with ports W1 W2 ..."},
      {"sum\nparam \"+-\"", "ports 3 2", "4: ports: input 2 is 2 wide, input 1 is 3 wide"},
      {"sum\nparam \"+-\"", "ports 3", "4: ports: the block has 2 input port(s), 1 width(s) given"},
      {"sum\nparam \"+-\"", "start", "the input widths are not settled (ports W1 W2 ...)"},
      {"sinkdump\nparam 'x'\nparam 'float'\nparam [0]\nparam 0.5", "ports 2",
       "the block has no input ports: give its input width with width in N"},
  };
  for (const Case& c : cases) {
    std::istringstream in("load " + c.load + "\nsizes\n" + c.widths + "\n");
    std::ostringstream out, err;
    const int status = blocksim::runStepScript(in, out, err, path("plugins"));
    if (c.why.empty()) {
      EXPECT_EQ(status, 0) << err.str();
      EXPECT_EQ(out.str(), "y: 4 5 6\n");
    } else {
      EXPECT_EQ(status, blocksim::ExitMistake) << c.widths;
      EXPECT_NE(err.str().find(c.why), std::string::npos) << err.str();
    }
  }
}

// Reading a value's text is counted against the budget before it is parsed,
// for a parameter as for a time.
TEST_F(StepSession, ReadingAValueCountsAgainstTheBudget) {
  std::string values;
  for (int i = 0; i < 40000; ++i) values += "1,";
  for (const char* command : {"param", "t"}) {
    std::istringstream in(std::string("load runprobe\n") + command + " [" + values + "1]\n");
    std::ostringstream out, err;
    EXPECT_EQ(blocksim::runStepScript(in, out, err, path("plugins"), 1 << 20), blocksim::ExitMistake) << command;
    EXPECT_EQ(err.str().rfind("blocksim: 2: reading the value (78 KiB of text) needs ", 0), 0u) << err.str();
    EXPECT_NE(err.str().find(" MiB, more than is left of the memory budget of 1 MiB"), std::string::npos);
  }
}

}  // namespace
