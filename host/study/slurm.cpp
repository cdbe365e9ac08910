#include "slurm.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sweepfiles.h"
#include "text.h"

extern char** environ;

namespace blocksim {

namespace {

// A shell word in single quotes.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The sbatch script of the array; empty when a text it holds has a line
// break or another control character (the paths stand in comments and on
// one command line of the script). The paths are checked as they are
// written: resolved, through any link.
std::string slurmScript(const Study& study, const PointRunner& sweeper, const SweepOptions& options, size_t size) {
  const std::string results = absolute(sweeper.results());
  const std::string program = options.blocksim.empty() ? selfPath() : absolute(options.blocksim);
  const std::string plugins = options.pluginDir.empty() ? std::string() : absolute(options.pluginDir);
  const std::string studyPath = absolute(study.path);
  for (const std::string* text : {&results, &program, &plugins, &studyPath})
    if (hasControlCharacter(*text)) return std::string();
  std::string command = shellQuoted(program) + " sweep " + shellQuoted(studyPath) + " --results " +
                        shellQuoted(results);
  if (!plugins.empty()) command += " --plugin-dir " + shellQuoted(plugins);
  command += " --time-limit " + formatNumber(sweeper.limit());
  std::string job;
  for (char c : study.name) job += isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
  const size_t tasks = (study.points() + size - 1) / size;
  std::ostringstream s;
  s << "#!/bin/sh\n"
    << "# " << job << ": " << study.points() << " points, "
    << (size == 1 ? std::string("one array task each") : std::to_string(size) + " in each array task") << ". When the\n"
    << "# array has ended, the table is written by\n"
    << "#   " << command << " --gather\n"
    << "#SBATCH --job-name=" << job << "\n"
    << "#SBATCH --array=0-" << tasks - 1;
  if (options.throttle > 0) s << "%" << options.throttle;
  s << "\n"
    << "#SBATCH --ntasks=1\n"
    << "#SBATCH --cpus-per-task=1\n"
    << "#SBATCH --time=" << static_cast<long long>(ceil(static_cast<double>(size) * sweeper.limit() / 60.0)) + 1
    << "\n";
  // sbatch reads the line up to a blank; '%' would be one of its patterns.
  if (results.find_first_of(" \t\"'%\\") == std::string::npos)
    s << "#SBATCH --output=" << results << "/slurm/%a.out\n";
  if (size == 1)
    s << "exec " << command << " --point \"$SLURM_ARRAY_TASK_ID\"\n";
  else
    s << "exec " << command << " -j 1 --chunk \"$SLURM_ARRAY_TASK_ID\" --chunk-size " << size << "\n";
  return s.str();
}

int spawnWait(const std::vector<std::string>& args, std::ostream& err) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    err << "blocksim: cannot run " << args[0] << ": " << strerror(rc) << "\n";
    return ExitCannotStart;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : ExitSignalBase + WTERMSIG(status);
}

}  // namespace

int slurmMode(const Study& study, const PointRunner& sweeper, const SweepOptions& options, std::ostream& out,
              std::ostream& err) {
  const long long maxTasks = options.maxArraySize, points = static_cast<long long>(study.points());
  if (maxTasks < 1 || maxTasks > 4000001 || options.throttle < 0 || options.chunkSize < 0) {
    err << "blocksim: --max-array-size must be from 1 to 4000001, --throttle and --chunk-size at least 1\n";
    return ExitMistake;
  }
  // The least number of points a task that lets the array fit, unless given.
  const long long size = options.chunkSize > 0 ? options.chunkSize : (points + maxTasks - 1) / maxTasks;
  if ((points + size - 1) / size > maxTasks) {
    err << "blocksim: --chunk-size " << size << " makes " << (points + size - 1) / size
        << " array tasks, more than --max-array-size " << maxTasks << " (the cluster's MaxArraySize)\n";
    return ExitMistake;
  }
  const std::string script = slurmScript(study, sweeper, options, static_cast<size_t>(size));
  if (script.empty()) {
    err << "blocksim: --slurm: a path holds a line break or another control character\n";
    return ExitMistake;
  }
  // The folder of the tasks' logs must exist before sbatch reads the script.
  if (!makeDir(sweeper.results() + "/slurm")) {
    err << "blocksim: cannot make the folder " << sweeper.results() << "/slurm\n";
    return ExitOutputFailed;
  }
  if (!options.submit) {
    out << script;
    return flushed(out, err);
  }
  const std::string file = sweeper.results() + "/sweep.sbatch";
  if (!writeFile(file, script)) {
    err << "blocksim: cannot write " << file << "\n";
    return ExitOutputFailed;
  }
  return spawnWait({"sbatch", file}, err);
}

}  // namespace blocksim
