#include "vars.h"

#include <math.h>

#include <algorithm>
#include <tuple>

#include "expression.h"
#include "stoprule.h"

namespace blocksim {

namespace {

// toml++ moves a node's place in the text only with the node (through the
// base's protected move assignment): a value made here takes the place of
// the expression it replaces, so that every later message about it names
// that line.
struct Placed : toml::node {
  using toml::node::operator=;
  static void takePlace(toml::node& made, toml::node& expression) {
    auto assign = static_cast<toml::node& (toml::node::*)(toml::node&&) noexcept>(&Placed::operator=);
    (made.*assign)(std::move(expression));
  }
};

// What an array made here adds to the document per element.
const uint64_t kNodeBytes = sizeof(toml::value<double>) + 2 * sizeof(void*);

// A whole number within 2^53 becomes a TOML integer (a key such as stride
// takes only those), anything else a float.
template <typename Put>
void putNumber(double v, Put&& put) {
  if (v == floor(v) && fabs(v) <= 9007199254740992.0 && !(v == 0.0 && signbit(v)))
    put(toml::value<int64_t>(static_cast<int64_t>(v)));
  else
    put(toml::value<double>(v));
}

class Expander {
 public:
  Expander(const std::function<std::string(int)>& where, MemoryBudget& budget) : where_(where), budget_(budget) {}

  uint64_t addedBytes = 0;

  void readVars(const toml::node& node) {
    const toml::table* vars = node.as_table();
    if (vars == nullptr) {
      mistake(lineOf(node), "vars must be a table ([vars])");
      return;
    }
    // In the order written: the parser keeps keys sorted by name.
    std::vector<std::tuple<int, int, std::string, const toml::node*>> order;
    for (auto&& [key, value] : *vars)
      order.emplace_back(key.source().begin.line, key.source().begin.column, std::string(key.str()), &value);
    std::sort(order.begin(), order.end());
    for (const auto& [line, column, name, value] : order) readVar(name, *value);
  }

  // Replaces the expressions inside n (not n itself; at the top, not in
  // [vars]).
  void expandIn(toml::node& n, bool top = false) {
    if (toml::table* t = n.as_table()) {
      for (auto&& [key, value] : *t) {
        if (top && key.str() == "vars") continue;
        if (top && key.str() == "stop")
          evaluateStopValues(value, scope_, [this](int line, const std::string& what) { mistake(line, what); });
        const toml::key& k = key;  // clang 14 cannot capture a structured binding
        if (!replaced(value, [&](auto&& made) { t->insert_or_assign(k, std::move(made)); })) expandIn(value);
      }
    } else if (toml::array* a = n.as_array()) {
      for (size_t i = 0; i < a->size(); ++i) {
        const auto at = a->cbegin() + static_cast<std::ptrdiff_t>(i);
        if (!replaced(*a->get(i), [&](auto&& made) { a->replace(at, std::move(made)); })) expandIn(*a->get(i));
      }
    }
  }

  // The mistakes in line order (the document is walked in key order).
  void finish(std::vector<std::string>& out) {
    std::stable_sort(mistakes_.begin(), mistakes_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& m : mistakes_) out.push_back(std::move(m.second));
  }

 private:
  void mistake(int line, const std::string& what) { mistakes_.push_back({line, where_(line) + what}); }

  // The value of a variable: one number, or several when it is an array
  // (written, or named alone by an expression). False once the mistake is
  // reported.
  bool varValue(const std::string& who, const toml::node& value, std::vector<double>& values, bool& array) {
    double v = 0.0;
    std::string why;
    array = false;
    if (tomlNumber(value, v)) {
      values = {v};
      if (isfinite(v)) return true;
      mistake(lineOf(value), who + " must be finite");
      return false;
    }
    if (const toml::value<std::string>* text = value.as_string()) {
      array = scope_.isArray(text->get());
      if (scope_.evaluate(text->get(), values, why)) return true;
      mistake(lineOf(value), who + ": expression \"" + text->get() + "\": " + why);
      return false;
    }
    if (const toml::table* t = value.as_table()) {
      array = true;
      return madeArray(who, *t, values);
    }
    const toml::array* a = value.as_array();
    if (a == nullptr) {
      mistake(lineOf(value), who + " must be a number, an expression \"...\", an array of numbers or " +
                                 "{ expr = \"...\", count = N }");
      return false;
    }
    array = true;
    values.clear();
    for (const toml::node& e : *a) {
      std::vector<double> one;
      if (tomlNumber(e, v) && isfinite(v)) {
        values.push_back(v);
      } else if (const toml::value<std::string>* text = e.as_string()) {
        if (!scope_.evaluate(text->get(), one, why) || scope_.isArray(text->get())) {
          mistake(lineOf(e), who + ": expression \"" + text->get() + "\": " +
                                 (why.empty() ? "an element of an array is one number" : why));
          return false;
        }
        values.push_back(one[0]);
      } else {
        mistake(lineOf(e), who + ": an element of an array must be a finite number or an expression \"...\"");
        return false;
      }
    }
    return true;
  }

