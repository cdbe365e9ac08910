/*
 * Evaluates arithmetic expressions with muParser. The parser's built-in operators, functions and
 * constants are cleared and replaced by the ones defined here, plus pi. Scalar variables become
 * parser constants, and arrays are held beside the parser in ExpressionScope::Parser; newName
 * checks and counts every name before either kind is added. evaluate gives an array's values when
 * the text is its name alone and one number otherwise. evaluateEach binds the index k to 0, 1,
 * ..., count-1 and evaluates once per value. Every text is screened by readable first, and parser
 * errors come back as a message in why.
 */
#include "expression.h"

#include <math.h>

#include <muParser.h>

#include <utility>

namespace blocksim {

namespace {

// The arithmetic itself is ours, compiled with the project's floating-point
// settings, so that an expression gives the same bits on every build: the
// parser's own operators are switched off.
double add(double a, double b) { return a + b; }
double subtract(double a, double b) { return a - b; }
double multiply(double a, double b) { return a * b; }
double divide(double a, double b) { return a / b; }

// ^ and exp, log, log10, log2, sin, cos, tan, atan, erf and erfc go through
// the C library's long double (x87 extended precision) versions, rounded to
// double once. Those are the same code in the 32-bit and the 64-bit library and give
// the same bits, where the double versions differ in the last bit for some
// arguments; the extra precision also makes the rounded result exact where
// the true one is a double (10^3, 2^-1). sqrt, abs, floor, ceil, round and
// + - * / are exact IEEE operations on both builds as they are.
double power(double x, double y) { return static_cast<double>(powl(x, y)); }

// With a NaN as a, the comparison fails and b is returned, so min(NaN, 1) gives 1 rather than NaN.
double minimum(double a, double b) { return a < b ? a : b; }
double maximum(double a, double b) { return a > b ? a : b; }

// F is a template argument, so each instance is a plain double(double) function and fits the
// Function1 slot of kFunctions1.
template <long double (*F)(long double)>
double extended(double x) {
  return static_cast<double>(F(x));
}

typedef double (*Function1)(double);
// Lambdas without captures convert to Function1, so these entries sit in the same table as the
// extended instances.
const std::pair<const char*, Function1> kFunctions1[] = {
    {"sqrt", [](double x) { return sqrt(x); }},   {"abs", [](double x) { return fabs(x); }},
    {"floor", [](double x) { return floor(x); }}, {"ceil", [](double x) { return ceil(x); }},
    {"round", [](double x) { return round(x); }}, {"exp", extended<expl>},
    {"log", extended<logl>},                       {"log10", extended<log10l>},
    {"log2", extended<log2l>},                     {"sin", extended<sinl>},
    {"cos", extended<cosl>},                       {"tan", extended<tanl>},
    {"atan", extended<atanl>},                     {"erf", extended<erfl>},
    {"erfc", extended<erfcl>},
};

bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameCharacter(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

// A name of 1 to 64 characters starting with a letter or '_': "_x1" passes, while "1x" and "x-y"
// do not.
bool variableName(const std::string& s) {
  if (s.empty() || s.size() > 64 || !nameStart(s[0])) return false;
  for (char c : s)
    if (!nameCharacter(c)) return false;
  return true;
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Numbers, names, operators, parentheses and commas between arguments, at
// most kMaxExpressionChars of them; anything else is refused before the
// parser sees it.
bool readable(const std::string& text, std::string& why) {
  // The length is checked before any character, so an overlong text is refused as too long even if
  // it holds a bad character too.
  if (text.size() > kMaxExpressionChars) {
    why = "longer than " + std::to_string(kMaxExpressionChars) + " characters";
    return false;
  }
  for (char c : text)
    if (!nameCharacter(c) && std::string_view(" \t.+-*/^(),").find(c) == std::string_view::npos) {
      // Printable ASCII is shown in quotes. Any other byte is named a control character, including
      // a byte of a multibyte character, which is negative where char is signed.
      why = std::string(c >= 0x20 && c < 0x7f ? "'" + std::string(1, c) + "'" : "a control character") +
            " has no place in an expression (numbers, names, + - * / ^, parentheses, commas between arguments)";
      return false;
    }
  return true;
}

}  // namespace

// The name evaluateEach binds to the element index while an expression is computed.
const char kIndexName[] = "k";

const char kExpressionFunctions[] =
    "sqrt, abs, floor, ceil, round, exp, log, log10, log2, sin, cos, tan, atan, erf, erfc, min, max";

// Holds the parser together with the arrays, which it never sees; array finds them by a linear
// scan. count is the number of names newName has accepted, scalars and arrays together.
struct ExpressionScope::Parser {
  mu::Parser parser;
  std::vector<std::pair<std::string, std::vector<double>>> arrays;
  size_t count = 0;

  const std::vector<double>* array(const std::string& name) const {
    for (const auto& a : arrays)
      if (a.first == name) return &a.second;
    return nullptr;
  }
};

ExpressionScope::ExpressionScope() : parser_(new Parser) {
  mu::Parser& p = parser_->parser;
  // The parser's defaults are cleared before the definitions below, so only the operators,
  // functions and constant named here are known to expressions.
  p.ClearFun();
  p.ClearConst();
  p.ClearOprt();
  p.ClearPostfixOprt();
  p.EnableBuiltInOprt(false);
  p.DefineOprt("+", add, mu::prADD_SUB, mu::oaLEFT, true);
  p.DefineOprt("-", subtract, mu::prADD_SUB, mu::oaLEFT, true);
  p.DefineOprt("*", multiply, mu::prMUL_DIV, mu::oaLEFT, true);
  p.DefineOprt("/", divide, mu::prMUL_DIV, mu::oaLEFT, true);
  // Right-associative, so 2^3^2 is 2^9 = 512, not 8^2 = 64.
  p.DefineOprt("^", power, mu::prPOW, mu::oaRIGHT, true);
  for (const auto& [name, f] : kFunctions1) p.DefineFun(name, f, true);
  p.DefineFun("min", minimum, true);
  p.DefineFun("max", maximum, true);
  p.DefineConst("pi", 3.141592653589793);
}

ExpressionScope::~ExpressionScope() = default;

// Scalars defined by define are parser constants, so the constant map covers them as well as pi.
bool ExpressionScope::defined(const std::string& name) const {
  if (parser_->array(name) != nullptr) return true;
  const mu::valmap_type& consts = parser_->parser.GetConst();
  if (consts.find(name) != consts.end()) return true;
  const mu::funmap_type& funs = parser_->parser.GetFunDef();
  return funs.find(name) != funs.end();
}

// The text is trimmed first, so " a " counts as the array a.
bool ExpressionScope::isArray(const std::string& text) const { return parser_->array(trimmed(text)) != nullptr; }

// Checks run in order: the name's form, a clash with any defined name, then the limit. count grows
// only when all pass, so a refused name uses none of the kMaxVariables.
bool ExpressionScope::newName(const std::string& name, std::string& why) const {
  if (!variableName(name)) {
    why = "'" + name + "' is no variable name (a letter or '_', then letters, digits and '_', at most 64)";
    return false;
  }
  if (defined(name)) {
    why = "'" + name + "' is a name expressions have already (pi and the functions " +
          std::string(kExpressionFunctions) + ")";
    return false;
  }
  if (parser_->count >= kMaxVariables) {
    why = "more than " + std::to_string(kMaxVariables) + " variables";
    return false;
  }
  ++parser_->count;
  return true;
}

bool ExpressionScope::define(const std::string& name, double value, std::string& why) {
  if (!newName(name, why)) return false;
  // Defined as a constant, the value is fixed once set.
  parser_->parser.DefineConst(name, value);
  return true;
}

bool ExpressionScope::defineArray(const std::string& name, std::vector<double> values, std::string& why) {
  if (!newName(name, why)) return false;
  parser_->arrays.push_back({name, std::move(values)});
  return true;
}

bool ExpressionScope::evaluate(const std::string& text, std::vector<double>& values, std::string& why) const {
  values.clear();
  if (!readable(text, why)) return false;
  // Only an array's name alone, after trimming, yields the whole array. A text such as "a+1" goes
  // to the parser, whose error is turned into the array message in compute.
  if (const std::vector<double>* a = parser_->array(trimmed(text))) {
    values = *a;
    return true;
  }
  return compute(text, nullptr, 1, values, why);
}

bool ExpressionScope::evaluateEach(const std::string& text, size_t count, std::vector<double>& values,
                                   std::string& why) const {
  values.clear();
  if (!readable(text, why)) return false;
  // k must be free, because it is bound as a parser variable below for the length of this call.
  if (defined(kIndexName)) {
    why = std::string("'") + kIndexName + "' is a variable already, and the index of an array made by an " +
          "expression: rename the variable";
    return false;
  }
  if (isArray(text)) {
    why = "'" + trimmed(text) + "' is an array: an array made by an expression has one number per " + kIndexName;
    return false;
  }
  double index = 0.0;
  // The parser holds the address of the local index. It is removed right after compute, which
  // catches the parser's errors, so no pointer to index outlives the call.
  parser_->parser.DefineVar(kIndexName, &index);
  const bool done = compute(text, &index, count, values, why);
  parser_->parser.RemoveVar(kIndexName);
  return done;
}

bool ExpressionScope::compute(const std::string& text, double* index, size_t count, std::vector<double>& values,
                              std::string& why) const {
  values.reserve(count);
  try {
    // The text is set once and then evaluated once per index. For count 3, k takes 0, 1 and 2, and
    // values gets three numbers.
    parser_->parser.SetExpr(text);
    for (size_t k = 0; k < count; ++k) {
      if (index != nullptr) *index = static_cast<double>(k);
      const double v = parser_->parser.Eval();
      // A top-level comma such as "1, 2" yields two results, and only one is allowed.
      if (parser_->parser.GetNumResults() != 1) {
        why = "one expression only: a comma separates the arguments of min and max";
        return false;
      }
      if (!isfinite(v)) {
        // For "1/k" with count 2, k = 0 gives infinity and the message reads "the result at k = 0
        // is infinite".
        const std::string at = index != nullptr ? " at " + std::string(kIndexName) + " = " + std::to_string(k) : "";
        why = "the result" + at + " is " + (isnan(v) ? "not a number" : "infinite");
        return false;
      }
      values.push_back(v);
    }
  } catch (const mu::ParserError& e) {
    const std::string token = e.GetToken();
    // An unknown token that begins like a name is sorted into three cases: an array used inside an
    // expression, a function written without parentheses such as "sin", or a name nothing defines.
    if (e.GetCode() == mu::ecUNASSIGNABLE_TOKEN && !token.empty() && nameStart(token[0])) {
      const mu::funmap_type& funs = parser_->parser.GetFunDef();
      if (parser_->array(token) != nullptr)
        why = "'" + token + "' is an array: an expression gives an array only when it is the array's name alone";
      else if (funs.find(token) != funs.end())
        why = "'" + token + "' is a function: write " + token + "(...)";
      else
        why = "unknown name '" + token + "' (the variables above it, " +
              (index != nullptr ? std::string(kIndexName) + ", " : "") + "pi and the functions " +
              std::string(kExpressionFunctions) + ")";
    } else if (e.GetCode() == mu::ecUNASSIGNABLE_TOKEN) {
      // GetPos counts from 0, so the 1 added here reports the first character as character 1.
      why = "cannot read '" + token + "' (character " + std::to_string(e.GetPos() + 1) + ")";
    } else {
      why = e.GetMsg();
    }
    return false;
  }
  return true;
}

}  // namespace blocksim
