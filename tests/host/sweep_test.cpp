// blocksim sweep: every point a run of its own (in a worker forked from the sweep), the rows
// in point order whatever -j is, failures recorded per point, and the
// cluster path (--point, --gather) giving the same table.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "digest.h"
#include "pointresult.h"
#include "provenance.h"
#include "rowstore.h"
#include "run_support.h"
#include "study.h"
#include "study_plot.h"
#include "study_stats.h"
#include "sweep.h"

using namespace runtest;

namespace {

// A ramp through the probe (y = u). Point 0 runs at slope 1 and point 5 at
// slope 2; point 1 fails with a block message, 2 crashes, 3 hangs and 4 sets
// a value the model reader refuses.
const char* kModel =
    "stop_time = 1\nstep = 0.1\n\n"
    "[[block]]\nname = \"r\"\nsource = \"ramp\"\n\n"
    "[[block]]\nname = \"p\"\nplugin = \"runprobe\"\nparams = [[-1, -1, 1, 0], 0, [0], \"\"]\ninputs = [\"r\"]\n";
const char* kStudy =
    "model = \"m.toml\"\ntime_limit = 2\n\n"
    "[[vary]]\nname = \"fault\"\nvalues = { from = 0, to = 5, step = 1 }\n"
    "[vary.set]\n\"p.params[2]\" = [[0], [1, 0.2, 2], [4, 0, 2], [5, 0, 2], [0], [0]]\n"
    "\"r.start\" = [0, 0, 0, 0, inf, 0]\n\"r.slope\" = [1, 1, 1, 1, 1, 2]\n\n"
    "[statistics]\nsignals = [\"p[0]\"]\nsettle = 0.5\n";

class Sweep : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    write("m.toml", kModel);
    study_ = write("s.toml", kStudy);
    // The runs' temporary folders, which must not outlive them.
    std::filesystem::create_directory(path("tmp"));
    setenv("TMPDIR", path("tmp").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    RunTest::TearDown();
  }

  Result sweep(blocksim::SweepOptions o, const std::string& results) {
    o.study = study_;
    o.results = path(results);
    // Rows are kept under blocksim's identity, as the program's own sweeps
    // (started below as processes) keep them.
    o.blocksim = KIVREL_BLOCKSIM;
    if (o.pluginDir.empty()) o.pluginDir = KIVREL_TEST_PLUGIN_DIR;
    std::ostringstream out, err;
    Result r;
    r.status = blocksim::runSweep(o, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // `blocksim sweep ARGS...` as a process of its own, in a process group of
  // its own (the group ID is the returned process ID), its error stream in
  // err.txt.
  pid_t start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KIVREL_BLOCKSIM, "sweep"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--plugin-dir", KIVREL_TEST_PLUGIN_DIR});
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
  }

  // The model with its probe logging, and a wait until `count` runs of it
  // have loaded their blocks (each run catches signals from then on).
  void logProbe() {
    std::string model = kModel;
    replace(model, "\"\"]", "\"@LOG@\"]");
    write("m.toml", model);
    std::filesystem::remove(path("log.txt"));
  }
  void awaitLoaded(size_t count) const {
    for (int i = 0; i < 3000 && logged("p 0 ") < count; ++i) usleep(10000);
  }

  // Waits until the process has taken the signals sent to it (none pending):
  // two of a kind sent before it takes the first would count as one.
  static void awaitTaken(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/status");
      std::string line;
      while (std::getline(in, line) && line.rfind("ShdPnd:", 0) != 0) {
      }
      if (line.empty() || std::stoull(line.substr(7), nullptr, 16) == 0) return;
      usleep(10000);
    }
  }

