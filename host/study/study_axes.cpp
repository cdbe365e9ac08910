// The [[vary]] tables of a study: each one's column name, its values (a list
// or a range) and the model values they set.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "study_reader.h"
#include "text.h"

namespace blocksim {

namespace {

// A number rounded to 15 significant digits: range values computed as
// from + i*step read as the decimals they are meant to be (0.3, not
// 0.30000000000000004). Where rounding would leave the range [lo, hi] (near
// the largest double it would give infinity) the value stays as computed.
double rounded(double v, double lo, double hi) {
  char buf[40];
  snprintf(buf, sizeof buf, "%.15g", v);
  const double r = strtod(buf, nullptr);
  return r >= lo && r <= hi ? r : v;
}

// A number or an array of numbers (or of such arrays) as TOML text.
bool valueText(const toml::node& n, std::string& out) {
  Number num;
  if (numberOf(n, num)) {
    out += num.text();
    return true;
  }
  const toml::array* a = n.as_array();
  if (a == nullptr) return false;
  out += '[';
  for (size_t i = 0; i < a->size(); ++i) {
    if (i > 0) out += ", ";
    if (!valueText(*a->get(i), out)) return false;
  }
  out += ']';
  return true;
}

}  // namespace

void StudyReader::readAxis(const toml::table& t) {
  Axis axis;
  const toml::node* set = nullptr;
  const toml::node* values = nullptr;
  entries(t, {"name", "set", "values"}, "in [[vary]]", [&](const std::string& k, const toml::node& value) {
    if (k == "name") {
      if (auto n = value.as_string()) axis.name = n->get();
      // The name heads a column and titles the plot: one line of plain text.
      bool plain = !axis.name.empty() && axis.name.size() <= 200;
      for (char c : axis.name) plain = plain && c >= 0x20 && c <= 0x7e;
      if (!plain) mistake(lineOf(value), "name must be 1 to 200 printable ASCII characters");
    } else {
      (k == "set" ? set : values) = &value;
    }
  });
  if (set == nullptr || values == nullptr) {
    mistake(lineOf(t), "a [[vary]] needs set and values");
    return;
  }
  std::vector<Number> numbers;
  if (!readValues(*values, numbers)) return;
  points_ *= numbers.size();
  for (const Number& v : numbers) {
    axis.numbers.push_back(v.d);
    axis.cells.push_back(v.text());
  }
  if (set->as_string() != nullptr) {
    // The values themselves are set.
    std::string name;
    if (!target(*set, name)) return;
    axis.targets.push_back(name);
    axis.texts.push_back(axis.cells);
    if (axis.name.empty()) axis.name = name;
  } else if (const toml::table* joint = set->as_table()) {
    if (axis.name.empty()) mistake(lineOf(t), "a [[vary]] that sets several values needs a name for its column");
    if (joint->empty()) mistake(lineOf(*set), "set names no value to vary");
    readJoint(*joint, numbers.size(), axis);
  } else {
    mistake(lineOf(*set), "set must be a target \"NAME.params[K]\" or a table of targets and their lists");
    return;
  }
  s_.axes.push_back(std::move(axis));
}

// Several model values varied together: a list of `count` values each.
void StudyReader::readJoint(const toml::table& joint, size_t count, Axis& axis) {
  for (auto&& [key, list] : joint) {
    std::string name;
    if (!target(std::string(key.str()), static_cast<int>(key.source().begin.line), name)) continue;
    const toml::array* a = list.as_array();
    if (a == nullptr || a->size() != count) {
      mistake(lineOf(list),
              "'" + name + "' needs a list of " + std::to_string(count) + " values, one for each of values");
      continue;
    }
    std::vector<std::string> texts;
    for (const toml::node& e : *a) {
      std::string text;
      if (!valueText(e, text)) {
        mistake(lineOf(e), "the values of '" + name + "' must be numbers or arrays of numbers");
        break;
      }
      texts.push_back(text);
    }
    if (texts.size() != count) continue;
    axis.targets.push_back(name);
    axis.texts.push_back(std::move(texts));
  }
}

// values = [numbers] or a range { from, to, step } / { from, to, count }.
bool StudyReader::readValues(const toml::node& n, std::vector<Number>& out) {
  if (const toml::table* r = n.as_table()) return readRange(n, *r, out);
  const toml::array* a = n.as_array();
  if (a == nullptr) {
    mistake(lineOf(n), "values must be a list of numbers or a range { from, to, step } or { from, to, count }");
    return false;
  }
  for (const toml::node& e : *a) {
    Number v;
    if (!numberOf(e, v)) {
      mistake(lineOf(e), "values must be numbers (arrays go in a set table)");
      return false;
    }
    out.push_back(v);
  }
  if (out.empty() || out.size() > kMaxPoints) {
    mistake(lineOf(n), "values must list 1 to " + std::to_string(kMaxPoints) + " numbers");
    return false;
  }
  return fits(out.size(), "values", lineOf(n));
}

bool StudyReader::readRange(const toml::node& n, const toml::table& r, std::vector<Number>& out) {
  const auto none = [](const std::string&, const toml::node&) {};
  const bool ok = entries(r, {"from", "to", "step", "count"}, "in a range", none);
  const toml::node *f = r.get("from"), *t = r.get("to"), *s = r.get("step"), *c = r.get("count");
  if (f == nullptr || t == nullptr || (s == nullptr) == (c == nullptr)) {
    mistake(lineOf(n), "a range needs from, to and either step or count");
    return false;
  }
  Number from, to;
  if (!numberOf(*f, from) || !numberOf(*t, to) || !isfinite(from.d) || !isfinite(to.d)) {
    mistake(lineOf(n), "from and to of a range must be finite numbers");
    return false;
  }
  if (!ok) return false;
  if (s != nullptr) return rangeByStep(n, *s, from, to, out);
  int64_t count = 0;
  if (!integer(*c, "count", 1, static_cast<int64_t>(kMaxPoints), count) ||
      !fits(static_cast<uint64_t>(count), "values", lineOf(n)))
    return false;
  // Weighted, not from + (to - from)*f: the difference of finite ends
  // can overflow.
  const double lo = std::min(from.d, to.d), hi = std::max(from.d, to.d);
  for (int64_t i = 0; i < count; ++i) {
    const double f = count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1);
    Number v;
    v.d = i == 0 ? from.d : i == count - 1 ? to.d : rounded(from.d * (1.0 - f) + to.d * f, lo, hi);
    out.push_back(v);
  }
  return true;
}

