/*
 * Reads a study file into Study and collects every mistake as "FILE:LINE: WHAT" instead of
 * stopping at the first one. read() first gathers the top-level keys, then reads the model,
 * because target() checks each target against the parsed model_. It then reads the axes, seeds,
 * statistics, plot and stop in that order and checks the column names last. targets_ is shared by
 * [[vary]] and [seeds], so a model value can be varied by only one of them. dataFiles() and
 * plugins() read the model already parsed into model_.
 */
#include "study_reader.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "model.h"
#include "overrides.h"
#include "text.h"
#include "textfile.h"
#include "values.h"

namespace blocksim {

namespace {

// A target is a name and nothing more: NAME.params[K], NAME.KEY or VAR (a
// variable of the model), NAME, KEY and VAR of letters, digits, '_' and '-',
// K digits. The study writes
// "TARGET=VALUE" for every run, so anything after the name would become part
// of the value.
bool targetShape(const std::string& t) {
  // A part is a name only if it is non-empty and every character passes nameChar.
  auto nameChars = [](const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), nameChar); };
  const size_t dot = t.find('.');
  if (dot == std::string::npos) return nameChars(t);
  if (!nameChars(t.substr(0, dot))) return false;
  const std::string what = t.substr(dot + 1);
  // If the text after the first dot does not start with "params[", it must be a plain KEY.
  // Otherwise it must hold at least one digit before the final ']'. For "gen.params[3]", what is
  // "params[3]": its size 9 is over 8, it ends in ']', and the first non-digit from index 7 is at
  // 8, its last index. "gen.params[]" fails at the size test.
  if (what.compare(0, 7, "params[") != 0) return nameChars(what);
  return what.size() > 8 && what.back() == ']' &&
         what.find_first_not_of("0123456789", 7) == what.size() - 1;
}

}  // namespace

// Success means readTomlFile returned no error text.
bool readStudyText(const std::string& path, std::string& text) { return readTomlFile(path, text).empty(); }

// Whole numbers print exactly as written; only floating values go through formatNumber.
std::string Number::text() const { return integer ? std::to_string(i) : formatNumber(d); }

// A whole number keeps its exact int64 in i and a double copy in d. A floating value leaves i
// untouched, so i means something only when integer is true.
bool numberOf(const toml::node& n, Number& out) {
  if (auto i = n.as_integer()) {
    out.integer = true;
    out.i = i->get();
    out.d = static_cast<double>(out.i);
    return true;
  }
  if (auto f = n.as_floating_point()) {
    out.integer = false;
    out.d = f->get();
    return true;
  }
  return false;
}

void StudyReader::read(const toml::table& doc) {
  const toml::node* model = nullptr;
  const toml::node* vary = nullptr;
  const toml::node* seeds = nullptr;
  const toml::node* stats = nullptr;
  const toml::node* plot = nullptr;
  const toml::node* floor = nullptr;
  entries(doc, {"model", "stop_time", "time_limit", "vary", "seeds", "statistics", "plot", "stop"}, "",
          [&](const std::string& k, const toml::node& value) {
            if (k == "model") {
              model = &value;
            } else if (k == "stop_time") {
              // hasStop is true only when stop_time is a number from 0 to 1e300. Otherwise the
              // mistake is recorded and the model's own stop time is used.
              s_.hasStop = number(value, "stop_time", s_.stop) && atLeast(value, "stop_time", s_.stop, 0.0, 1e300);
            } else if (k == "time_limit") {
              s_.hasTimeLimit =
                  number(value, "time_limit", s_.timeLimit) && atLeast(value, "time_limit", s_.timeLimit, 1e-3, 1e6);
            } else {
              (k == "vary" ? vary : k == "seeds" ? seeds : k == "plot" ? plot : k == "stop" ? floor : stats) = &value;
            }
          });
  if (model == nullptr) {
    mistake(1, "the study names no model (model = \"FILE.toml\")");
    return;
  }
  // Without a parsed model no target can be checked, so nothing after this runs when the model
  // fails.
  if (!readModel(*model)) return;
  if (vary != nullptr) {
    const toml::array* a = vary->as_array();
    // A single [vary] table or a plain array is refused here; only an array of tables reaches
    // readAxis.
    if (a == nullptr || !a->is_array_of_tables())
      mistake(lineOf(*vary), "the values to vary are written as [[vary]] tables");
    else
      for (const toml::node& v : *a) readAxis(*v.as_table());
  }
  if (seeds != nullptr) readSeeds(*seeds);
  if (stats == nullptr)
    mistake(1, "the study collects no statistics ([statistics] signals = [\"NAME[i]\"])");
  else
    readStats(*stats);
  if (plot != nullptr) readPlot(*plot);
  if (floor != nullptr) readFloor(*floor);
  // Runs after the axes so that every axis name, given or taken from its target, is known.
  checkColumns();
}

