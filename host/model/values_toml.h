// Block parameter values taken from a parsed TOML document (model files).
#ifndef BLOCKSIM_VALUES_TOML_H
#define BLOCKSIM_VALUES_TOML_H

#include <toml++/toml.h>

#include <functional>
#include <string>

#include "values.h"

namespace blocksim {

// Parses TOML text (throws toml::parse_error). The parser cannot unwind from
// a failed allocation (it allocates inside functions it declares noexcept),
// so such a failure ends the process through std::terminate; while it
// parses, tomlParserRunning() is true, so that blocksim's terminate handler
// can say what happened.
toml::table parseToml(std::string_view text, std::string_view path = {});
bool tomlParserRunning();

// The one way a reader takes TOML text: refuses text that tomlTextIsSafe
// refuses, then asks admit (if given) whether to go on (a memory budget; on
// false it has set err itself), then parses into doc. On failure err is
// where(LINE, refused) followed by what is wrong; refused is true for text
// tomlTextIsSafe refused, LINE the line of the text the fault is on. A
// string left open is reported as such (the parser sees the line feed that
// ends its line as a control character).
bool readTomlText(const std::string& text, std::string_view path, toml::table& doc,
                  const std::function<std::string(int line, bool refused)>& where, std::string& err,
                  const std::function<bool(std::string& err)>& admit = {});

// The line of the model text a parsed value came from.
inline int lineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

// A TOML integer or float as a double; false for any other value.
bool tomlNumber(const toml::node& n, double& out);

// Returns a new host array, or null with err set.
axArray* arrayFromToml(const toml::node& value, std::string& err);
// The bytes the array of a value would take (arrayBytes of its element
// count), found without making it; a value that is no array counts as empty.
uint64_t tomlValueBytes(const toml::node& value);

}  // namespace blocksim

#endif