bool StudyReader::rangeByStep(const toml::node& n, const toml::node& s, const Number& from, const Number& to,
                              std::vector<Number>& out) {
  Number step;
  if (!numberOf(s, step) || !(step.d > 0.0) || !isfinite(step.d) || !(to.d >= from.d) ||
      (from.integer && to.integer && to.i < from.i)) {
    mistake(lineOf(s), "a range needs a finite step greater than 0 and to at least from");
    return false;
  }
  const bool integers = from.integer && step.integer;
  // Whole-number ends are counted exactly (their doubles may be equal);
  // the span of finite ends is halved where it would overflow.
  const double span = to.d - from.d;
  const double steps =
      integers && to.integer
          ? static_cast<double>((static_cast<uint64_t>(to.i) - static_cast<uint64_t>(from.i)) / static_cast<uint64_t>(step.i))
          : floor((isfinite(span) ? span / step.d : (to.d * 0.5 - from.d * 0.5) / step.d * 2.0) + 1e-9);
  if (!(steps < static_cast<double>(kMaxPoints))) {
    mistake(lineOf(n), "the range has more than " + std::to_string(kMaxPoints) + " values");
    return false;
  }
  if (!fits(static_cast<uint64_t>(steps) + 1, "values", lineOf(n))) return false;
  int64_t whole = from.i;
  for (int64_t i = 0; i <= static_cast<int64_t>(steps); ++i) {
    Number v;
    v.integer = integers;
    if (integers) {
      if (i > 0 && __builtin_add_overflow(whole, step.i, &whole)) {
        mistake(lineOf(n), "the range's values go beyond the whole numbers of 64 bits");
        return false;
      }
      v.i = whole;
      v.d = static_cast<double>(whole);
    } else {
      double x = from.d + static_cast<double>(i) * step.d;
      if (!isfinite(x)) x = 2.0 * (from.d * 0.5 + static_cast<double>(i) * (step.d * 0.5));
      v.d = rounded(x, from.d, to.d);
    }
    out.push_back(v);
  }
  return true;
}

// Whether n more values (or seeds) keep the study within kMaxPoints
// points; refused at their line otherwise, before they are made.
bool StudyReader::fits(uint64_t n, const char* what, int line) {
  const uint64_t room = kMaxPoints / points_;
  if (n <= room) return true;
  mistake(line, "the study would have more than " + std::to_string(kMaxPoints) + " points: these are " +
                    std::to_string(n) + " " + what + ", at most " + std::to_string(room) + " fit");
  return false;
}

}  // namespace blocksim
