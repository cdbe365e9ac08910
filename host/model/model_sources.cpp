// Host sources: the keys of each kind, their values, and the data file of a
// `file` source (opened and counted against the budget here, parsed by
// datafile.h).
#include <math.h>

#include <fstream>
#include <span>

#include "datafile.h"
#include "reader.h"
#include "textfile.h"

namespace blocksim {

namespace {

// What a number key of a source must be, beyond finite.
enum class Range { Finite, Positive, UpToPeriod };

// One key of a kind of source: the field it sets and that field's value when
// the key is not written. A field of null is a key read on its own (a
// constant's value, a file's path).
struct SourceKey {
  const char* key;
  double SourceSpec::*field = nullptr;
  double byDefault = 0.0;
  bool required = false;
  Range range = Range::Finite;
};

struct SourceKindKeys {
  const char* name;
  SourceKind kind;
  std::span<const SourceKey> keys;
};

const SourceKey kConstantKeys[] = {{"value", nullptr, 0.0, true}};
// A pulse's width is half its period when not written.
const SourceKey kPulseKeys[] = {{"amplitude", &SourceSpec::amplitude, 1.0},
                                {"period", &SourceSpec::period, 0.0, true, Range::Positive},
                                {"width", &SourceSpec::width, 0.0, false, Range::UpToPeriod},
                                {"delay", &SourceSpec::delay}};
const SourceKey kStepKeys[] = {
    {"time", &SourceSpec::time, 0.0, true}, {"before", &SourceSpec::before}, {"after", &SourceSpec::after, 1.0}};
const SourceKey kSineKeys[] = {{"amplitude", &SourceSpec::amplitude, 1.0},
                               {"frequency", &SourceSpec::frequency, 0.0, true},
                               {"phase", &SourceSpec::phase},
                               {"bias", &SourceSpec::bias}};
const SourceKey kRampKeys[] = {{"slope", &SourceSpec::slope, 1.0}, {"start", &SourceSpec::start}};
const SourceKey kFileKeys[] = {{"path", nullptr, 0.0, true}};

const SourceKindKeys kSourceKinds[] = {
    {"constant", SourceKind::Constant, kConstantKeys}, {"pulse", SourceKind::Pulse, kPulseKeys},
    {"step", SourceKind::Step, kStepKeys},             {"sine", SourceKind::Sine, kSineKeys},
    {"ramp", SourceKind::Ramp, kRampKeys},             {"file", SourceKind::File, kFileKeys},
};

const SourceKey* findKey(const SourceKindKeys& kind, const std::string& key) {
  for (const SourceKey& k : kind.keys)
    if (key == k.key) return &k;
  return nullptr;
}

std::string keyList(const SourceKindKeys& kind) {
  std::string list;
  for (const SourceKey& k : kind.keys) list += (list.empty() ? "" : " ") + std::string(k.key);
  return list;
}

std::string joinPath(const std::string& dir, const std::string& p) {
  if (p.empty() || p[0] == '/' || dir.empty()) return p;
  return dir + "/" + p;
}

}  // namespace

bool sourceKey(const std::string& key) {
  for (const SourceKindKeys& kind : kSourceKinds)
    if (findKey(kind, key) != nullptr) return true;
  return false;
}

void ModelReader::readSourceBlock(const toml::table& t, BlockSpec& b, const toml::node& source) {
  SourceSpec& s = b.source;
  std::string name;
  if (!string(source, "source", name)) return;
  const SourceKindKeys* kind = nullptr;
  for (const SourceKindKeys& k : kSourceKinds)
    if (name == k.name) kind = &k;
  if (kind == nullptr) {
    mistake(lineOf(source), "unknown source '" + name + "' (constant, pulse, step, sine, ramp, file)");
    return;
  }
  s.kind = kind->kind;
  for (const SourceKey& k : kind->keys)
    if (k.field != nullptr) s.*k.field = k.byDefault;
  // The keys whose number was read (by their place in the kind's list).
  std::vector<bool> read(kind->keys.size(), false);
  for (auto&& [key, value] : t) {
    std::string k(key.str());
    if (k == "name" || k == "source") continue;
    const SourceKey* sk = findKey(*kind, k);
    if (sk == nullptr) {
      mistake(static_cast<int>(key.source().begin.line),
              k == "inputs" ? "a host source takes no inputs"
                            : "unknown key '" + k + "' in a " + name + " source (" + keyList(*kind) + ")");
    } else if (k == "value") {
      readConstant(value, s);
    } else if (k == "path") {
      std::string p;
      if (string(value, "path", p)) readDataFile(joinPath(m_.dir, p), lineOf(value), s);
    } else {
      double v;
      if (!finiteNumber(value, k, v)) continue;
      s.*sk->field = v;
      read[static_cast<size_t>(sk - kind->keys.data())] = true;
    }
  }
  for (const SourceKey& k : kind->keys)
    if (k.required && !t.contains(k.key)) mistake(b.line, "a " + name + " source needs " + k.key);
  auto wasRead = [&](const char* key) {
    const SourceKey* k = findKey(*kind, key);
    return k != nullptr && read[static_cast<size_t>(k - kind->keys.data())];
  };
  // The ranges, of the numbers read (the width's against a period read).
  const bool periodRead = wasRead("period");
  bool inRange = true;
  for (size_t i = 0; i < kind->keys.size(); ++i) {
    const SourceKey& k = kind->keys[i];
    const double v = read[i] ? s.*k.field : 0.0;
    if (read[i] && k.range == Range::Positive && !(v > 0.0)) {
      mistake(lineOf(*t.get(k.key)), "the " + name + " " + k.key + " must be greater than 0");
    } else if (read[i] && k.range == Range::UpToPeriod && periodRead && !(v >= 0.0 && v <= s.period)) {
      mistake(lineOf(*t.get(k.key)), "the " + name + " " + k.key + " must be from 0 to the period");
      inRange = false;
    }
  }
  if (s.kind == SourceKind::Pulse && periodRead) {
    if (!wasRead("width")) s.width = s.period / 2.0;
    if (inRange && s.period > 0.0) pulses_.push_back({m_.blocks.size(), lineOf(*t.get("period"))});
  }
}

void ModelReader::readConstant(const toml::node& value, SourceSpec& s) {
  s.value.clear();
  double one;
  if (tomlNumber(value, one)) {
    s.value.push_back(one);
  } else if (const toml::array* a = value.as_array()) {
    if (a->size() > static_cast<size_t>(kMaxVectorLength)) {
      mistake(lineOf(value), "value has " + std::to_string(a->size()) + " elements, more than the host allocates (" +
                                 std::to_string(kMaxVectorLength) + ")");
      return;
    }
    // The values, and the source's outputs beside them.
    if (!charge(lineOf(value), "the constant", 2 * arrayBytes(a->size()))) return;
    for (const toml::node& e : *a) {
      double v;
      if (!number(e, "every element of value", v)) return;
      s.value.push_back(v);
    }
    if (s.value.empty()) mistake(lineOf(value), "value must have at least one element");
  } else {
    mistake(lineOf(value), "value must be a number or an array of numbers");
    return;
  }
  s.outputs = static_cast<int>(s.value.size());
}

// The file is data from elsewhere: only a regular file is read (a folder, a
// pipe or a device is refused: a pipe could keep the run waiting, /dev/zero
// would never end), a line of at most kMaxLineBytes, and every row is
// counted against the memory budget before it is kept.
void ModelReader::readDataFile(const std::string& file, int modelLine, SourceSpec& s) {
  s.path = file;
  std::ifstream in;
  std::string why = openRegularFile(file, in, true);
  if (!why.empty()) {
    mistake(modelLine, "cannot read the data file " + file + ": " + why);
    return;
  }
  DataRows rows;
  std::string line;
  int lineNo = 0;
  bool tooLong = false;
  while (readLine(in, line, kMaxLineBytes, tooLong)) {
    ++lineNo;
    if (tooLong) {
      mistakeIn(file, lineNo, modelLine, "the line is longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB");
      return;
    }
    const DataLine got = parseDataLine(line, rows, why);
    if (got == DataLine::Mistake) {
      mistakeIn(file, lineNo, modelLine, why);
      return;
    }
    if (got == DataLine::Skip) continue;
    // The row, and (with the first row) the source's outputs.
    if (!charge(modelLine, "the data file " + file, 8 * rows.columns * (s.times.empty() ? 2 : 1))) return;
    s.times.push_back(rows.row[0]);
    s.rows.insert(s.rows.end(), rows.row.begin() + 1, rows.row.end());
  }
  if (s.times.empty()) {
    mistake(modelLine, "the data file " + file + " has no rows");
    return;
  }
  s.outputs = static_cast<int>(rows.columns - 1);
}

}  // namespace blocksim
