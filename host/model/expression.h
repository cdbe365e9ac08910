// Arithmetic expressions of a model's variables ("sqrt(1 / (2 * rate))"),
// evaluated by a parser that knows only the names given here: the functions
// listed in kExpressionFunctions, the constant pi and the variables defined
// so far. An expression reaches no file, process or clock, and its length is
// bounded.
#ifndef BLOCKSIM_EXPRESSION_H
#define BLOCKSIM_EXPRESSION_H

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

namespace blocksim {

// The longest expression and the most variables a model may have.
const size_t kMaxExpressionChars = 1000;
const size_t kMaxVariables = 1000;

// The functions, for messages and the documentation.
extern const char kExpressionFunctions[];
// The index of an array made by an expression: k = 0, 1, ..., count - 1.
extern const char kIndexName[];

class ExpressionScope {
 public:
  ExpressionScope();
  ~ExpressionScope();
  ExpressionScope(const ExpressionScope&) = delete;
  ExpressionScope& operator=(const ExpressionScope&) = delete;

  // Defines a variable of one value, or of several (an array, usable only
  // by its name alone). False with why when the name is taken or no name.
  bool define(const std::string& name, double value, std::string& why);
  bool defineArray(const std::string& name, std::vector<double> values, std::string& why);
  bool defined(const std::string& name) const;
  // Whether text (blanks around it aside) is the name of an array variable.
  bool isArray(const std::string& text) const;

  // Evaluates text: one number, or the values of an array variable when the
  // text is its name alone. False with why (what is wrong, without the
  // expression) on a syntax mistake, an unknown name, or a result that is
  // not finite.
  bool evaluate(const std::string& text, std::vector<double>& values, std::string& why) const;
  // Evaluates text once for each index k = 0, 1, ..., count - 1 (a name
  // only text has), into count values; false with why as evaluate, naming
  // the first k whose result is not finite.
  bool evaluateEach(const std::string& text, size_t count, std::vector<double>& values, std::string& why) const;

 private:
  bool newName(const std::string& name, std::string& why) const;
  bool compute(const std::string& text, double* index, size_t count, std::vector<double>& values,
               std::string& why) const;
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace blocksim

#endif