  // Reaps the sweep; true when no process of its group is left (orphans
  // come to this process, a subreaper). Ends any that is.
  bool reapAlone(pid_t pid, int& status) {
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    usleep(100000);
    const bool alone = kill(-pid, 0) != 0;
    kill(-pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return alone;
  }

  std::string text(const std::string& name) const {
    std::ifstream in(path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string table(const std::string& results) const { return text(results + "/table.csv"); }

  std::string study_;
};

TEST_F(Sweep, SameRowsForOneOrTwoJobsAndFromClusterPoints) {
  blocksim::SweepOptions o;
  o.jobs = 1;
  Result one = sweep(o, "one");
  o.jobs = 2;
  o.plot = path("s.png");
  Result two = sweep(o, "two");
  EXPECT_EQ(one.status, blocksim::ExitBlockError) << one.err;
  EXPECT_EQ(two.err, "blocksim: 6 points (4 failed) into " + path("two") + "/table.csv\n");
  const std::string t = table("two");
  EXPECT_EQ(table("one"), t);
  struct stat st;
  EXPECT_TRUE(stat(o.plot.c_str(), &st) == 0 && st.st_size > 0) << "no plot";

  // The rows t = 0.5 ... 1 count.
  std::vector<std::string> rows;
  std::stringstream lines(t);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 7u) << t;
  EXPECT_EQ(rows[0], "point,fault,p[0].final,p[0].mean,p[0].mean_square,p[0].min,p[0].max,status,message");
  EXPECT_EQ(rows[1], "0,0,1,0.75,0.5916666666666667,0.5,1,0,");
  EXPECT_EQ(rows[2], "1,1,,,,,,1,block 'p' (runprobe): probe failure at 2");
  // A crash: a signal, or the sanitizer's report and status.
  EXPECT_EQ(rows[3].rfind("2,2,,,,,,", 0), 0u) << rows[3];
  EXPECT_EQ(rows[3].find(",0,"), std::string::npos) << rows[3];
  EXPECT_EQ(rows[4], "3,3,,,,,,124,stopped at the time limit of 2 s");
  EXPECT_EQ(rows[5], "4,4,,,,,,2,--set r.start=inf: start must be finite");
  EXPECT_EQ(rows[6], "5,5,2,1.5,2.3666666666666667,1,2,0,");

  // The cluster path: each point alone, its row kept; the gathered table
  // says which points are missing, and refuses rows of another version of
  // the study.
  o = blocksim::SweepOptions();
  o.count = true;
  EXPECT_EQ(sweep(o, "c").out, "6\n");
  // Points share the tasks of an array the cluster's MaxArraySize would not
  // hold, at most --throttle of them at a time.
  const struct {
    long long maxArraySize, chunkSize, throttle;
    std::string array, command;
  } scripts[] = {{1001, 0, 0, "0-5\n", " --point \"$SLURM_ARRAY_TASK_ID\"\n"},
                 {4, 0, 2, "0-2%2\n", " -j 1 --chunk \"$SLURM_ARRAY_TASK_ID\" --chunk-size 2\n"},
                 {2, 2, 0, "", ""}};
  for (const auto& c : scripts) {
    o = blocksim::SweepOptions();
    o.slurm = true;
    o.maxArraySize = c.maxArraySize;
    o.chunkSize = c.chunkSize;
    o.throttle = c.throttle;
    Result script = sweep(o, "c");
    if (c.array.empty()) {
      EXPECT_EQ(script.err, "blocksim: --chunk-size 2 makes 3 array tasks, more than --max-array-size 2 (the "
                            "cluster's MaxArraySize)\n");
      continue;
    }
    EXPECT_NE(script.out.find("#SBATCH --array=" + c.array), std::string::npos) << script.out;
    EXPECT_NE(script.out.find(c.command), std::string::npos) << script.out;
  }
  // Points 0 and 1 as a chunk, 2 and 3 alone.
  o = blocksim::SweepOptions();
  o.hasChunk = true;
  o.chunkSize = 2;
  EXPECT_EQ(sweep(o, "c").status, blocksim::ExitBlockError);
  o = blocksim::SweepOptions();
  o.hasPoint = true;
  for (o.point = 2; o.point < 4; ++o.point) EXPECT_EQ(sweep(o, "c").status, blocksim::ExitBlockError) << o.point;
  blocksim::SweepOptions gather;
  gather.gather = true;
  // Only regular files are read as rows: a FIFO would block.
  blocksim::Study study;
  std::vector<std::string> mistakes;
  ASSERT_TRUE(blocksim::readStudy(study_, study, mistakes));
  ASSERT_EQ(mkfifo(blocksim::RowStore(study, path("c"), "").path(4).c_str(), 0600), 0);
  Result partial = sweep(gather, "c");
  EXPECT_EQ(partial.status, blocksim::ExitBlockError);
  EXPECT_EQ(partial.err, "blocksim: gathered 4 of 6 points (3 failed) into " + path("c") + "/table.csv\n"
                         "blocksim: missing points (no row of this study in " + path("c") + "/rows): 4-5\n");
  // A row of another model is not taken.
  write("m.toml", std::string(kModel) + "# changed\n");
  o.point = 4;
  sweep(o, "c");
  partial = sweep(gather, "c");
  EXPECT_EQ(partial.err.substr(partial.err.find('\n') + 1),
            "blocksim: 4 rows in " + path("c") + "/rows were made with another blocksim, plug-in, model, data file "
            "or study setting: not taken\nblocksim: missing points (no row of this study in " + path("c") +
            "/rows): 0-3, 5\n");
  write("m.toml", kModel);
  for (o.point = 4; o.point < 6; ++o.point) sweep(o, "c");
  EXPECT_EQ(sweep(gather, "c").status, blocksim::ExitBlockError);
  EXPECT_EQ(table("c"), t);
  EXPECT_TRUE(std::filesystem::is_empty(path("tmp"))) << "a point stopped at its time limit left its temporary files";
}

// A chunk outside the study, and options that do not go together.
TEST_F(Sweep, ChunkOptionsAreChecked) {
  using Options = blocksim::SweepOptions;
  const std::pair<void (*)(Options&), std::string> cases[] = {
      {[](Options& o) { o.hasChunk = true, o.chunk = 3, o.chunkSize = 2; },
       "--chunk must be from 0 to 2 (6 points in chunks of 2)"},
      {[](Options& o) { o.hasChunk = true; }, "--chunk needs --chunk-size from 1 to 1000000"},
      {[](Options& o) { o.fresh = true, o.gather = true; }, "--count, --point, --chunk, --gather and --slurm go alone"},
      {[](Options& o) { o.chunkSize = 2; }, "--count, --point, --chunk, --gather and --slurm go alone"},
  };
  for (const auto& c : cases) {
    Options o;
    c.first(o);
    const Result r = sweep(o, "r");
    EXPECT_EQ(r.status, blocksim::ExitMistake) << c.second;
    EXPECT_EQ(r.err.rfind("blocksim: " + c.second, 0), 0u) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(path("r/rows")));
}

// A study reached through a link into a folder whose name holds a line
// break: the script would run the folder name's second line.
TEST_F(Sweep, SlurmRefusesControlCharactersInWhatItWrites) {
  const std::string bad = path("pack\ntouch INJECTED;#");
  std::filesystem::create_directory(bad);
  write("pack\ntouch INJECTED;#/m.toml", kModel);
  write("pack\ntouch INJECTED;#/s.toml", kStudy);
  std::filesystem::create_symlink(bad + "/s.toml", path("link.toml"));
  study_ = path("link.toml");
  blocksim::SweepOptions o;
  o.slurm = true;
  Result r = sweep(o, "r");
  EXPECT_EQ(r.status, blocksim::ExitMistake) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "blocksim: --slurm: a path holds a line break or another control character\n");
}

// Output that cannot be written ends in status 5 and a message, and what was
// not written is not announced.
TEST_F(Sweep, UnwritableOutputIsAFailure) {
  struct Full : std::streambuf {
    int overflow(int) override { return EOF; }
  } full;
  std::ostream out(&full);
  for (int mode = 0; mode < 2; ++mode) {
    blocksim::SweepOptions o;
    o.study = study_;
    o.results = path("r");
    (mode == 0 ? o.count : o.slurm) = true;
    std::ostringstream err;
    EXPECT_EQ(blocksim::runSweep(o, out, err), blocksim::ExitOutputFailed) << mode;
    EXPECT_EQ(err.str(), "blocksim: cannot write to the standard output\n") << mode;
  }
  write("file", "");
  blocksim::SweepOptions o;
  o.hasPoint = true;
  Result r = sweep(o, "file/r");
  EXPECT_EQ(r.status, blocksim::ExitOutputFailed);
  EXPECT_EQ(r.err, "blocksim: cannot make the folder " + path("file/r") + "/rows\n");
  write("one.toml", "model = \"m.toml\"\n[statistics]\nsignals = [\"p[0]\"]\n");
  study_ = path("one.toml");
  std::filesystem::create_directories(path("r/table.csv"));
  r = sweep(blocksim::SweepOptions(), "r");
  EXPECT_EQ(r.status, blocksim::ExitOutputFailed);
  EXPECT_EQ(r.err, "blocksim: cannot write " + path("r/table.csv") + "\nblocksim: 1 points (0 failed); no table written\n");
}

// A point whose output has a line beyond the bound the sweep reads is a
// failed point, and the sweep goes on.
TEST_F(Sweep, APointWithTooWideAnOutputFails) {
  write("wide.toml", std::string(kModel) +
                         "\n[[block]]\nname = \"w\"\nplugin = \"runprobe\"\nparams = [[0, 1, 0, 0, 0.1, 0], 3, [0], \"\"]\n");
  write("s.toml", "model = \"wide.toml\"\n[[vary]]\nname = \"w\"\nvalues = [1, 2]\n"
                  "[vary.set]\n\"w.params[0]\" = [[0, 1, 0, 0, 0.1, 0], [0, 200000, 0, 0, 0.1, 0]]\n"
                  "[statistics]\nsignals = [\"p[0]\"]\ncollect = [\"final\"]\n");
  blocksim::SweepOptions o;
  o.jobs = 2;
  Result r = sweep(o, "r");
  EXPECT_EQ(r.status, blocksim::ExitBlockError) << r.err;
  EXPECT_EQ(table("r"), "point,w,p[0].final,status,message\n0,1,1,0,\n"
                        "1,2,,0,a line of the run's output is longer than 1 MiB: log fewer signals "
                        "(the model's [output] signals)\n");
}

// Signals to a sweep alone (as from kill): the first stops it (the running
// point is asked to end, then killed), the table holds the rows done and
// the points not run; a second ends it at once. Neither leaves a process,
// a scratch folder or a temporary file behind.
TEST_F(Sweep, ASignalStopsTheSweepLeavingNothing) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The sweep leaves a signal ignored that it found ignored (a test started
  // in the background finds SIGINT so): these must reach it at their default.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  write("s.toml", "model = \"m.toml\"\n[[vary]]\nname = \"fault\"\nvalues = [0, 1, 2, 3]\n[vary.set]\n"
                  "\"p.params[2]\" = [[0], [0], [5, 0, 2], [0]]\n\"r.slope\" = [1, 2, 3, 4]\n"
                  "[statistics]\nsignals = [\"p[0]\"]\ncollect = [\"final\"]\n");
  const struct {
    std::vector<int> signals;
    int status;  // exit status; -1: ended by the last signal
    bool nohup;  // SIGHUP ignored when the sweep starts: it stays so
  } cases[] = {{{SIGINT}, 130, false}, {{SIGHUP}, 129, false}, {{SIGTERM, SIGTERM}, -1, false},
               {{SIGHUP, SIGTERM}, 143, true}};
  int run = 0;
  for (const auto& c : cases) {
    const std::string results = "r" + std::to_string(++run);
    logProbe();
    signal(SIGHUP, c.nohup ? SIG_IGN : SIG_DFL);
    pid_t pid = start({path("s.toml"), "-j", "1", "--results", path(results)});
    signal(SIGHUP, SIG_DFL);
    awaitLoaded(3);  // point 2, hanging
    for (int sig : c.signals) {
      kill(pid, sig);
      awaitTaken(pid);
      usleep(100000);
    }
    int status = 0;
    EXPECT_TRUE(reapAlone(pid, status)) << "a point's process outlived the sweep";
    const std::string name = sigabbrev_np(c.signals[c.nohup ? 1 : 0]);
    if (c.status < 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signals.back()) << status;
      EXPECT_EQ(text("err.txt"), "blocksim: SIG" + name + " again: the sweep ended at once, no table written\n");
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << "\n" << text("err.txt");
      const std::string notRun = "," + std::to_string(c.status) + ",not run: the sweep was stopped by SIG" + name + "\n";
      EXPECT_EQ(table(results), "point,fault,p[0].final,status,message\n0,0,1,0,\n1,1,2,0,\n2,2," + notRun + "3,3," + notRun);
      EXPECT_EQ(text("err.txt"), "blocksim: SIG" + name + ": the sweep stopped with 2 of 4 points done (0 failed), 2 not run; "
                                 "the table so far is in " + path(results) + "/table.csv\n");
    }
    EXPECT_FALSE(std::filesystem::exists(path(results + "/work")));
    EXPECT_TRUE(std::filesystem::is_empty(path("tmp"))) << "a run left its temporary folder";
  }
  // Run again, the sweep runs the points the stopped one left (the hanging
  // one until its time limit), and its table is the one of a fresh sweep.
  blocksim::SweepOptions o;
  o.hasTimeLimit = true;
  o.timeLimit = 0.5;
  EXPECT_EQ(sweep(o, "r1").err, "blocksim: 4 points (1 failed; 2 kept from an earlier run) into " + path("r1") +
                                    "/table.csv\n");
  const std::string resumed = table("r1");
  o.fresh = true;
  sweep(o, "r1");
  EXPECT_EQ(table("r1"), resumed);
}

