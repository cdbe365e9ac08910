/*
 * Reads the [stop] table into StopCondition values, each parsed from "REF >= VALUE" or "REF <=
 * VALUE". Before that, it rewrites in the parsed document each value that is an expression into
 * the number it evaluates to. Both passes use valueStart to split a text, so they agree on where
 * the reference ends and the value begins. evaluateValue leaves texts it cannot split for
 * parseStopCondition to report. The rewrite has to reach the document before readStopTable reads
 * it, because parseStopCondition accepts only a plain number after the operator.
 */
#include "stoprule.h"

#include <math.h>
#include <stdlib.h>

#include "expression.h"
#include "text.h"
#include "values_toml.h"

namespace blocksim {

namespace {

// Only spaces and tabs count as blanks, and an all-blank text gives an empty string.
std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") + 1 - b);
}

// Where the value of a condition starts, or npos when the text has no "<="
// or ">=" (parseStopCondition then says what is wrong).
size_t valueStart(const std::string& text) {
  // The first '<' or '>' decides, and it must be followed directly by '='. In "ber[1] >= 100", '>'
  // is at 7, so the result is 9, the first character after ">=". A lone '<' or '>' gives npos.
  const size_t at = text.find_first_of("<>");
  if (at == std::string::npos || at + 1 >= text.size() || text[at + 1] != '=') return std::string::npos;
  return at + 2;
}

bool isNumber(const std::string& text) {
  char* end = nullptr;
  // An empty text reads as NaN, so it is no number. So is a text strtod reads as NaN, or one it
  // does not read to its end.
  const double v = text.empty() ? NAN : strtod(text.c_str(), &end);
  return !isnan(v) && end == text.c_str() + text.size();
}

// Replaces the value of one condition by the number its expression has;
// false with why when the expression has no single finite value.
bool evaluateValue(std::string& text, const ExpressionScope& scope, std::string& why) {
  const size_t at = valueStart(text);
  if (at == std::string::npos) return true;
  const std::string value = trimmed(text.substr(at));
  // An empty value or one already numeric is left as written: parseStopCondition reports the empty
  // one, and a number needs no evaluation.
  if (value.empty() || isNumber(value)) return true;
  std::vector<double> values;
  // An array name is refused without evaluating it; its message then gets the same prefix below as
  // a failed evaluation.
  if (scope.isArray(value)) {
    why = "'" + value + "' is an array; the value of a stop condition is one number";
  } else if (scope.evaluate(value, values, why)) {
    // Only the first value is used. The text becomes everything up to and including the operator,
    // one space and the number: "ber[1] >= max_errors" with max_errors 1000 becomes "ber[1] >=
    // 1000".
    text = text.substr(0, at) + " " + formatNumber(values[0]);
    return true;
  }
  // at - 2 is where the two-character operator starts, so the message names "<=" or ">=" as
  // written.
  why = "'" + text + "': the value after " + text.substr(at - 2, 2) +
        " must be a number or an expression of the model's variables: " + why;
  return false;
}

}  // namespace

void evaluateStopValues(toml::node& stop, const ExpressionScope& scope,
                        const std::function<void(int line, const std::string& what)>& mistake) {
  toml::table* table = stop.as_table();
  toml::node* when = table == nullptr ? nullptr : table->get("when");
  // A [stop] that is not a table, or one without when, is left alone here.
  if (when == nullptr) return;  // readStopTable says so
  std::vector<toml::node*> items;
  if (toml::array* a = when->as_array()) {
    for (toml::node& n : *a) items.push_back(&n);
  } else {
    items.push_back(when);
  }
  for (toml::node* n : items) {
    std::string why;
    // text->get() is the string held in the document, so evaluateValue's rewrite changes the
    // document in place. A non-string item is skipped here and reported by readStopTable.
    if (toml::value<std::string>* text = n->as_string())
      if (!evaluateValue(text->get(), scope, why)) mistake(lineOf(*n), why);
  }
}

bool parseStopCondition(const std::string& text, StopCondition& c, std::string& why) {
  // The text is kept in c even when parsing fails.
  c.text = text;
  const size_t start = valueStart(text);
  if (start == std::string::npos) {
    why = "'" + text + "' is no stop condition (\"name[i] >= VALUE\" or \"name[i] <= VALUE\")";
    return false;
  }
  const size_t at = start - 2;
  c.atMost = text[at] == '<';
  if (!parseSignalRef(trimmed(text.substr(0, at)), c.ref, why)) return false;
  // A range must span exactly one element; a whole reference is not refused here.
  if (!c.ref.whole && c.ref.end - c.ref.begin != 1) {
    why = "'" + text + "': a stop condition reads one element (\"name[i]\")";
    return false;
  }
  const std::string number = trimmed(text.substr(at + 2));
  char* end = nullptr;
  // An empty value becomes NaN, so it fails the same check as a value with trailing text such as
  // "10 dB".
  c.value = number.empty() ? NAN : strtod(number.c_str(), &end);
  if (isnan(c.value) || end != number.c_str() + number.size()) {
    why = "'" + text + "': the value after " + text.substr(at, 2) + " must be a number";
    return false;
  }
  return true;
}

void readStopTable(const toml::node& value, Model& model,
                   const std::function<void(int line, const std::string& what)>& mistake) {
  const toml::table* table = value.as_table();
  if (table == nullptr) {
    mistake(lineOf(value), "stop must be a table ([stop])");
    return;
  }
  const toml::node* when = table->get("when");
  // Each key other than when is reported at its own line, and reading goes on.
  for (auto&& [key, v] : *table)
    if (key.str() != "when")
      mistake(static_cast<int>(key.source().begin.line), "unknown key '" + std::string(key.str()) + "' in [stop] (when)");
  if (when == nullptr) {
    mistake(lineOf(value), "[stop] needs when = [\"name[i] >= VALUE\", ...]");
    return;
  }
  // One condition or an array of them.
  std::vector<const toml::node*> items;
  if (const toml::array* a = when->as_array()) {
    for (const toml::node& n : *a) items.push_back(&n);
  } else {
    items.push_back(when);
  }
  // Too many conditions give one mistake for the whole list, and none of them is kept.
  if (items.size() > kMaxStopConditions) {
    mistake(lineOf(*when), "[stop] has " + std::to_string(items.size()) + " conditions; at most " +
                               std::to_string(kMaxStopConditions) + " are checked");
    return;
  }
  for (const toml::node* n : items) {
    StopCondition c;
    c.line = lineOf(*n);
    std::string why;
    if (!n->is_string()) {
      mistake(c.line, "a stop condition is a string such as \"errors[1] >= 100\"");
    } else if (!parseStopCondition(n->as_string()->get(), c, why)) {
      mistake(c.line, why);
    } else {
      // The reference carries the condition's line, so a mistake found when references are
      // resolved later is listed at this condition.
      c.ref.line = c.line;
      model.stopWhen.push_back(std::move(c));
    }
  }
}

}  // namespace blocksim
