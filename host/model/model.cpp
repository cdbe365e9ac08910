/*
 * Reads a model file into a Model. readModel either reuses a tree that parseModelFile parsed
 * before, or reads the text and has parseText check the memory its parse will take before parsing
 * it. readParsed then writes the --set values into the tree, expands the expressions and hands the
 * tree to a ModelReader. read walks the top-level keys, then resolves every reference to a block
 * index and warns of pulses that never switch. Mistakes collect in the reader, capped at
 * kMaxMistakes, and finish sorts them by line; the reading's bytes stay charged to the budget
 * until read ends.
 */
#include "model.h"

#include <math.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "graph.h"
#include "interrupt.h"
#include "overrides.h"
#include "parsedmodel.h"
#include "reader.h"
#include "sources.h"
#include "stoprule.h"
#include "text.h"
#include "textfile.h"
#include "vars.h"

namespace blocksim {

int Model::find(const std::string& name) const {
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string Model::where(int line) const {
  const size_t set = static_cast<size_t>(line - textLines - 1);
  if (line > textLines && set < sets.size()) return "--set " + sets[set] + ": ";
  return path + ":" + std::to_string(line) + ": ";
}

bool validName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!nameChar(c)) return false;
  return true;
}

namespace {

// Reads a decimal index of at most nine digits.
bool parseIndex(const std::string& s, int64_t& v) {
  // At most nine digits keeps v below 1e9, so v * 10 cannot overflow; leading zeros are accepted
  // ("007" is 7).
  if (s.empty() || s.size() > 9) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// What a value is, for a message about a value of the wrong kind.
std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer:
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    default: return "a date or time";
  }
}

}  // namespace

ModelReader::ModelReader(Model& model, const ReadOptions& options, uint64_t readingBytes)
    : m_(model),
      pluginDir_(options.pluginDir),
      writes_{options.writeAnywhere, options.overwrite},
      budget_(options.memoryLimit),
      readingBytes_(readingBytes) {
  // This is given back at the end of read, when the parse tree is no longer needed.
  budget_.take(readingBytes_);
}

// The kMaxMistakes mistakes of the first lines are listed, the rest only
// counted: a model of millions of wrong lines must not take more memory to
// report than to read. (Keys are met in the parser's order, not the file's:
// a later mistake of an earlier line takes the place of the last one kept.)
const size_t kMaxMistakes = 100;
// Once the list is full, the kept mistake with the highest line (the later one among equal lines)
// gives way to a new one of an earlier line. Either way unlisted_ grows by one, so it still counts
// every mistake beyond the kept ones.
void ModelReader::keepMistake(int line, std::string text) {
  if (mistakes_.size() < kMaxMistakes) {
    mistakes_.push_back({line, std::move(text)});
    return;
  }
  ++unlisted_;
  size_t last = 0;
  for (size_t i = 1; i < mistakes_.size(); ++i)
    if (mistakes_[i].first >= mistakes_[last].first) last = i;
  if (line < mistakes_[last].first) mistakes_[last] = {line, std::move(text)};
}