// The time a sweep is stopped (Ctrl-Z stops its process group) does not
// count against its points' limits.
TEST_F(Sweep, TimeStoppedDoesNotCountAgainstTheLimit) {
  write("s.toml", "model = \"m.toml\"\nstop_time = 500\ntime_limit = 2\n[statistics]\nsignals = [\"p[0]\"]\n"
                  "collect = [\"final\"]\n");
  logProbe();
  pid_t pid = start({path("s.toml"), "--results", path("r")});
  awaitLoaded(1);
  kill(-pid, SIGSTOP);
  sleep(3);
  kill(-pid, SIGCONT);
  int status = 0;
  EXPECT_TRUE(reapAlone(pid, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text("err.txt");
  EXPECT_EQ(table("r"), "point,p[0].final,status,message\n0,500,0,\n");
}

// A picture of many series draws a bounded number of them and says so.
TEST_F(Sweep, AStudyPlotDrawsABoundedNumberOfSeries) {
  blocksim::Study study;
  study.name = "s";
  study.stats.signals = {"x[0]"};
  study.stats.lists = {{blocksim::Stat::Mean}};
  for (size_t n : {3, 5000}) {
    blocksim::Axis a;
    a.name = "a" + std::to_string(n);
    for (size_t i = 0; i < n; ++i) {
      a.numbers.push_back(static_cast<double>(i));
      a.cells.push_back(std::to_string(i));
    }
    study.axes.push_back(a);
  }
  std::vector<blocksim::StudyPlotPoint> points(study.points());
  for (size_t k = 0; k < points.size(); ++k) points[k] = {k, {static_cast<double>(k % 7)}};
  std::string why, note;
  EXPECT_TRUE(blocksim::drawStudyPlot(study, points, path("p.png"), why, note)) << why;
  EXPECT_EQ(note, "the picture draws 20 of the 5000 series (the first ones)");
}

// Two CSV texts alike but for numbers within a relative 1e-12 (interval
// bounds from another computation of the beta quantiles).
static void expectNumbersNear(const std::string& got, const std::string& want) {
  std::istringstream g(got), w(want);
  std::string gl, wl;
  while (std::getline(w, wl)) {
    ASSERT_TRUE(std::getline(g, gl)) << "missing: " << wl;
    std::istringstream gf(gl), wf(wl);
    std::string a, b;
    while (std::getline(wf, b, ',')) {
      std::getline(gf, a, ',');
      char* end = nullptr;
      const double x = strtod(b.c_str(), &end);
      if (b.empty() || *end != '\0' || std::isnan(x))
        EXPECT_EQ(a, b) << gl;
      else
        EXPECT_NEAR(strtod(a.c_str(), nullptr), x, 1e-12 * std::fabs(x)) << gl;
    }
  }
  EXPECT_FALSE(std::getline(g, gl)) << "more: " << gl;
}

// Each signal with its own statistics, and an error rate pooled over the
// seeds: errors e = seed, compared n = 10 (or 0 at the second value); the
// pooled table, and a plot with a log axis and a reference curve.
TEST_F(Sweep, ErrorRatesArePooledOverTheSeeds) {
  write("m.toml",
        "stop_time = 1\nstep = 0.25\n[[block]]\nname = \"e\"\nsource = \"ramp\"\nslope = 1\n"
        "[[block]]\nname = \"n\"\nsource = \"ramp\"\nslope = 10\n");
  study_ = write("s.toml",
                 "model = \"m.toml\"\n[[vary]]\nset = \"n.slope\"\nvalues = [10, 0]\n"
                 "[seeds]\nset = [\"e.slope\"]\ncount = 2\n"
                 "[statistics]\ncollect = [\"final\"]\n"
                 "signals = [\"e[0]\", { signal = \"n[0]\", collect = [\"variance\", \"std\", \"min\"] }]\n"
                 "[[statistics.error_rate]]\nname = \"ber\"\nerrors = \"e[0]\"\ncompared = \"n[0]\"\n"
                 "[plot]\nlog_y = [\"ber\", \"n[0].std\", \"n[0].min\"]\n"
                 "[[plot.reference]]\npanel = \"ber\"\ny = \"0.5*erfc(sqrt(10^(x/10)))\"\n");
  blocksim::SweepOptions o;
  o.plot = path("s.png");
  const Result r = sweep(o, "r");
  EXPECT_EQ(r.status, blocksim::ExitOk) << r.err;
  // A log axis with nothing above 0 would fail the picture: drawn linear.
  EXPECT_NE(r.err.find("--plot: n[0].min has no value above 0 for a log axis: drawn linear\n"), std::string::npos)
      << r.err;
  expectNumbersNear(table("r"),
            "point,n.slope,seed,e[0].final,n[0].variance,n[0].std,n[0].min,ber.errors,ber.compared,ber.rate,ber.low,ber.high,"
            "status,message\n"
            "0,10,1,1,15.625,3.952847075210474,0,1,10,0.1,0.0025285785444618125,0.4450161170281951,0,\n"
            "1,10,2,2,15.625,3.952847075210474,0,2,10,0.2,0.025210726326833355,0.5560954623076413,0,\n"
            "2,0,1,1,0,0,0,1,0,nan,nan,nan,0,\n"
            "3,0,2,2,0,0,0,2,0,nan,nan,nan,0,\n");
  expectNumbersNear(text("r/pooled.csv"),
            "n.slope,seeds,ber.errors,ber.compared,ber.rate,ber.low,ber.high\n"
            "10,2,3,20,0.15,0.03207093718546366,0.37892682654531373\n"
            "0,2,3,0,nan,nan,nan\n");
  EXPECT_TRUE(std::filesystem::file_size(path("s.png")) > 0);
}

// [stop] rate_below: errors e = slope_e, compared n = slope_n at t = 1. The
// line n = 40 falls below 0.1 at e = 2, so its later values are skipped;
// the line n = 10 never does (0.1 is not below 0.1). The same rows for -j 1 and -j 4 and from the
// cluster path, which skips a point it did not run too.
TEST_F(Sweep, ARateBelowTheFloorSkipsTheLaterValuesOfItsLine) {
  write("m.toml",
        "stop_time = 1\nstep = 0.25\n[[block]]\nname = \"e\"\nsource = \"ramp\"\n"
        "[[block]]\nname = \"n\"\nsource = \"ramp\"\n");
  study_ = write("s.toml",
                 "model = \"m.toml\"\n[[vary]]\nset = \"e.slope\"\nvalues = [8, 2, 1, 9]\n"
                 "[[vary]]\nset = \"n.slope\"\nvalues = [40, 10]\n[statistics]\n"
                 "[[statistics.error_rate]]\nname = \"ber\"\nerrors = \"e[0]\"\ncompared = \"n[0]\"\n"
                 "[stop]\nerror_rate = \"ber\"\nrate_below = 0.1\n");
  blocksim::SweepOptions o;
  o.jobs = 1;
  const Result one = sweep(o, "one");
  EXPECT_EQ(one.status, blocksim::ExitOk);
  EXPECT_EQ(one.err, "blocksim: 8 points (0 failed, 2 skipped) into " + path("one") + "/table.csv\n");
  const std::string t = table("one");
  const std::string skipped = ",,,,,0,skipped: the error rate ber fell below 0.1 at e.slope = 2\n";
  EXPECT_NE(t.find("\n3,2,10,2,10,0.2,"), std::string::npos) << t;
  EXPECT_NE(t.find("\n4,1,40," + skipped + "5,1,10,1,10,0.1,"), std::string::npos) << t;
  EXPECT_NE(t.find("\n6,9,40," + skipped + "7,9,10,9,10,0.9,"), std::string::npos) << t;
  o.jobs = 4;
  EXPECT_EQ(sweep(o, "four").status, blocksim::ExitOk);
  EXPECT_EQ(table("four"), t);
  o = blocksim::SweepOptions();
  o.hasPoint = true;
  for (o.point = 0; o.point < 8; ++o.point)
    if (o.point != 6) sweep(o, "c");
  blocksim::SweepOptions gather;
  gather.gather = true;
  const Result gathered = sweep(gather, "c");
  EXPECT_EQ(gathered.status, blocksim::ExitOk) << gathered.err;
  EXPECT_EQ(table("c"), t);
}

TEST_F(Sweep, StudyMistakesNameTheirLine) {
  const std::string head = "model = \"m.toml\"\n[statistics]\nsignals = [\"p[0]\"]\n";
  const std::string rate = head + "[[statistics.error_rate]]\nname = 'ber'\nerrors = \"p[0]\"\ncompared = \"p[0]\"\n";
  const std::pair<std::string, std::string> cases[] = {
      {"model = \"none.toml\"\n", "1: cannot read the model " + path("none.toml")},
      {head + "colour = 1\n", "4: unknown key 'colour' in [statistics] (signals, collect, settle, error_rate)"},
      {head + "[[vary]]\nset = \"r.slope\nvalues = [1]\n", "5: a string is not closed on its line (a closing quote is missing)"},
      {head + "[[vary]]\nset = \"q.params[0]\"\nvalues = [1]\n", "5: 'q.params[0]': no block 'q' in the model"},
      {head + "[[vary]]\nset = \"gain\"\nvalues = [1]\n", "5: 'gain': no variable 'gain' in the model's [vars]"},
      {head + "[[vary]]\nset = \"p.params[4]\"\nvalues = [1]\n",
       "5: 'p.params[4]': block 'p' has no parameter params[4] (it has 4: params[0] to params[3])"},
      {head + "[[vary]]\nset = \"r.slope\"\nvalues = ['a']\n", "6: values must be numbers (arrays go in a set table)"},
      {head + "[[vary]]\nset = { \"r.slope\" = [1, 2] }\nvalues = [1]\nname = 'n'\n",
       "5: 'r.slope' needs a list of 1 values, one for each of values"},
      {head + "[seeds]\nset = [\"p.params[3]\"]\ncount = 2\n",
       "5: 'p.params[3]' must be a number or a row of numbers in the model to take seeds"},
      {"model = \"m.toml\"\n[statistics]\nsignals = [\"p\"]\n", "3: a signal is one output of a block, written \"NAME[i]\""},
      {head + "collect = [\"median\"]\n", "4: unknown statistic (final, mean, mean_square, min, max, variance, std)"},
      {head + "[[statistics.error_rate]]\nerrors = \"p[0]\"\n",
       "4: an error rate names its counts: errors = \"NAME[1]\", compared = \"NAME[2]\""},
      {head + "[plot]\nlog_y = [\"p[0].variance\"]\n",
       "5: log_y: no panel 'p[0].variance' in the plot (\"SIGNAL.STATISTIC\" as collected, or an error rate's name)"},
      {head + "[[vary]]\nset = \"r.slope\"\nvalues = [1, 0]\n[[plot.reference]]\npanel = \"p[0].mean\"\ny = \"log(x)\"\n",
       "7: reference y = \"log(x)\" at x = 0: the result is infinite"},
      {head + "[[plot.reference]]\npanel = \"p[0].mean\"\ny = \"1\"\ntitle = \"a\\nb\"\n",
       "7: title must be a text of one line"},
      {"model = \"m.toml\"\n", "1: the study collects no statistics ([statistics] signals = [\"NAME[i]\"])"},
      // Too many points, counted in 64 bits (65536 x 65536 is 0 in 32), and
      // refused at the line that passes the limit, before its values exist.
      {head + "[[vary]]\nset = \"r.slope\"\nvalues = { from = 1, to = 65536, step = 1 }\n"
              "[[vary]]\nset = \"r.start\"\nvalues = { from = 1, to = 65536, count = 65536 }\n",
       "9: the study would have more than 1000000 points: these are 65536 values, at most 15 fit"},
      {head + "[[vary]]\nset = \"r.slope\"\nvalues = [1, 2]\n[seeds]\nset = [\"r.start\"]\ncount = 600000\n",
       "9: the study would have more than 1000000 points: these are 600000 seeds, at most 500000 fit"},
      {head + "[[vary]]\nset = \"r.slope\"\nvalues = { from = 0, to = 1e19, step = 4611686018427387904 }\n",
       "6: the range's values go beyond the whole numbers of 64 bits"},
      // A target is a name: no TOML of its own after it.
      {head + "[[vary]]\nset = \"p.params[1]=[5] #\"\nvalues = [1]\n",
       "5: 'p.params[1]=[5] #' is no target (write NAME.params[K], NAME.KEY or VAR, K digits)"},
      {head + "[[vary]]\nname = 'n'\nvalues = [1]\n[vary.set]\n\"r.slope=3 #\" = [1]\n",
       "8: 'r.slope=3 #' is no target (write NAME.params[K], NAME.KEY or VAR, K digits)"},
      {head + "[stop]\nrate_below = 1e-6\n",
       "4: [stop] names an error rate and its floor: error_rate = \"ber\", rate_below = 1e-6"},
      {rate + "[[vary]]\nset = \"r.slope\"\nvalues = [1]\n[stop]\nerror_rate = 'bre'\nrate_below = 1e-6\n",
       "12: error_rate: no [[statistics.error_rate]] of that name"},
      {rate + "[stop]\nerror_rate = 'ber'\nrate_below = 0.5\n",
       "8: [stop] ends the climb of the first [[vary]]; the study has none"},
  };
  for (const auto& c : cases) {
    write("bad.toml", c.first);
    blocksim::SweepOptions o;
    o.study = path("bad.toml");
    o.count = true;
    std::ostringstream out, err;
    EXPECT_EQ(blocksim::runSweep(o, out, err), blocksim::ExitMistake) << c.first;
    EXPECT_EQ(err.str(), "blocksim: " + path("bad.toml") + ":" + c.second + "\n");
  }
}

TEST_F(Sweep, SeedsGiveEveryElementOfEveryRepetitionItsOwnSeed) {
  write("m2.toml", std::string(kModel) + "\n[[block]]\nname = \"n\"\nplugin = \"runprobe\"\n"
                                         "params = [[0, 1, 0, 0], 0, [0, 0], \"\"]\n");
  write("s2.toml", "model = \"m2.toml\"\n[seeds]\nset = [\"r.start\", \"n.params[2]\"]\nfirst = 10\ncount = 3\n"
                   "[statistics]\nsignals = [\"p[0]\"]\n");
  blocksim::Study study;
  std::vector<std::string> mistakes;
  ASSERT_TRUE(blocksim::readStudy(path("s2.toml"), study, mistakes)) << mistakes[0];
  ASSERT_EQ(study.points(), 3u);
  EXPECT_EQ(study.sets(0), (std::vector<std::string>{"r.start=10", "n.params[2]=[13, 16]"}));
  EXPECT_EQ(study.sets(2), (std::vector<std::string>{"r.start=12", "n.params[2]=[15, 18]"}));
  EXPECT_EQ(study.leadingCells(2), "2,12");
}

// Range values at the ends of the number types: exact whole numbers up to
// 2^63-1, and finite ends giving finite values.
TEST_F(Sweep, RangesReachTheEndsOfTheNumbers) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"{ from = 9223372036854775800, to = 9223372036854775807, step = 7 }",
       {"9223372036854775800", "9223372036854775807"}},
      {"{ from = -1e308, to = 1e308, count = 3 }", {"-1e+308", "0", "1e+308"}},
      {"{ from = -1.7976931348623157e308, to = 1.7976931348623157e308, step = 1.7976931348623157e308 }",
       {"-1.7976931348623157e+308", "0", "1.7976931348623157e+308"}},
      {"{ from = 0, to = 1, count = 4 }", {"0", "0.333333333333333", "0.666666666666667", "1"}},
  };
  for (const auto& c : cases) {
    write("r.toml", "model = \"m.toml\"\n[[vary]]\nset = \"r.slope\"\nvalues = " + c.first +
                        "\n[statistics]\nsignals = [\"p[0]\"]\n");
    blocksim::Study study;
    std::vector<std::string> mistakes;
    ASSERT_TRUE(blocksim::readStudy(path("r.toml"), study, mistakes)) << c.first << ": " << mistakes[0];
    EXPECT_EQ(study.axes[0].cells, c.second) << c.first;
  }
}