// The node as a table, or null with the mistake given.
const toml::table* StudyReader::tableOf(const toml::node& n, const char* mistakeText) {
  const toml::table* t = n.as_table();
  if (t == nullptr) mistake(lineOf(n), mistakeText);
  return t;
}

bool StudyReader::number(const toml::node& n, const std::string& what, double& out) {
  Number num;
  if (!numberOf(n, num)) {
    mistake(lineOf(n), what + " must be a number");
    return false;
  }
  out = num.d;
  return true;
}

// Both bounds are inclusive; a NaN fails both comparisons and is refused.
bool StudyReader::atLeast(const toml::node& n, const std::string& what, double v, double lo, double hi) {
  if (v >= lo && v <= hi) return true;
  mistake(lineOf(n), what + " must be from " + formatNumber(lo) + " to " + formatNumber(hi));
  return false;
}

// A floating value is refused even when it is whole, such as 3.0.
bool StudyReader::integer(const toml::node& n, const std::string& what, int64_t lo, int64_t hi, int64_t& out) {
  auto i = n.as_integer();
  if (i == nullptr || i->get() < lo || i->get() > hi) {
    mistake(lineOf(n), what + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return false;
  }
  out = i->get();
  return true;
}

bool StudyReader::readModel(const toml::node& n) {
  const toml::value<std::string>* p = n.as_string();
  if (p == nullptr || p->get().empty()) {
    mistake(lineOf(n), "model must be the path of a model file");
    return false;
  }
  s_.modelPath = p->get();
  std::string file = s_.modelPath;
  // A relative model path is taken from the study's folder. For the study "runs/a.toml" and the
  // model "m.toml", the file is "runs/m.toml". A study path without a slash leaves it relative to
  // the working folder.
  if (file[0] != '/') {
    size_t slash = s_.path.rfind('/');
    if (slash != std::string::npos) file = s_.path.substr(0, slash + 1) + file;
  }
  char resolved[PATH_MAX];
  std::string text;
  if (realpath(file.c_str(), resolved) == nullptr || !readStudyText(resolved, text)) {
    mistake(lineOf(n), "cannot read the model " + file);
    return false;
  }
  s_.modelFile = resolved;
  modelText_ = text;
  std::string err;
  // A refused text gets only the path as its prefix; any other mistake also gets ":LINE".
  auto where = [&](int line, bool refused) {
    return s_.modelPath + (refused ? std::string() : ":" + std::to_string(line)) + ": ";
  };
  if (!readTomlText(text, s_.modelPath, model_, where, err)) {
    mistakes_.push_back(err);
    return false;
  }
  return true;
}

// A --set target of the model: "NAME.params[K]", "NAME.KEY" or "VAR". The node it
// names now (null for a source key not written) goes to node.
bool StudyReader::target(const toml::node& n, std::string& out, const toml::node** node) {
  const toml::value<std::string>* t = n.as_string();
  if (t == nullptr) {
    mistake(lineOf(n), "a target must be a string \"NAME.params[K]\", \"NAME.KEY\" or \"VAR\"");
    return false;
  }
  return target(t->get(), lineOf(n), out, node);
}

// The shape is checked before parsing, so text after a valid name never reaches parseTarget. The
// duplicate check runs only for targets that exist in the model.
bool StudyReader::target(const std::string& text, int line, std::string& out, const toml::node** node) {
  out = text;
  if (!targetShape(out)) {
    mistake(line, "'" + out + "' is no target (write NAME.params[K], NAME.KEY or VAR, K digits)");
    return false;
  }
  SetTarget parsed;
  std::string why;
  const toml::node* found = nullptr;
  if (!parseTarget(out, parsed, why) || !findTarget(model_, parsed, found, why)) {
    mistake(line, "'" + out + "': " + why);
    return false;
  }
  if (std::find(targets_.begin(), targets_.end(), out) != targets_.end()) {
    mistake(line, "'" + out + "' is set twice in the study");
    return false;
  }
  targets_.push_back(out);
  if (node != nullptr) *node = found;
  return true;
}

void StudyReader::readSeeds(const toml::node& n) {
  const toml::table* t = tableOf(n, "seeds must be a table ([seeds])");
  if (t == nullptr) return;
  Seeds& seeds = s_.seeds;
  const toml::node* set = nullptr;
  entries(*t, {"set", "first", "count"}, "in [seeds]", [&](const std::string& k, const toml::node& value) {
    if (k == "set") {
      set = &value;
    } else if (k == "first") {
      // Limiting first to ±2^53 keeps the seed base exact as a double.
      integer(value, "first", -(int64_t(1) << 53), int64_t(1) << 53, seeds.first);
    } else if (!integer(value, "count", 1, static_cast<int64_t>(kMaxPoints), seeds.count) ||
               !fits(static_cast<uint64_t>(seeds.count), "seeds", lineOf(value))) {
      // A refused count falls back to 1, so the 2^53 check below still works on a valid number.
      // fits measures against points_, which the axes read earlier have already raised.
      seeds.count = 1;
    }
  });
  const toml::array* list = set == nullptr ? nullptr : set->as_array();
  if (list == nullptr || list->empty()) {
    mistake(lineOf(*t), "[seeds] needs set, a list of the seed parameters (\"NAME.params[K]\")");
    return;
  }
  size_t elements = 0;
  for (const toml::node& e : *list) {
    std::string name;
    const toml::node* now = nullptr;
    if (!target(e, name, &now)) continue;
    // The seed parameter keeps its shape: a number or a row of numbers.
    size_t width = 0;
    Number dummy;
    // A null node is a source key not written in the model. It is accepted as a plain number of
    // width 0.
    const toml::array* row = now == nullptr ? nullptr : now->as_array();
    bool ok = now == nullptr || numberOf(*now, dummy);
    if (row != nullptr) {
      ok = !row->empty();
      for (const toml::node& x : *row) ok = ok && numberOf(x, dummy);
      width = row->size();
    }
    if (!ok) {
      mistake(lineOf(e), "'" + name + "' must be a number or a row of numbers in the model to take seeds");
      continue;
    }
    seeds.targets.push_back(name);
    seeds.widths.push_back(width);
    // A plain number counts as one element. The largest seed is first + (count-1) +
    // (elements-1)*count, which is below first + count*elements. For first 1, count 10 and three
    // elements, the check below uses 1 + 30 = 31.
    elements += std::max<size_t>(width, 1);
  }
  // Every seed is exact as a double.
  if (static_cast<double>(seeds.first) + static_cast<double>(seeds.count) * static_cast<double>(elements) >
      9007199254740992.0)
    mistake(lineOf(*t), "the seeds reach beyond 2^53");
  // given is set even when some targets were refused; those refusals are already recorded as
  // mistakes.
  seeds.given = true;
}

void StudyReader::checkColumns() {
  // The fixed columns come first, so an axis named "seed" or "point" clashes with them, and so
  // does a second axis with the same name.
  std::vector<std::string> names = {"point", "seed", "status", "message"};
  for (const Axis& a : s_.axes) {
    if (std::find(names.begin(), names.end(), a.name) != names.end())
      mistake(1, "two columns of the table would be named '" + a.name + "'");
    names.push_back(a.name);
  }
}

std::vector<std::string> StudyReader::dataFiles() const {
  std::vector<std::string> files;
  const toml::array* blocks = model_["block"].as_array();
  if (blocks == nullptr) return files;
  // modelFile comes from realpath, so it holds a '/'; dir keeps that slash.
  const std::string dir = s_.modelFile.substr(0, s_.modelFile.rfind('/') + 1);
  for (const toml::node& b : *blocks) {
    const toml::table* t = b.as_table();
    if (t == nullptr || (*t)["source"].value<std::string>() != "file") continue;
    // Only blocks whose source is "file" and whose path is non-empty count. A relative path is
    // joined to the model's folder, so "in.dat" becomes that folder followed by "in.dat".
    if (auto p = (*t)["path"].value<std::string>(); p && !p->empty()) files.push_back((*p)[0] == '/' ? *p : dir + *p);
  }
  return files;
}

std::vector<std::string> StudyReader::plugins() const {
  std::vector<std::string> names;
  if (const toml::array* blocks = model_["block"].as_array())
    for (const toml::node& b : *blocks)
      if (const toml::table* t = b.as_table())
        if (auto name = (*t)["plugin"].value<std::string>();
            name && !name->empty() && std::all_of(name->begin(), name->end(), nameChar))
          names.push_back(*name);  // a path is no plug-in name: its runs refuse it, and it is never loaded here
  // Sorting and then unique leaves each plug-in name only once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace blocksim