void ModelReader::read(const toml::table& doc) {
  // Keys come in the parser's order, not the file's, which is why keepMistake and finish order the
  // mistakes by line.
  for (auto&& [key, value] : doc) {
    std::string k(key.str());
    int line = static_cast<int>(key.source().begin.line);
    if (k == "stop_time") {
      // number records its own mistake when the value is no number, and then hasStopTime stays
      // false.
      m_.hasStopTime = number(value, "stop_time", m_.stopTime);
      if (m_.hasStopTime && !(m_.stopTime >= 0.0 && isfinite(m_.stopTime))) {
        mistake(line, "stop_time must be a finite number of at least 0");
        m_.hasStopTime = false;
      }
    } else if (k == "step") {
      stepGiven_ = number(value, "step", m_.step);
      if (stepGiven_ && !(m_.step > 0.0 && isfinite(m_.step))) {
        mistake(line, "step must be a finite number greater than 0");
        stepGiven_ = false;
      }
    } else if (k == "solver") {
      std::optional<std::string> s = value.value<std::string>();
      if (s && *s == "euler")
        m_.solver = Solver::Euler;
      else if (s && *s == "rk4")
        m_.solver = Solver::Rk4;
      else
        mistake(line, "solver must be \"euler\" or \"rk4\", not " + (s ? "\"" + *s + "\"" : describe(value)));
    } else if (k == "block") {
      const toml::array* blocks = value.as_array();
      if (blocks == nullptr || !blocks->is_array_of_tables()) {
        mistake(line, "blocks are written as [[block]] tables");
        continue;
      }
      for (const toml::node& b : *blocks) {
        // A signal stops reading here; the caller stops the run.
        if (interruptSignal() != 0) return;
        // as_table cannot be null here, as is_array_of_tables was checked above.
        readBlock(*b.as_table());
      }
    } else if (k == "output") {
      const toml::table* out = value.as_table();
      if (out == nullptr) {
        mistake(line, "output must be a table ([output])");
        continue;
      }
      readOutput(*out);
    } else if (k == "vars") {
      // Read before, with the expressions using them (vars.h).
    } else if (k == "stop") {
      readStopTable(value, m_, [this](int at, const std::string& what) { mistake(at, what); });
    } else {
      mistake(line, "unknown key '" + k + "' (stop_time, step, solver, block, output, vars, stop)");
    }
  }
  if (!stepGiven_) {
    if (!doc.contains("step")) mistake(1, "the model has no step (the base step of the simulation)");
  } else if (m_.hasStopTime && m_.stopTime / m_.step > kMaxSteps) {
    mistake(lineOf(*doc.get("stop_time")), "stop_time / step is more than 1e12 steps");
  }
  // References are resolved only after every block is read, so an input may name a block defined
  // later in the file.
  resolveReferences();
  // The pulse check divides by the step, so it needs a valid one.
  if (stepGiven_) warnOfSteadyPulses();
  budget_.give(readingBytes_);  // the parse tree goes with the reading
  m_.memoryUsed = budget_.used();
}

bool ModelReader::finish(std::vector<std::string>& out) {
  // The sort is stable, so mistakes of one line keep the order in which they were found.
  std::stable_sort(mistakes_.begin(), mistakes_.end(),
                   [](const std::pair<int, std::string>& a, const std::pair<int, std::string>& b) {
                     return a.first < b.first;
                   });
  for (auto& m : mistakes_) out.push_back(m.second);
  if (unlisted_ > 0)
    out.push_back(m_.path + ": " + std::to_string(unlisted_) + " more mistake(s) not listed (the first " +
                  std::to_string(kMaxMistakes) + " are)");
  // Unlisted mistakes exist only when the list is full, so an empty list means no mistakes at all.
  return mistakes_.empty();
}

bool ModelReader::number(const toml::node& n, const std::string& what, double& out) {
  if (tomlNumber(n, out)) return true;
  mistake(lineOf(n), what + " must be a number");
  return false;
}

bool ModelReader::finiteNumber(const toml::node& n, const std::string& what, double& out) {
  if (!number(n, what, out)) return false;
  if (!isfinite(out)) {
    mistake(lineOf(n), what + " must be finite");
    return false;
  }
  return true;
}

bool ModelReader::string(const toml::node& n, const std::string& what, std::string& out) {
  if (auto s = n.as_string()) {
    out = s->get();
    return true;
  }
  mistake(lineOf(n), what + " must be a string");
  return false;
}

void ModelReader::refList(const toml::node& n, std::vector<SignalRef>& into) {
  std::string text;
  if (!string(n, "a reference", text)) return;
  SignalRef ref;
  std::string why;
  ref.line = lineOf(n);
  if (!parseSignalRef(text, ref, why)) {
    mistake(ref.line, why);
    return;
  }
  into.push_back(ref);
}

void ModelReader::readOutput(const toml::table& out) {
  for (auto&& [key, value] : out) {
    std::string k(key.str());
    if (k == "stride") {
      const toml::value<int64_t>* n = value.as_integer();
      // as_integer rejects a floating-point stride such as 2.0, as well as values below 1 or above
      // kMaxSteps.
      if (n == nullptr || n->get() < 1 || static_cast<double>(n->get()) > kMaxSteps)
        mistake(lineOf(value), "stride must be a whole number from 1 to 1e12");
      else
        m_.stride = n->get();
      continue;
    }
    if (k != "signals") {
      mistake(static_cast<int>(key.source().begin.line), "unknown key '" + k + "' in [output] (signals, stride)");
      continue;
    }
    // signalsGiven is set even when the value turns out not to be an array.
    m_.signalsGiven = true;
    m_.signalsLine = lineOf(value);
    const toml::array* a = value.as_array();
    if (a == nullptr) {
      mistake(m_.signalsLine, "signals must be an array of block names");
      continue;
    }
    for (const toml::node& n : *a) refList(n, m_.signals);
  }
}

