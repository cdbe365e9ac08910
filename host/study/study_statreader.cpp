// [statistics] and [plot] of a study file.
#include <math.h>

#include <algorithm>

#include "model.h"
#include "study_reader.h"
#include "study_stats.h"
#include "text.h"

namespace blocksim {

namespace {

// The known statistic names, quoted in every mistake about a collect list so that the reader sees
// the choices.
const char kStatList[] = "final, mean, mean_square, min, max, variance, std";

// A name or title goes into the picture's script as a quoted text: no
// control character (a line feed would end it).
bool plainText(const std::string& s) {
  // Only bytes below 0x20 and DEL are refused; bytes of 0x80 and above pass, so UTF-8 text in a
  // name or title is kept.
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  // An empty text is refused too, so a name or title written as "" is a mistake instead of quietly
  // taking a default.
  return !s.empty();
}

}  // namespace

// signals = ["NAME[i]", { signal = "NAME[i]", collect = [...] }, ...],
// collect = [...] for the signals without a list of their own (the first
// five statistics when there is none), settle, and [[statistics.error_rate]].
void StudyReader::readStats(const toml::node& n) {
  const toml::table* t = tableOf(n, "statistics must be a table ([statistics])");
  if (t == nullptr) return;
  StatSpec& spec = s_.stats;
  std::vector<Stat> common;
  // The common list starts as the first kDefaultStatCount statistics, in the order of the Stat
  // enum; a collect key replaces it entirely.
  for (int i = 0; i < kDefaultStatCount; ++i) common.push_back(static_cast<Stat>(i));
  // collect is read here, ahead of the entries pass, which accepts the key but does nothing with
  // it; if the list is bad, the common list keeps only its good names.
  if (const toml::node* c = t->get("collect")) {
    common.clear();
    collect(*c, common);
  }
  std::vector<bool> own;  // [signal]: it has its own list
  // Error rates are only remembered during the pass and read after it. signalIndex may append
  // signals that have no list, and doing that inside the loop would put them among the listed
  // signals, out of step with own. Read afterwards, they also stay out of the common-list fill and
  // keep empty lists.
  const toml::node* rates = nullptr;
  entries(*t, {"signals", "collect", "settle", "error_rate"}, "in [statistics]",
          [&](const std::string& k, const toml::node& value) {
            if (k == "signals") {
              const toml::array* a = value.as_array();
              // An empty array is reported here, and the key still counts as present, so the
              // closing check gives no second mistake.
              if (a == nullptr || a->empty()) {
                mistake(lineOf(value), "signals must list the signals, each one output \"NAME[i]\"");
                return;
              }
              for (const toml::node& e : *a) signalEntry(e, own);
            } else if (k == "settle") {
              // hasSettle holds only when both checks pass; any value within ±1e300 is taken,
              // negative values included.
              spec.hasSettle =
                  number(value, "settle", spec.settle) && atLeast(value, "settle", spec.settle, -1e300, 1e300);
            } else if (k == "error_rate") {
              rates = &value;
            }
          });
  // Each signal written bare, or as a table without collect, gets the common list now, whatever
  // order the keys were written in.
  for (size_t s = 0; s < own.size(); ++s)
    if (!own[s]) spec.lists[s] = common;
  if (rates != nullptr) {
    const toml::array* a = rates->as_array();
    if (a == nullptr || !a->is_array_of_tables())
      mistake(lineOf(*rates), "error rates are written as [[statistics.error_rate]] tables");
    else
      for (const toml::node& r : *a) readErrorRate(r);
  }
  // Error rates alone are enough for a [statistics] table, and a present but bad signals key has
  // already been reported.
  if (spec.signals.empty() && !t->contains("signals") && s_.rates.empty())
    mistake(lineOf(*t), "[statistics] needs signals");
}

// A list of statistics: each one known and listed once.
bool StudyReader::collect(const toml::node& value, std::vector<Stat>& out) {
  // Returns false only for a non-array or an empty list; unknown or repeated names are reported
  // and dropped, and the remaining names are kept with true returned.
  const toml::array* a = value.as_array();
  if (a == nullptr || a->empty()) {
    mistake(lineOf(value), std::string("collect must list statistics (") + kStatList + ")");
    return false;
  }
  for (const toml::node& e : *a) {
    Stat s;
    auto name = e.value<std::string>();
    // An entry that is no text and an unknown name share one mistake.
    if (!name || !statFromName(*name, s)) {
      mistake(lineOf(e), std::string("unknown statistic (") + kStatList + ")");
    } else if (std::find(out.begin(), out.end(), s) != out.end()) {
      mistake(lineOf(e), "statistic '" + *name + "' is listed twice");
    } else {
      out.push_back(s);
    }
  }
  return true;
}

// "NAME[i]" (the common list) or { signal = "NAME[i]", collect = [...] }.
void StudyReader::signalEntry(const toml::node& e, std::vector<bool>& own) {
  std::string name;
  const toml::table* t = e.as_table();
  // A bare text takes the common list: its slot in lists stays empty until readStats fills it
  // after the pass.
  if (t == nullptr) {
    if (!signal(e, name)) return;
    s_.stats.signals.push_back(name);
    s_.stats.lists.emplace_back();
    own.push_back(false);
    return;
  }
  const toml::node* sig = nullptr;
  const toml::node* list = nullptr;
  entries(*t, {"signal", "collect"}, "of a signal", [&](const std::string& k, const toml::node& value) {
    (k == "signal" ? sig : list) = &value;
  });
  // A table with only collect is refused, and its list is not checked then.
  if (sig == nullptr) {
    mistake(lineOf(e), "a signal's table names it: { signal = \"NAME[i]\", collect = [\"mean\"] }");
    return;
  }
  std::vector<Stat> stats;
  // Any bad part drops the whole signal, so spec.signals, spec.lists and own always grow together
  // and keep the same length.
  if (!signal(*sig, name) || (list != nullptr && !collect(*list, stats))) return;
  s_.stats.signals.push_back(name);
  s_.stats.lists.push_back(stats);
  // own is true whenever collect was given, even if some of its names were dropped.
  own.push_back(list != nullptr);
}

// One logged output "NAME[i]", written as the run's CSV heads its column.
bool StudyReader::signal(const toml::node& e, std::string& out) {
  auto text = e.value<std::string>();
  SignalRef ref;
  std::string why;
  // Only a single output passes: a whole output (ref.whole), or a range whose end is not begin +
  // 1, is refused, and the parser's reason in why is not shown.
  if (!text || !parseSignalRef(*text, ref, why) || ref.whole || ref.end != ref.begin + 1) {
    mistake(lineOf(e), "a signal is one output of a block, written \"NAME[i]\"");
    return false;
  }
  bool known = false;
  // The block must be named by one of the model's [[block]] tables; a model without a block array
  // makes every signal unknown.
  if (const toml::array* blocks = model_["block"].as_array())
    for (const toml::node& b : *blocks)
      if (const toml::table* bt = b.as_table()) known = known || (*bt)["name"].value<std::string>() == ref.block;
  if (!known) {
    mistake(lineOf(e), "no block '" + ref.block + "' in the model");
    return false;
  }
  // The text is rebuilt from the parsed parts, e.g. block "ber" with begin 0 gives "ber[0]", the
  // form that signalIndex and isPanel compare as plain strings.
  out = ref.block + "[" + std::to_string(ref.begin) + "]";
  return true;
}

// The figures of a signal, kept once however many statistics use them.
size_t StudyReader::signalIndex(const std::string& name) {
  StatSpec& spec = s_.stats;
  // Linear search by the rebuilt name; a signal found here is shared, so its figures are kept
  // once.
  for (size_t s = 0; s < spec.signals.size(); ++s)
    if (spec.signals[s] == name) return s;
  spec.signals.push_back(name);
  // A new signal gets an empty statistic list, so it adds figures for the error rate but no
  // statistic cells.
  spec.lists.emplace_back();
  return spec.signals.size() - 1;
}

// [[statistics.error_rate]]: errors = "NAME[i]", compared = "NAME[j]",
// name (default: the errors' block).
void StudyReader::readErrorRate(const toml::node& n) {
  // Dereferenced without a check: readStats passes only elements of an array it found to be an
  // array of tables.
  const toml::table& t = *n.as_table();
  std::string errors, compared, name;
  bool ok = true;
  entries(t, {"name", "errors", "compared"}, "in [[statistics.error_rate]]",
          [&](const std::string& k, const toml::node& value) {
            if (k == "name") {
              auto v = value.value<std::string>();
              const bool good = v && plainText(*v);
              if (!good) mistake(lineOf(value), "name must be a text of one line");
              ok = ok && good;
              // The name is stored even when plainText fails; ok then keeps the rate from being
              // added.
              if (v) name = *v;
            } else {
              // signal is called before "&& ok" so that every bad signal is reported, not only the
              // first.
              ok = signal(value, k == "errors" ? errors : compared) && ok;
            }
          });
  // A signal that failed leaves its text empty, so it also lands here; this check comes before ok
  // so that a missing key is always reported.
  if (errors.empty() || compared.empty()) {
    mistake(lineOf(n), "an error rate names its counts: errors = \"NAME[1]\", compared = \"NAME[2]\"");
    return;
  }
  if (!ok) return;
  // The default name is the block part of errors, e.g. "ber[1]" gives "ber".
  if (name.empty()) name = errors.substr(0, errors.find('['));
  // Names must differ, because log_y, [[plot.reference]] and [stop] find an error rate by its
  // name.
  for (const ErrorRate& r : s_.rates)
    if (r.name == name) {
      mistake(lineOf(n), "two error rates are named '" + name + "' (give each its own name)");
      return;
    }
  ErrorRate r;
  r.name = name;
  // The counts are stored as indexes into spec.signals; a signal that is also listed under signals
  // shares its slot.
  r.errors = signalIndex(errors);
  r.compared = signalIndex(compared);
  s_.rates.push_back(r);
}

// A panel of the plot: "SIGNAL.STAT" as collected, or an error rate's name.
bool StudyReader::isPanel(const std::string& name) const {
  // Error-rate names are checked first; "SIGNAL.STAT" matches only a statistic that is actually in
  // that signal's list, e.g. "ber[0].mean" only if mean was collected for ber[0].
  for (const ErrorRate& r : s_.rates)
    if (r.name == name) return true;
  const StatSpec& spec = s_.stats;
  for (size_t s = 0; s < spec.signals.size(); ++s)
    for (Stat st : spec.lists[s])
      if (name == spec.signals[s] + "." + statName(st)) return true;
  return false;
}

// [plot]: log_y = ["PANEL", ...] and [[plot.reference]] curves.
void StudyReader::readPlot(const toml::node& n) {
  const toml::table* t = tableOf(n, "plot must be a table ([plot])");
  if (t == nullptr) return;
  entries(*t, {"log_y", "reference"}, "in [plot]", [&](const std::string& k, const toml::node& value) {
    const toml::array* a = value.as_array();
    if (k == "reference") {
      if (a == nullptr || !a->is_array_of_tables())
        mistake(lineOf(value), "reference curves are written as [[plot.reference]] tables");
      else
        for (const toml::node& r : *a) readReference(r);
      return;
    }
    // An empty log_y list is accepted and adds nothing.
    if (a == nullptr) {
      mistake(lineOf(value), "log_y must list panels (\"SIGNAL.STATISTIC\" or an error rate's name)");
      return;
    }
    for (const toml::node& e : *a) {
      auto panel = e.value<std::string>();
      // An entry that is no text shows as an empty name in the mistake.
      if (!panel || !isPanel(*panel))
        mistake(lineOf(e), "log_y: no panel '" + panel.value_or("") +
                               "' in the plot (\"SIGNAL.STATISTIC\" as collected, or an error rate's name)");
      else
        s_.plot.logY.push_back(*panel);
    }
  });
}

// [[plot.reference]]: panel, y (an expression of x, the first varied value)
// and title. The expression is checked at every value of the first
// [[vary]]: it must give a finite number at each.
void StudyReader::readReference(const toml::node& n) {
  // Dereferenced without a check: readPlot passes only elements of an array of tables.
  const toml::table& t = *n.as_table();
  Reference ref;
  bool ok = true;
  entries(t, {"panel", "y", "title"}, "in [[plot.reference]]", [&](const std::string& k, const toml::node& value) {
    auto v = value.value<std::string>();
    // Every key must be a non-empty text of one line; any bad key drops the curve, but only after
    // all its keys have been reported.
    if (!v || !plainText(*v)) {
      mistake(lineOf(value), k + " must be a text of one line");
      ok = false;
      return;
    }
    (k == "panel" ? ref.panel : k == "y" ? ref.expression : ref.title) = *v;
  });
  if (!ok) return;
  if (ref.panel.empty() || ref.expression.empty()) {
    mistake(lineOf(n), "a reference curve names its panel and its y: panel = \"ber\", y = \"0.5*erfc(sqrt(x))\"");
    return;
  }
  // isPanel sees only the statistics and error rates already read into the study.
  if (!isPanel(ref.panel)) {
    mistake(lineOf(n), "reference: no panel '" + ref.panel + "' in the plot");
    return;
  }
  if (s_.axes.empty()) {
    mistake(lineOf(n), "a reference curve is drawn against the first [[vary]]; the study has none");
    return;
  }
  // Each value of the first axis is tried; the first x at which evaluateAt fails ends the check
  // with one mistake naming that x.
  for (double x : s_.axes[0].numbers) {
    double y;
    std::string why;
    if (!evaluateAt(ref.expression, x, y, why)) {
      mistake(lineOf(n), "reference y = \"" + ref.expression + "\" at x = " + formatNumber(x) + ": " + why);
      return;
    }
  }
  // A curve without a title is labelled by its expression.
  if (ref.title.empty()) ref.title = ref.expression;
  s_.plot.references.push_back(ref);
}

// [stop]: error_rate = "NAME" (one of [[statistics.error_rate]]) and
// rate_below = FLOOR, a rate from 0 to 1, ending the first [[vary]]'s climb.
void StudyReader::readFloor(const toml::node& n) {
  const toml::table* t = tableOf(n, "stop must be a table ([stop])");
  if (t == nullptr) return;
  const toml::node* name = nullptr;
  const toml::node* below = nullptr;
  entries(*t, {"error_rate", "rate_below"}, "in [stop]",
          [&](const std::string& k, const toml::node& value) { (k == "error_rate" ? name : below) = &value; });
  if (name == nullptr || below == nullptr) {
    mistake(lineOf(n), "[stop] names an error rate and its floor: error_rate = \"ber\", rate_below = 1e-6");
    return;
  }
  RateFloor& floor = s_.floor;
  // floor.rate starts one past the last rate as a not-found mark; readErrorRate keeps the names
  // unique, so at most one rate matches.
  floor.rate = s_.rates.size();
  for (size_t r = 0; r < s_.rates.size(); ++r)
    if (name->value<std::string>() == s_.rates[r].name) floor.rate = r;
  const bool named = floor.rate < s_.rates.size();
  if (!named) mistake(lineOf(*name), "error_rate: no [[statistics.error_rate]] of that name");
  // rate_below is checked even when the name failed, so both mistakes show in one pass.
  const bool inRange = number(*below, "rate_below", floor.below) && atLeast(*below, "rate_below", floor.below, 0, 1);
  if (s_.axes.empty()) mistake(lineOf(n), "[stop] ends the climb of the first [[vary]]; the study has none");
  // given holds only when the name, the range and a first [[vary]] all check out.
  floor.given = named && inRange && !s_.axes.empty();
}

}  // namespace blocksim
