// Fuzz target for study files (`blocksim sweep`): the input is a study, read
// by readStudy in a scratch folder that holds a fixed model (model.toml, with
// the blocks of the example studies, a ramp and a data-file source) and its
// data file. Nothing is run: the target checks what a sweep would hand to
// its runs.
//
// A study read without mistakes has 1 to kMaxPoints points, and every
// "--set TARGET=VALUE" of its first, middle and last point names a value of
// the model and sets a number or an array of numbers, nothing else: a
// target or value that carried TOML of its own would show here. A study
// refused has at least one mistake. Either way the target aborts otherwise.
//
// With KIVREL_FUZZ_TRACE set the points, the header and the sets (or the
// mistakes) go to standard output.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "overrides.h"
#include "plugins.h"
#include "scratch.h"
#include "study.h"
#include "values_toml.h"

namespace {

const char kModel[] =
    "stop_time = 10\nstep = 1\n\n"
    "[[block]]\nname = \"arrivals\"\nplugin = \"arrivalgen\"\nparams = [[1], [3], 1]\n\n"
    "[[block]]\nname = \"noise\"\nplugin = \"flatnoise\"\nparams = [[1], [1], [-1], 0.01]\n\n"
    "[[block]]\nname = \"quantizer\"\nplugin = \"bandmaptimed\"\nparams = [1, [0], [-0.5, 0.5], 0.01]\n"
    "inputs = [\"noise\"]\n\n"
    "[[block]]\nname = \"r\"\nsource = \"ramp\"\n\n"
    "[[block]]\nname = \"d\"\nsource = \"file\"\npath = \"data.csv\"\n";

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "fuzz: %s\n", what.c_str());
  abort();
}

// A value a study may set: a number, or an array of them (or of such arrays).
bool numbers(const toml::node& n) {
  if (n.is_number()) return true;
  const toml::array* a = n.as_array();
  if (a == nullptr) return false;
  for (const toml::node& e : *a)
    if (!numbers(e)) return false;
  return true;
}

void checkSets(const blocksim::Study& study, size_t k, const toml::table& model) {
  const std::vector<std::string> sets = study.sets(k);
  for (const std::string& s : sets) {
    blocksim::SetTarget target;
    std::string value, why;
    if (!blocksim::parseSet(s, target, value, why)) fail("point " + std::to_string(k) + ": --set " + s + ": " + why);
    // No comment hides a part of the value that the table shows.
    if (value.find('#') != std::string::npos) fail("point " + std::to_string(k) + ": --set " + s + " holds a comment");
    toml::table parsed;
    try {
      parsed = blocksim::parseToml("v = " + value);
    } catch (const toml::parse_error& e) {
      fail("point " + std::to_string(k) + ": --set " + s + ": " + std::string(e.description()));
    }
    if (parsed.size() != 1 || !numbers(*parsed.get("v"))) fail("point " + std::to_string(k) + ": --set " + s + " sets no number");
  }
  toml::table doc = model;
  std::vector<std::string> mistakes;
  if (!blocksim::applySets(doc, sets, 1000, mistakes)) fail("point " + std::to_string(k) + ": " + mistakes[0]);
  if (fuzz::tracing()) {
    printf("point %s\n", study.leadingCells(k).c_str());
    for (const std::string& s : sets) printf("  --set %s\n", s.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool entered = (fuzz::enterScratch(), true);
  (void)entered;
  if (size > 16384) return 0;
  static const toml::table model = blocksim::parseToml(kModel);
  // Written for every input: the folder is emptied after each.
  std::ofstream("model.toml", std::ios::binary) << kModel;
  std::ofstream("data.csv", std::ios::binary) << "0, 1\n1, 2\n";
  std::ofstream("study.toml", std::ios::binary) << std::string(reinterpret_cast<const char*>(data), size);

  blocksim::Study study;
  std::vector<std::string> mistakes;
  if (!blocksim::readStudy("study.toml", study, mistakes)) {
    if (mistakes.empty()) fail("a study was refused without a mistake");
    if (fuzz::tracing())
      for (const std::string& m : mistakes) printf("mistake %s\n", m.c_str());
  } else {
    const size_t points = study.points();
    if (points < 1 || points > blocksim::kMaxPoints) fail("a study of " + std::to_string(points) + " points");
    if (fuzz::tracing()) printf("%zu points\n%s\n", points, study.header().c_str());
    for (size_t k : {size_t{0}, points / 2, points - 1}) checkSets(study, k, model);
  }
  if (fuzz::tracing()) fflush(stdout);
  fuzz::removeScratchFiles();
  return 0;
}