int ModelReader::blockIndex(const std::string& name) const {
  const auto it = blockIndex_.find(name);
  return it == blockIndex_.end() ? -1 : it->second;
}

void ModelReader::checkRef(SignalRef& r) {
  // blockIndex_ maps names to indices; on a miss source stays -1 and only the mistake is recorded.
  r.source = blockIndex(r.block);
  if (r.source < 0) {
    mistake(r.line, "no block '" + r.block + "'" + (r.text == r.block ? std::string() : " (in '" + r.text + "')"));
    return;
  }
  const BlockSpec& src = m_.blocks[static_cast<size_t>(r.source)];
  // A source's width is known now; a plug-in's once it is sized.
  if (src.isSource && !r.whole && r.end > src.source.outputs)
    mistake(r.line, "'" + r.text + "' reaches beyond the " + std::to_string(src.source.outputs) +
                        " output(s) of '" + src.name + "'");
}

void ModelReader::resolveReferences() {
  for (BlockSpec& b : m_.blocks)
    for (std::vector<SignalRef>& entry : b.inputs)
      for (SignalRef& r : entry) checkRef(r);
  for (SignalRef& r : m_.signals) checkRef(r);
  for (StopCondition& c : m_.stopWhen) checkRef(c.ref);
}

// A pulse whose period is the step, or a whole fraction of it, is seen at
// the same point of its cycle at every step: after its delay it never
// switches, which is rarely what was meant.
void ModelReader::warnOfSteadyPulses() {
  for (const auto& [block, line] : pulses_) {
    const BlockSpec& b = m_.blocks[block];
    const SourceSpec& s = b.source;
    // k is how many periods fit in one step. For period 0.5 and step 1, k is 2 and the ratio is
    // exact, so the warning applies; for period 0.3 the ratio 3.33 is 0.33 away from 3, so the
    // pulse is skipped. A width of 0 or of the whole period never switches anyway.
    const double k = nearbyint(m_.step / s.period);
    if (k < 1.0 || fabs(m_.step / s.period - k) > kTimeTolerance * k || s.width <= 0.0 || s.width >= s.period)
      continue;
    double first = 0.0;  // the pulse at the first step from its delay on
    // This evaluates the pulse at the first step at or after its delay: for delay 0.25 and step
    // 0.5 that is 0.5, and the tolerance keeps a delay of exactly 0.5 at 0.5 rather than 1.0.
    evalSource(s, m_.step, std::max(0.0, ceil(s.delay / m_.step - kTimeTolerance)) * m_.step, &first);
    std::string what = m_.where(line) + "warning: " + blockLabel(b) + ": the period ";
    appendNumber(what, s.period);
    if (k == 1.0) {
      what += " equals the step";
    } else {
      what += " is the step ";
      appendNumber(what, m_.step);
      what += " divided by " + std::to_string(static_cast<int64_t>(k));
    }
    m_.warnings.push_back(what + ": every step sees the same part of the pulse, so it never " +
                          (first != 0.0 ? "falls" : "rises") +
                          (s.delay > 0.0 ? " after its delay" : "") + " (a period of two steps or more makes it switch)");
  }
}

bool ModelReader::charge(int line, const std::string& who, uint64_t bytes) {
  // Once the budget has refused, every later charge fails without a further mistake, so only the
  // first refusal is reported.
  if (budgetSpent_) return false;
  if (budget_.take(bytes)) return true;
  budgetSpent_ = true;
  mistake(line, who + " needs " + budget_.refusal(bytes));
  return false;
}

// "gain" is the whole output; "gain[3]" gives begin 3 and end 4; "gain[2:5]" gives begin 2 and end
// 5, with end exclusive. Whether the range fits the block's width is checked elsewhere.
bool parseSignalRef(const std::string& text, SignalRef& ref, std::string& why) {
  ref.text = text;
  size_t open = text.find('[');
  ref.block = text.substr(0, open);
  if (!validName(ref.block)) {
    why = "'" + text + "' is no reference (\"name\", \"name[i]\" or \"name[i:j]\")";
    return false;
  }
  if (open == std::string::npos) {
    ref.whole = true;
    return true;
  }
  // text is not empty here, since the name before it passed validName.
  if (text.back() != ']') {
    why = "'" + text + "' is no reference (\"name\", \"name[i]\" or \"name[i:j]\")";
    return false;
  }
  // This is what lies between the first '[' and the final ']'; "a[]" leaves it empty, which
  // parseIndex rejects.
  std::string inside = text.substr(open + 1, text.size() - open - 2);
  size_t colon = inside.find(':');
  ref.whole = false;
  if (colon == std::string::npos) {
    if (!parseIndex(inside, ref.begin)) {
      why = "'" + text + "': the index must be a whole number from 0";
      return false;
    }
    ref.end = ref.begin + 1;
    return true;
  }
  if (!parseIndex(inside.substr(0, colon), ref.begin) || !parseIndex(inside.substr(colon + 1), ref.end)) {
    why = "'" + text + "': a range is written [i:j] with whole numbers from 0";
    return false;
  }
  // An empty or reversed range such as [3:3] or [4:2] is refused.
  if (ref.end <= ref.begin) {
    why = "'" + text + "': the range [i:j] needs j greater than i";
    return false;
  }
  return true;
}

