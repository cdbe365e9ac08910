#include "stoprule.h"

#include <math.h>
#include <stdlib.h>

#include "values_toml.h"

namespace blocksim {

namespace {

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") + 1 - b);
}

}  // namespace

bool parseStopCondition(const std::string& text, StopCondition& c, std::string& why) {
  c.text = text;
  const size_t at = text.find_first_of("<>");
  if (at == std::string::npos || at + 1 >= text.size() || text[at + 1] != '=') {
    why = "'" + text + "' is no stop condition (\"name[i] >= VALUE\" or \"name[i] <= VALUE\")";
    return false;
  }
  c.atMost = text[at] == '<';
  if (!parseSignalRef(trimmed(text.substr(0, at)), c.ref, why)) return false;
  if (!c.ref.whole && c.ref.end - c.ref.begin != 1) {
    why = "'" + text + "': a stop condition reads one element (\"name[i]\")";
    return false;
  }
  const std::string number = trimmed(text.substr(at + 2));
  char* end = nullptr;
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
      c.ref.line = c.line;
      model.stopWhen.push_back(std::move(c));
    }
  }
}

}  // namespace blocksim
