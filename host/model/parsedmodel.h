// A model file read and parsed once, for a process that reads the same model
// many times with other --set values: a sweep parses its study's model before
// any point, and each point's process (a fork of the sweep) reads the model
// from this tree instead of the file. The process owns its copy of the tree,
// so the point's --set values are written into it in place.
#ifndef BLOCKSIM_PARSEDMODEL_H
#define BLOCKSIM_PARSEDMODEL_H

#include <stdint.h>

#include <string>

#include "values_toml.h"

namespace blocksim {

struct ParsedModel {
  bool ok = false;  // false: the reader reads the file itself (and says what is wrong)
  toml::table doc;
  int textLines = 0;
  uint64_t textBytes = 0;
};

// Reads and parses the model file as readModel does with this memory limit;
// false (parsed.ok false) where readModel would report a mistake in doing so.
bool parseModelFile(const std::string& path, uint64_t memoryLimit, ParsedModel& parsed);

}  // namespace blocksim

#endif