namespace {

// A model of this path, before it is read.
void startModel(const std::string& path, Model& model) {
  model = Model();
  model.path = path;
  size_t slash = path.rfind('/');
  // "m.toml" gives ".", "/m.toml" gives "/", and "a/b/m.toml" gives "a/b".
  model.dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Parses the model's text, its reading counted against the budget first.
bool parseText(const std::string& text, const Model& model, uint64_t memoryLimit, toml::table& doc,
               std::string& err) {
  const uint64_t readingBytes = tomlReadingBytes(text.size());
  auto admit = [&](std::string& why) {
    if (readingBytes <= memoryLimit) return true;
    why = model.where(1) + "reading the model (" + MemoryBudget::sizeText(text.size()) + " of text) needs " +
          MemoryBudget(memoryLimit).refusal(readingBytes);
    return false;
  };
  return readTomlText(text, model.path, doc, [&](int line, bool) { return model.where(line); }, err, admit);
}

// Reads the parsed text: the --set values written into its tree, then the
// expressions evaluated, then the model checked.
bool readParsed(toml::table& doc, int textLines, uint64_t textBytes, const ReadOptions& options, Model& model,
                std::vector<std::string>& mistakes) {
  const uint64_t readingBytes = tomlReadingBytes(textBytes);
  model.textLines = textLines;
  model.sets = options.sets;
  // The --set values are numbered from the line after the text on, which is how Model::where tells
  // them apart from the file's lines.
  if (!applySets(doc, options.sets, model.textLines + 1, mistakes)) return false;
  // The expressions' arrays are held with the parse tree while it is read.
  MemoryBudget budget(options.memoryLimit);
  budget.take(readingBytes);
  uint64_t expressionBytes = 0;
  if (!expandExpressions(doc, [&](int line) { return model.where(line); }, budget, expressionBytes, mistakes))
    return false;
  ModelReader reader(model, options, readingBytes + expressionBytes);
  reader.read(doc);
  return reader.finish(mistakes);
}

// This counts newlines plus one, so "a\nb\n" counts as 3 lines.
int lineCount(const std::string& text) { return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

bool readModelText(const std::string& text, const std::string& path, const ReadOptions& options, Model& model,
                   std::vector<std::string>& mistakes) {
  startModel(path, model);
  toml::table doc;
  std::string err;
  if (!parseText(text, model, options.memoryLimit, doc, err)) {
    mistakes.push_back(err);
    return false;
  }
  return readParsed(doc, lineCount(text), text.size(), options, model, mistakes);
}

bool readModel(const std::string& path, const ReadOptions& options, Model& model,
               std::vector<std::string>& mistakes) {
  // A parse made earlier is used only if it succeeded; otherwise the file is read and parsed
  // again, which reports its mistakes.
  if (options.parsed != nullptr && options.parsed->ok) {
    startModel(path, model);
    ParsedModel& p = *options.parsed;
    return readParsed(p.doc, p.textLines, p.textBytes, options, model, mistakes);
  }
  std::string text;
  std::string why = readTomlFile(path, text);
  if (!why.empty()) {
    mistakes.push_back(path + ": cannot read the model file: " + why);
    return false;
  }
  return readModelText(text, path, options, model, mistakes);
}

bool parseModelFile(const std::string& path, uint64_t memoryLimit, ParsedModel& parsed) {
  parsed.ok = false;
  std::string text, err;
  Model model;
  startModel(path, model);
  // The reasons for a failure are dropped here: ok stays false, and readModel reads the file again
  // to report them.
  if (!readTomlFile(path, text).empty() || !parseText(text, model, memoryLimit, parsed.doc, err)) return false;
  parsed.textLines = lineCount(text);
  parsed.textBytes = text.size();
  parsed.ok = true;
  return true;
}

}  // namespace blocksim