  // An array made by an expression, { expr = "...", count = N }: its values
  // at k = 0, 1, ..., N - 1, counted against the budget before they are
  // made (N may be an expression of the variables above too).
  bool madeArray(const std::string& who, const toml::table& t, std::vector<double>& values) {
    const toml::value<std::string>* text = t.get_as<std::string>("expr");
    const toml::node* countNode = t.get("count");
    if (t.size() != 2 || text == nullptr || countNode == nullptr) {
      mistake(lineOf(t), who + ": an array made by an expression is written { expr = \"...\", count = N }");
      return false;
    }
    std::vector<double> count;
    bool array = false;
    if (!varValue(who + ": count", *countNode, count, array)) return false;
    if (array || !(count[0] >= 1 && count[0] <= kMaxVectorLength) || count[0] != floor(count[0])) {
      mistake(lineOf(*countNode),
              who + ": count must be a whole number from 1 to " + std::to_string(kMaxVectorLength));
      return false;
    }
    const size_t n = static_cast<size_t>(count[0]);
    const uint64_t bytes = arrayBytes(n);
    if (!budget_.take(bytes)) {
      mistake(lineOf(t), who + " needs " + budget_.refusal(bytes));
      return false;
    }
    std::string why;
    if (scope_.evaluateEach(text->get(), n, values, why)) return true;
    mistake(lineOf(t), who + ": expression \"" + text->get() + "\": " + why);
    return false;
  }

  void readVar(const std::string& name, const toml::node& value) {
    std::vector<double> values;
    bool array = false;
    std::string why;
    if (!varValue("variable '" + name + "'", value, values, array)) {
      // Defined all the same, so that the expressions using it do not
      // repeat the mistake.
      scope_.define(name, 0.0, why);
      return;
    }
    if (!(array ? scope_.defineArray(name, std::move(values), why) : scope_.define(name, values[0], why)))
      mistake(lineOf(value), why);
  }

  // When n is an expression table { expr = "..." }, hands its value to put
  // (or reports why it has none) and returns true.
  template <typename Put>
  bool replaced(toml::node& n, Put&& put) {
    const toml::table* t = n.as_table();
    const toml::node* expr = t == nullptr ? nullptr : t->get("expr");
    if (expr == nullptr) return false;
    const toml::value<std::string>* text = expr->as_string();
    if (t->size() == 2 && t->get("count") != nullptr) {
      mistake(lineOf(n), "an array made by an expression, { expr = \"...\", count = N }, is a variable: write "
                         "it in [vars] and use { expr = \"NAME\" } here");
      return true;
    }
    if (t->size() != 1 || text == nullptr) {
      mistake(lineOf(n), "an expression is written { expr = \"...\" }, with nothing else in its table");
      return true;
    }
    std::vector<double> values;
    std::string why;
    if (!scope_.evaluate(text->get(), values, why)) {
      mistake(lineOf(n), "expression \"" + text->get() + "\": " + why);
      return true;
    }
    if (!scope_.isArray(text->get())) {
      putNumber(values[0], [&](auto&& made) {
        Placed::takePlace(made, n);
        put(std::move(made));
      });
      return true;
    }
    const uint64_t bytes = kNodeBytes * values.size();
    if (!budget_.take(bytes)) {
      mistake(lineOf(n), "expression \"" + text->get() + "\" needs " + budget_.refusal(bytes));
      return true;
    }
    addedBytes += bytes;
    toml::array a;
    for (double v : values) putNumber(v, [&](auto&& made) { a.push_back(std::move(made)); });
    Placed::takePlace(a, n);
    put(std::move(a));
    return true;
  }

  ExpressionScope scope_;
  const std::function<std::string(int)>& where_;
  MemoryBudget& budget_;
  std::vector<std::pair<int, std::string>> mistakes_;
};

}  // namespace

bool expandExpressions(toml::table& doc, const std::function<std::string(int line)>& where, MemoryBudget& budget,
                       uint64_t& addedBytes, std::vector<std::string>& mistakes) {
  const size_t before = mistakes.size();
  Expander expander(where, budget);
  if (const toml::node* vars = doc.get("vars")) expander.readVars(*vars);
  expander.expandIn(doc, true);
  addedBytes = expander.addedBytes;
  expander.finish(mistakes);
  return mistakes.size() == before;
}

}  // namespace blocksim
