// Out of memory anywhere: with the allocation-failure switch, each single
// allocation of a run (and of a step script) is made to fail in turn, from
// the first to the last. Every such run must end — with its status and a
// message, or unharmed where the failure was absorbed — and give back what it
// took (LeakSanitizer checks the process at its end in the x86_64 build).
#include <dirent.h>
#include <sys/wait.h>

#include <sstream>

#include "run_support.h"
#include "step.h"
#include "sweep.h"

using namespace runtest;

namespace {

class OutOfMemory : public RunTest {
 protected:
  // Runs f with allocation n (counted from where f arms the switch) failing,
  // for n = 1, 2, ... until a run no longer reaches the failing allocation;
  // f returns the status and fills the error text.
  template <typename F>
  void sweep(F f) {
    int reached = 0;
    for (unsigned long long n = 1;; ++n) {
      std::string err;
      bool failed = false;
      const int status = f(n, failed, err);
      if (!failed) {
        EXPECT_EQ(status, 0) << err;
        break;
      }
      ++reached;
      EXPECT_EQ(axPendingCallocs(), 0u) << "allocation " << n;
      if (status != 0) {
        EXPECT_NE(err, "") << "allocation " << n << " failed without a message";
      }
      EXPECT_TRUE(status == 0 || status == 1 || status == 2 || status == 5 || status == 6)
          << "allocation " << n << ": status " << status << "\n" << err;
    }
    EXPECT_GT(reached, 100) << "the sweep reached few allocations";
  }
};

TEST_F(OutOfMemory, EveryAllocationOfARunCanFail) {
  const std::string model = write("m.toml",
                                  "stop_time = 0.3\nstep = 0.1\n"
                                  "[[block]]\nname = 'c'\nsource = 'constant'\nvalue = [2, 3]\n"
                                  "[[block]]\nname = 'clock'\nsource = 'pulse'\nperiod = 0.2\n"
                                  "[[block]]\nname = 'w'\nplugin = 'windowsum'\nparams = [2, 0.3, 0.1, 'trapezoidal']\n"
                                  "inputs = ['c']\n"
                                  "[[block]]\nname = 'd'\nplugin = 'sinkdump'\nparams = ['" + path("rec.txt") +
                                      "', 'float', [0], 0.5]\ninputs = ['w', 'clock']\n");
  blocksim::RunOptions options;
  options.pluginDir = path("plugins");
  options.outputPath = path("out.csv");
  options.writeAnywhere = true;
  options.overwrite = {path("rec.txt")};  // every run writes it afresh
  sweep([&](unsigned long long n, bool& failed, std::string& err) {
    std::ostringstream out, e;
    axFailAllocationAt(n);
    const int status = blocksim::runModel(model, options, out, e);
    failed = axAllocationCount() >= n;
    axFailAllocationAt(0);
    err = e.str();
    return status;
  });
}

TEST_F(OutOfMemory, EveryAllocationOfAStepScriptCanFail) {
  const std::string script =
      "load packframe\nparam 4\nparam 2\nparam 0\nsizes\nstart\nu 11\noutputs\nprint y\n"
      "setparam 2 3\nstart\nu 11\noutputs\nprint y\nload polymix\nparam 2\nparam [1, 0, 1, 1]\nparam 0\n"
      "param [0, 0, 0]\nsizes\nstart\nt 1\nu 1 1\noutputs\nprint y\nterminate\n";
  const std::string plugins = path("plugins");
  sweep([&](unsigned long long n, bool& failed, std::string& err) {
    std::istringstream in(script);
    std::ostringstream out, e;
    axFailAllocationAt(n);
    const int status = blocksim::runStepScript(in, out, e, plugins);
    failed = axAllocationCount() >= n;
    axFailAllocationAt(0);
    err = e.str() + out.str();
    return status;
  });
}

// A sweep (and one point of it kept as a row): each allocation of the sweep
// process fails in turn while its points run as processes of their own.
// Every end leaves no point's process unwaited and no scratch folder, and
// writes no wrong row.
TEST_F(OutOfMemory, EveryAllocationOfASweepCanFail) {
  write("m.toml", "stop_time = 0.3\nstep = 0.1\n[[block]]\nname = 'r'\nsource = 'ramp'\n"
                  "[[block]]\nname = 'p'\nplugin = 'runprobe'\nparams = [[-1, -1, 1, 0], 0, [0], '']\ninputs = ['r']\n");
  const std::string study = write("s.toml", "model = 'm.toml'\n[statistics]\nsignals = ['p[0]']\ncollect = ['max']\n");
  const std::string row = "0,0.3,0,\n";
  for (bool point : {false, true}) {
    sweep([&](unsigned long long n, bool& failed, std::string& err) {
      blocksim::SweepOptions o;
      o.study = study;
      o.results = path("r");
      o.pluginDir = path("plugins");
      o.hasPoint = point;
      std::filesystem::remove_all(o.results);
      std::ostringstream out, e;
      axFailAllocationAt(n);
      const int status = blocksim::runSweep(o, out, e);
      failed = axAllocationCount() >= n;
      axFailAllocationAt(0);
      err = e.str();
      EXPECT_TRUE(status == 0 || status == blocksim::ExitOutOfMemory) << "allocation " << n << ": " << status << " " << err;
      EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) << "allocation " << n << ": a point unwaited";
      std::error_code ec;
      EXPECT_TRUE(std::filesystem::is_empty(o.results + "/work", ec) || !std::filesystem::exists(o.results + "/work"))
          << "allocation " << n << ": a scratch folder left";
      // The kept row holds the cells after the point's number.
      std::string file = o.results + "/table.csv";
      if (point)
        for (const auto& kept : std::filesystem::directory_iterator(o.results + "/rows", ec)) file = kept.path();
      std::ifstream in(file);
      std::string line;
      while (std::getline(in, line)) {
        if (line[0] != '#' && line[0] != 'p') {
          EXPECT_EQ((point ? "0," : "") + line + "\n", row) << "allocation " << n;
        }
      }
      return status;
    });
  }
}

}  // namespace
