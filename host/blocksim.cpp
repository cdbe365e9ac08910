// blocksim: the stand-in host. `run` simulates a model file, `info` and
// `draw` show one without running it, `sweep` runs a study, `step` drives one
// plug-in call by call from a script; `sizes` makes a command-line sizes
// call; `help` prints the pages of the blocks and host sources.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "help.h"
#include "inspect.h"
#include "interrupt.h"
#include "values_toml.h"
#include "runner.h"
#include "status.h"
#include "step.h"
#include "sweep.h"
#include "sweepfiles.h"

namespace {

// Builds every subcommand on shared variables and parses the command line. require_subcommand(1)
// makes exactly one subcommand parse; the parsed one is then dispatched and its exit status
// returned.
int run(int argc, char** argv) {
  CLI::App app{"blocksim: a stand-in simulation host for the block plug-ins"};
  app.require_subcommand(1);
  std::string pluginDir = blocksim::pluginsBeside(blocksim::selfPath());
  const std::string pluginDirHelp = "folder of the NAME.plgglx files (default: the plugins folder beside the bin "
                                    "folder of this program, here " + pluginDir + ")";
  // Options count in MiB and are shifted back to bytes on use: --memory-limit 512 gives 512 << 20
  // = 536870912 bytes.
  uint64_t memoryMiB = blocksim::kDefaultMemoryLimit >> 20;
  const std::string memoryHelp = "memory budget in MiB for what the model or script asks the host to hold "
                                 "(parameters, source data, block vectors); default " + std::to_string(memoryMiB);

  CLI::App* step = app.add_subcommand("step", "drive one plug-in call by call from a script ('-' reads stdin)");
  std::string script;
  step->add_option("--plugin-dir", pluginDir, pluginDirHelp);
  // The upper bound of 2^30 MiB is 2^50 bytes after the shift, so `memoryMiB << 20` cannot
  // overflow 64 bits.
  step->add_option("--memory-limit", memoryMiB, memoryHelp)->check(CLI::Range(uint64_t(1), uint64_t(1) << 30));
  step->add_option("SCRIPT", script, "the step script")->required();
  step->footer("Exit status: 0 the script ran to its end; 1 a block reported an error; 2 a mistake in the\n"
               "script (or an option); 3 a block wrote outside a host vector; 5 standard output could not\n"
               "be written; 6 out of memory.");

  CLI::App* sizes = app.add_subcommand("sizes", "command-line sizes call: NAME and its parameters as TOML values");
  std::string name;
  std::vector<std::string> params;
  sizes->add_option("--plugin-dir", pluginDir, pluginDirHelp);
  sizes->add_option("NAME", name, "the plug-in")->required();
  // The parameters are taken verbatim (no list splitting of "[a,b]").
  sizes->allow_extras();
  sizes->footer("PARAM...: block parameters as TOML values, e.g. '[[0,2],[1,1]]' or \"'sin'\"\n"
                "Exit status: 0 the sizes line; 1 the block's error line; 2 a mistake (a value, an option);\n"
                "5 standard output could not be written.");

  // The commands that read and prepare a model share its options (one
  // subcommand is parsed, so they share the variables too).
  std::string model;
  blocksim::RunOptions options;
  double stop = 0.0;
  // Each model command binds its options to the same captured variables. Only one subcommand is
  // parsed, so they never clash.
  auto modelOptions = [&](CLI::App* command) {
    command->add_option("MODEL", model, "the model (TOML)")->required();
    command->add_option("--stop", stop, "stop time (instead of the model's stop_time)");
    command->add_option("--plugin-dir", pluginDir, pluginDirHelp);
    command->add_flag("--allow-outside-writes", options.writeAnywhere,
                      "let blocks write files outside the folder the run is started in (refused by default: a "
                      "model from someone else must not write into your other files)");
    command
        ->add_option("--overwrite", options.overwrite,
                     "an existing file blocks may replace (repeatable); otherwise they write only files the run "
                     "creates")
        ->type_name("FILE")
        ->allow_extra_args(false);
    command->add_option("--memory-limit", memoryMiB, memoryHelp)->check(CLI::Range(uint64_t(1), uint64_t(1) << 30));
    command->add_option("--set", options.sets, "NAME.params[K]=VALUE, NAME.KEY=VALUE or VAR=VALUE: replace one value (or variable) of the model")
        ->allow_extra_args(false);
  };
  // Must run after parsing: it copies the parsed values into options and reads the command's own
  // count of --stop.
  auto setModelOptions = [&](CLI::App* command) {
    options.pluginDir = pluginDir;
    // stop defaults to 0.0, so the count is what tells an explicit `--stop 0` from no --stop at
    // all.
    options.hasStop = command->count("--stop") > 0;
    options.stop = stop;
    // Same MiB-to-byte shift as above, e.g. 64 becomes 67108864.
    options.memoryLimit = memoryMiB << 20;
    // A closed output pipe is a failed write (a run then stops and its
    // blocks are terminated), not the end of the process.
    signal(SIGPIPE, SIG_IGN);
    blocksim::catchInterrupts();
  };

  CLI::App* run = app.add_subcommand("run", "simulate a model file, writing the logged signals as CSV");
  modelOptions(run);
  run->add_option("--output,-o", options.outputPath,
                  "CSV file (default: standard output); a name ending in .npy writes a NumPy .npy file instead, "
                  "its column names in NAME.npy.columns.txt");
  run->add_option("--stride", options.stride, "log every Nth step (steps 0, N, 2N, ... and the last) instead of the "
                                              "model's [output] stride")
      ->check(CLI::Range(int64_t(1), int64_t(1000000000000)));
  run->add_option("--plot", options.plotPath, "draw the logged signals into this PNG (gnuplot)");
  run->add_flag("--verbose,-v", options.verbose, "list each block's plug-in file and version before the run");
  run->footer(
      "A model names its plug-ins; they are loaded from the plug-in folder only. Blocks write only\n"
      "new files (see --overwrite) inside the current folder (see --allow-outside-writes), in\n"
      "folders that exist, never through a link and never under a name with a part that starts\n"
      "with a dot. --output and --plot are written under a temporary name and renamed into place\n"
      "when the run ends.\n"
      "SIGINT, SIGTERM or SIGHUP (unless ignored, as under nohup) stops the run after the current\n"
      "step: every block is terminated and the log keeps the rows so far; a second signal ends\n"
      "blocksim at once.\n"
      "The host compares the guard zones around the blocks' vectors after every " +
      std::to_string(blocksim::Simulation::kGuardCheckSteps) + "th step and after the\n"
      "last one: a write outside a vector stops the run up to " +
      std::to_string(blocksim::Simulation::kGuardCheckSteps - 1) + " steps after the step it happened in.\n"
      "Exit status: 0 the run completed; 1 a block reported an error; 2 a mistake in the model\n"
      "(or an option); 3 a block wrote outside a host vector; 4 the plot could not be drawn;\n"
      "5 the log could not be written; 6 out of memory; 130 / 143 / 129 stopped by SIGINT /\n"
      "SIGTERM / SIGHUP.");

  // Shared by the info and draw footers, since both prepare the model and then terminate every
  // block without a step.
  const std::string prepared =
      "The model is read and prepared as `blocksim run` does it (every block sized, ordered, its widths\n"
      "and sample times settled, started), then every block is terminated without a step.\n";
  CLI::App* info = app.add_subcommand("info", "list a model's blocks in run order: source, widths, sample times, states");
  modelOptions(info);
  info->footer(prepared +
               "Exit status: 0 the table; 1 a block reported an error; 2 a mistake in the model (or an option);\n"
               "3 a block wrote outside a host vector; 5 standard output could not be written; 6 out of memory;\n"
               "130 / 143 / 129 stopped by SIGINT / SIGTERM / SIGHUP.");

  CLI::App* draw = app.add_subcommand("draw", "draw a model's diagram as SVG (Graphviz dot)");
  modelOptions(draw);
  std::string svgPath;
  draw->add_option("--output,-o", svgPath, "the SVG file")->required();
  draw->footer(prepared +
               "Edges carry the widths, blocks are coloured by sample time. FILE is written under a temporary\n"
               "name beside it and renamed into place when dot succeeds.\n"
               "Exit status: 0 the picture was drawn; 1 a block reported an error; 2 a mistake in the model (or\n"
               "an option, or FILE is the model); 3 a block wrote outside a host vector; 4 dot could not be run\n"
               "or failed; 6 out of memory; 130 / 143 / 129 stopped by SIGINT / SIGTERM / SIGHUP.");

  CLI::App* help =
      app.add_subcommand("help", "print the page of a block or host source; without NAME, list them");
  std::string helpName;
  help->add_option("NAME", helpName, "the block or host source");

  CLI::App* sweep = app.add_subcommand("sweep", "run every point of a study, each as a run of its own");
  blocksim::SweepOptions study;
  sweep->add_option("STUDY", study.study, "the study (TOML)")->required();
  sweep->add_option("-j", study.jobs, "points run at a time (default: the cores)");
  sweep->add_option("--results", study.results, "results folder (default: STUDY-results here)");
  sweep->add_option("--plot", study.plot, "draw each statistic against the first varied value into this PNG");
  // Option pointers are kept so that count() can later tell a value given on the command line from
  // the default. This matters for --point 0 or --chunk 0.
  CLI::Option* limitOption = sweep->add_option("--time-limit", study.timeLimit, "seconds a point may run (default 600)");
  sweep->add_flag("--count", study.count, "print the number of points");
  CLI::Option* pointOption = sweep->add_option("--point", study.point, "run point K alone, keeping its row");
  CLI::Option* chunkOption =
      sweep->add_option("--chunk", study.chunk, "run the points C*S to C*S+S-1 (S the --chunk-size), keeping their rows");
  sweep->add_option("--chunk-size", study.chunkSize, "points of a --chunk, or of an array task of --slurm");
  sweep->add_flag("--gather", study.gather, "write the table from the kept rows");
  sweep->add_flag("--fresh", study.fresh, "drop the rows kept by an earlier sweep and run every point");
  sweep->add_flag("--slurm", study.slurm, "print the sbatch script running the points as a Slurm job array");
  sweep->add_flag("--submit", study.submit, "with --slurm: submit that script with sbatch");
  sweep->add_option("--max-array-size", study.maxArraySize,
                    "with --slurm: the cluster's MaxArraySize (default 1001); more points share a task");
  sweep->add_option("--throttle", study.throttle, "with --slurm: at most this many array tasks at a time");
  sweep->add_option("--plugin-dir", study.pluginDir, "folder of the NAME.plgglx files");
  sweep->footer("SIGINT, SIGTERM or SIGHUP stops the sweep: no point is started, the running ones are\n"
                "ended, and the table holds the rows done, the others marked 'not run'; a second\n"
                "signal ends the sweep at once (its points killed first). Each point's row is kept in\n"
                "RESULTS/rows as it finishes: run again, a sweep runs only the points without one.\n"
                "Exit status: 0 every point completed; 1 a point failed or (--gather) is missing;\n"
                "2 a mistake in the study; 4 the plot failed; 5 the results could not be written;\n"
                "6 out of memory; 130 / 143 / 129 stopped by SIGINT / SIGTERM / SIGHUP.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 prints the help (status 0) or its message; every mistake on the
    // command line is status 2, as a mistake in a model is.
    const int rc = app.exit(e);
    // app.exit prints the help page or the error message and returns its code. A zero (help) still
    // goes through finishOutput; every other parse failure is reported as ExitMistake (2).
    return rc == blocksim::ExitOk ? blocksim::finishOutput(std::cout, std::cerr, rc) : blocksim::ExitMistake;
  }

  // `help` is tested first. It neither ignores SIGPIPE nor catches interrupts.
  if (help->parsed()) return blocksim::printHelp(helpName, std::cout, std::cerr);

  if (sweep->parsed()) {
    study.hasTimeLimit = limitOption->count() > 0;
    study.hasPoint = pointOption->count() > 0;
    study.hasChunk = chunkOption->count() > 0;
    // Progress is shown only when standard error is a terminal.
    study.progress = isatty(2) != 0;
    signal(SIGPIPE, SIG_IGN);
    // A stop signal ignored when the sweep starts (SIGHUP under nohup,
    // SIGINT for a background job of a script) stays ignored.
    std::vector<int> ignored;
    // The dispositions are read before catchInterrupts and SIG_IGN is restored after it. Reversing
    // the order would let a sweep started under nohup be stopped by SIGHUP.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction sa;
      if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) ignored.push_back(sig);
    }
    blocksim::catchInterrupts();
    for (int sig : ignored) signal(sig, SIG_IGN);
    return blocksim::runSweep(study, std::cout, std::cerr);
  }

  if (run->parsed()) {
    setModelOptions(run);
    options.progress = isatty(2) != 0;
    // runModel's status is returned as is, whereas info's status is passed through finishOutput
    // with both streams.
    return blocksim::runModel(model, options, std::cout, std::cerr);
  }

  if (info->parsed()) {
    setModelOptions(info);
    return blocksim::finishOutput(std::cout, std::cerr, blocksim::infoModel(model, options, std::cout, std::cerr));
  }

  if (draw->parsed()) {
    setModelOptions(draw);
    return blocksim::drawModel(model, svgPath, options, std::cerr);
  }

  if (step->parsed()) {
    // "-" reads the script from standard input; the memory limit goes over in bytes.
    if (script == "-") return blocksim::runStepScript(std::cin, std::cout, std::cerr, pluginDir, memoryMiB << 20);
    std::ifstream in(script);
    if (!in) {
      std::cerr << "blocksim: cannot read " << script << "\n";
      return blocksim::ExitMistake;
    }
    return blocksim::runStepScript(in, std::cout, std::cerr, pluginDir, memoryMiB << 20);
  }
  // Only `sizes` can be left here, because exactly one subcommand is required. Its extras arrive
  // verbatim and in order, as the block parameters.
  params = sizes->remaining();
  return blocksim::runSizesCommand(name, params, std::cout, std::cerr, pluginDir);
}

// The TOML parser cannot unwind from a failed allocation: it ends in
// std::terminate, which is then reported as what it is.
[[noreturn]] void onTerminate() {
  // Only a termination during TOML parsing is reported as out of memory. It uses write and _exit,
  // so no stream or destructor runs in the terminating process.
  if (blocksim::tomlParserRunning()) {
    static const char msg[] = "blocksim: out of memory (while reading TOML text)\n";
    if (write(2, msg, sizeof msg - 1) < 0) _exit(blocksim::ExitOutOfMemory);
    _exit(blocksim::ExitOutOfMemory);
  }
  // Any other termination keeps the usual abort.
  abort();
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before anything parses, so a terminate raised inside the TOML parser reaches
  // onTerminate.
  std::set_terminate(onTerminate);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "blocksim: out of memory\n";
    return blocksim::ExitOutOfMemory;
  }
}