// A kept row counts only for the files its run read: the model and the data
// files it names (relative to the model's folder), digested with SHA-256, and
// the programs by their build IDs.
TEST_F(Sweep, ProvenanceCoversTheModelsDataFiles) {
  EXPECT_EQ(blocksim::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(blocksim::sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // blocksim stands in the provenance by its build ID (20 bytes from GNU ld).
  EXPECT_EQ(blocksim::buildId(KIVREL_BLOCKSIM).size(), 40u);
  EXPECT_EQ(blocksim::buildId(path("s.toml")), "");
  std::filesystem::create_directory(path("sub"));
  write("sub/m.toml", "step = 1\n[[block]]\nname = \"d\"\nsource = \"file\"\npath = \"d.csv\"\n");
  write("f.toml", "model = \"sub/m.toml\"\n[statistics]\nsignals = [\"d[0]\"]\n");
  std::vector<std::string> keys;
  for (const char* data : {"0, 1\n", "0, 1\n", "0, 100\n"}) {
    write("sub/d.csv", data);
    blocksim::Study study;
    std::vector<std::string> mistakes;
    ASSERT_TRUE(blocksim::readStudy(path("f.toml"), study, mistakes)) << mistakes[0];
    keys.push_back(blocksim::provenanceOf(study, KIVREL_BLOCKSIM, KIVREL_TEST_PLUGIN_DIR).key);
  }
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_NE(keys[1], keys[2]);
}

// A sweep run again takes the rows kept by the earlier one by their points'
// values, whatever their numbers are now, and runs the others: the table is
// the bytes of a fresh sweep. A row made with another model or plug-in is
// not taken (said); a time limit or a comment in the study changes no row.
TEST_F(Sweep, ASweepRunAgainRunsOnlyThePointsWithoutAKeptRow) {
  // A copy of the probe's plug-in, changed on the way.
  std::filesystem::create_directory(path("probe"));
  std::filesystem::copy_file(KIVREL_TEST_PLUGIN_DIR "/runprobe.plgglx", path("probe/runprobe.plgglx"));
  const std::string stats = "[statistics]\nsignals = [\"p[0]\"]\ncollect = [\"final\"]\n";
  const std::string seeds = "[seeds]\nset = [\"r.start\"]\ncount = ";
  const std::string grown = "model = \"m.toml\"\n[[vary]]\nset = \"r.slope\"\nvalues = [0.5, 1, 2, 3]\n" + seeds +
                            "3\n" + stats;
  const struct {
    std::string study;
    const char* change;  // "model", "plugin" or nothing
    size_t points, kept, other;
  } cases[] = {
      {"model = \"m.toml\"\n[[vary]]\nset = \"r.slope\"\nvalues = [1, 2]\n" + seeds + "2\n" + stats, "", 4, 0, 0},
      {grown, "", 12, 4, 0},
      {"time_limit = 9\n# a comment\n" + grown, "", 12, 12, 0},
      {grown, "model", 12, 0, 12},
      {grown, "plugin", 12, 0, 12},
  };
  blocksim::SweepOptions o;
  o.pluginDir = path("probe");
  for (const auto& c : cases) {
    write("s.toml", c.study);
    if (std::string(c.change) == "model") write("m.toml", std::string(kModel) + "# changed\n");
    if (std::string(c.change) == "plugin") std::ofstream(path("probe/runprobe.plgglx"), std::ios::app) << '\0';
    const Result r = sweep(o, "r");
    const std::string other = c.other == 0 ? "" : "blocksim: " + std::to_string(c.other) + " rows in " + path("r") +
        "/rows were made with another blocksim, plug-in, model, data file or study setting: not taken, their points "
        "run again\n";
    const std::string kept = c.kept == 0 ? "" : "; " + std::to_string(c.kept) + " kept from an earlier run";
    EXPECT_EQ(r.err, other + "blocksim: " + std::to_string(c.points) + " points (0 failed" + kept + ") into " +
                         path("r") + "/table.csv\n") << c.study;
    std::filesystem::remove_all(path("fresh"));
    sweep(o, "fresh");
    EXPECT_EQ(table("r"), table("fresh")) << c.study;
  }
  EXPECT_NE(text("r/provenance.toml").find("name = \"runprobe\"\nversion = \""), std::string::npos);
  o.fresh = true;
  EXPECT_EQ(sweep(o, "r").err, "blocksim: 12 points (0 failed) into " + path("r") + "/table.csv\n");
}

// Points run one after another in a worker: the files a point leaves in
// its scratch folder are gone for the next one (the probe's file would not
// be replaced), and a worker that ended (point 1) costs its point alone.
// The results folder may be named from the sweep's folder.
TEST_F(Sweep, APointFindsNothingOfTheOneBefore) {
  std::string model = kModel;
  replace(model, "[0], \"\"]", "[0], \"\", \"out.txt\"]");
  write("m.toml", model);
  write("s.toml", "model = \"m.toml\"\n[[vary]]\nname = \"fault\"\nvalues = [0, 1, 2]\n[vary.set]\n"
                  "\"p.params[2]\" = [[0], [8, 0, 2, 0], [0]]\n[statistics]\nsignals = [\"p[0]\"]\ncollect = [\"final\"]\n");
  // The results folder named from the current folder, which the points
  // leave.
  blocksim::SweepOptions o;
  o.jobs = 1;
  o.study = study_;
  o.results = "r";
  o.pluginDir = KIVREL_TEST_PLUGIN_DIR;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(path(""));
  std::ostringstream out, err;
  EXPECT_EQ(blocksim::runSweep(o, out, err), blocksim::ExitBlockError) << err.str();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(table("r"), "point,fault,p[0].final,status,message\n0,0,1,0,\n1,1,,0,the run left no result\n2,2,1,0,\n");
}

// A point reports through its result alone: a run that ends without one (a
// block that ends its process) gets its row from its exit status.
TEST_F(Sweep, APointWithoutItsResultFailsByItsStatus) {
  write("s.toml", "model = \"m.toml\"\n[statistics]\nsignals = [\"p[0]\"]\n");
  for (const auto& c : {std::pair<std::string, std::string>{"3", "3,exit status 3"}, {"0", "0,the run left no result"}}) {
    std::string model = kModel;
    replace(model, "[0], \"\"]", "[8, 0, 2, " + c.first + "], \"\"]");
    write("m.toml", model);
    EXPECT_EQ(sweep({}, "r").status, blocksim::ExitBlockError) << c.first;
    EXPECT_EQ(table("r"), "point,p[0].final,p[0].mean,p[0].mean_square,p[0].min,p[0].max,status,message\n0,,,,,," +
                              c.second + "\n") << c.first;
  }
}

// A point's figures come from its rows as they are logged: those at or
// after the settling time, a NaN spoiling all but the final value. A point
// has none when a signal is not logged, no row is counted, or a row would
// be longer than 1 MiB as CSV text (the header alone may be shorter).
TEST(PointStats, KeepsTheSettledRowsOrSaysWhyNot) {
  std::vector<double> a(45000, 0.0);
  const std::vector<blocksim::CsvColumns> columns = {{"a", a.data(), 0, a.size()}};
  struct Case {
    std::vector<std::string> signals;
    double settle;
    double wide;  // the value of every column in the last row
    std::string why;
  } cases[] = {
      {{"a[1]"}, 1, 0, ""},
      {{"a[1]"}, 5, 0, "no row at or after the settling time 5"},
      {{"a[1]", "a[45000]"}, 1, 0,
       "the run logged no signal a[45000] (list its block in the model's [output] signals)"},
      {{"a[1]"}, 1, -2.2250738585072014e-308,
       "a line of the run's output is longer than 1 MiB: log fewer signals (the model's [output] signals)"},
  };
  for (const Case& c : cases) {
    blocksim::StatSpec spec;
    spec.signals = c.signals;
    spec.hasSettle = true;
    spec.settle = c.settle;
    blocksim::PointStatsLog log(spec);
    log.setColumns(columns, nullptr);
    std::fill(a.begin(), a.end(), 0.0);
    const double values[] = {9.0, 2.0, NAN, 4.0};
    for (int t = 0; t < 4; ++t) {
      a[1] = values[t];
      log.writeRow(t);
    }
    std::fill(a.begin(), a.end(), c.wide);
    log.writeRow(4);
    EXPECT_EQ(log.why(), c.why) << c.settle;
    if (!c.why.empty()) continue;
    const blocksim::SignalFigures& f = log.figures()[0];
    EXPECT_EQ(f.count, 4u);
    EXPECT_EQ(f.value(blocksim::Stat::Final), 0.0);
    EXPECT_TRUE(std::isnan(f.value(blocksim::Stat::Max)) && std::isnan(f.value(blocksim::Stat::Mean)));
  }
}

// The sample variance keeps its digits where the spread is small beside the
// mean (sum of squares less squared sum would cancel them all), and one value
// has none.
TEST(PointStats, VarianceIsTheSampleVarianceAboutTheRunningMean) {
  const struct {
    std::vector<double> values;
    double variance;
  } cases[] = {{{1e9 + 1, 1e9 + 2, 1e9 + 3}, 1.0}, {{2, 4, 4, 4, 5, 5, 7, 9}, 32.0 / 7}, {{3}, NAN}};
  for (const auto& c : cases) {
    blocksim::SignalFigures f;
    for (double v : c.values) f.add(v);
    if (std::isnan(c.variance)) {
      EXPECT_TRUE(std::isnan(f.value(blocksim::Stat::Variance)) && std::isnan(f.value(blocksim::Stat::Std)));
      continue;
    }
    EXPECT_DOUBLE_EQ(f.value(blocksim::Stat::Variance), c.variance) << c.values.size();
    EXPECT_DOUBLE_EQ(f.value(blocksim::Stat::Std), std::sqrt(c.variance));
  }
}

// The exact binomial interval at its edges: no error, every sample in error,
// and no rate at all where nothing was compared or the counts are no counts.
TEST(ErrorRate, ClopperPearsonIntervals) {
  const struct {
    double errors, compared, rate, low, high;
  } cases[] = {
      {0, 10, 0, 0, 1 - std::pow(0.025, 0.1)},
      {10, 10, 1, std::pow(0.025, 0.1), 1},
      {5, 10, 0.5, 0.18708602844739858, 0.8129139715526013},
      {1, 1e6, 1e-6, 2.53178076637942e-08, 5.5716306551722374e-06},
      {0, 0, NAN, NAN, NAN},
      {3, 2, NAN, NAN, NAN},
      {0.5, 2, NAN, NAN, NAN},
  };
  for (const auto& c : cases) {
    const blocksim::RateInterval i = blocksim::clopperPearson(c.errors, c.compared);
    if (std::isnan(c.rate)) {
      EXPECT_TRUE(std::isnan(i.rate) && std::isnan(i.low) && std::isnan(i.high)) << c.errors << "/" << c.compared;
      continue;
    }
    EXPECT_DOUBLE_EQ(i.rate, c.rate);
    EXPECT_NEAR(i.low, c.low, 1e-9 * c.low) << c.errors << "/" << c.compared;
    EXPECT_NEAR(i.high, c.high, 1e-9 * c.high) << c.errors << "/" << c.compared;
  }
}

// The result file gives back every figure as the same double, and a reader
// refuses what is not a whole result of its version.
TEST(PointResult, ReadsBackWhatItWrites) {
  blocksim::PointResult r;
  r.status = 0;
  r.signals = {"a[0]", "b[12]"};
  r.figures.resize(2);
  for (double v : {0.1, -0.0, double(INFINITY), 1e-308}) r.figures[0].add(v);
  r.figures[1].add(NAN);
  const std::string text = blocksim::pointResultText(r);
  blocksim::PointResult back;
  ASSERT_TRUE(blocksim::readPointResult(text, back)) << text;
  EXPECT_EQ(blocksim::pointResultText(back), text);
  EXPECT_EQ(back.signals, r.signals);
  EXPECT_EQ(back.figures[0].count, 4u);
  EXPECT_TRUE(std::signbit(back.figures[0].min) && back.figures[0].max == INFINITY);
  EXPECT_TRUE(back.figures[1].nan);
  for (const std::string& bad : std::vector<std::string>{"", text.substr(0, text.size() - 1),
                                                         "blocksim point result 1\nstatus 0\n",
                                                         "blocksim point result 2\nstatus 0\nsignal a[0] count 1\n",
                                                         "blocksim point result 2\nstatus x\n"})
    EXPECT_FALSE(blocksim::readPointResult(bad, back)) << bad;
}

// The first message of a run's error stream, as the table shows it: no
// warning, no prefix, the model as the study names it, one bounded line.
TEST(PointResult, KeepsTheFirstMessageAsTheTableShowsIt) {
  const std::string model = "/abs/m.toml";
  const std::pair<std::string, std::string> cases[] = {
      {"blocksim: /abs/m.toml:3: warning: x\n\nblocksim: /abs/m.toml:4: bad\tone\nlater\n", "m.toml:4: bad one"},
      {"no line feed", "no line feed"},
      {std::string(70000, 'w') + "\nlost\n", std::string(500, 'w') + "..."},
      {": warning: \n" + std::string(65536, '\n') + "lost\n", ""},
  };
  for (const auto& c : cases) {
    std::stringbuf sink;
    blocksim::FirstMessage first(&sink, model, "m.toml");
    std::ostream err(&first);
    err << c.first << std::flush;
    EXPECT_EQ(first.message(), c.second) << c.first.substr(0, 60);
    EXPECT_EQ(sink.str(), c.first);
  }
}

}  // namespace
