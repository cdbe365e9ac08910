// A model's variables ([vars]) and the expressions that use them: every
// inline table { expr = "..." } of the document is replaced by its value
// before the model reader checks the document, so that the value passes
// every check a number or array written in its place does.
#ifndef BLOCKSIM_VARS_H
#define BLOCKSIM_VARS_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "budget.h"
#include "values_toml.h"

namespace blocksim {

// Evaluates [vars] in the order they are written (each may use those above
// it) and replaces the expressions of the rest of the document. where(LINE)
// starts a message about a line. The arrays expressions make are counted
// against budget (what they add to the document goes to addedBytes). On
// failure returns false with one "FILE:LINE: WHAT" per mistake.
bool expandExpressions(toml::table& doc, const std::function<std::string(int line)>& where, MemoryBudget& budget,
                       uint64_t& addedBytes, std::vector<std::string>& mistakes);

}  // namespace blocksim

#endif
