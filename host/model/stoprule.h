// The [stop] table of a model file: conditions on signal elements, any one
// of which ends the run at the first step where it holds.
//
//   [stop]
//   when = ["ber[1] >= 100", "ber[2] >= 1e7"]
#ifndef BLOCKSIM_STOPRULE_H
#define BLOCKSIM_STOPRULE_H

#include <toml++/toml.h>

#include <functional>
#include <string>

#include "model.h"

namespace blocksim {

class ExpressionScope;

// At most this many conditions: each is checked after every step.
const size_t kMaxStopConditions = 64;

// Reads [stop] into model.stopWhen (references not yet resolved: the reader
// resolves them with the others). Each mistake goes to mistake(line, what).
void readStopTable(const toml::node& value, Model& model,
                   const std::function<void(int line, const std::string& what)>& mistake);

// Replaces, in the document's [stop] table, each condition's value that is
// an expression of the model's variables ("ber[1] >= max_errors") by the
// number it has ("ber[1] >= 1000"), so that --set and a study can change it
// and the run names the value it stops at. Called once [vars] is evaluated;
// each mistake goes to mistake(line, what).
void evaluateStopValues(toml::node& stop, const ExpressionScope& scope,
                        const std::function<void(int line, const std::string& what)>& mistake);

// Parses "REF >= VALUE" or "REF <= VALUE"; false with why otherwise.
bool parseStopCondition(const std::string& text, StopCondition& c, std::string& why);

}  // namespace blocksim

#endif
