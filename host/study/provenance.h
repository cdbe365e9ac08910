// The provenance of a study's rows: what a point's result depends on besides
// its own values. It is the program that runs the points with the host's
// libraries (lib/libax.so and lib/libplg.so beside its folder) by their
// build IDs, every plug-in the model's blocks name (file digest and
// plgVersion), the model and its data files, and the study's settings that
// change a row (the model's name as the study writes it, stop_time, the
// statistics with their settling time and error rates). The study's axes and seeds are not part of it: they make
// the points, whose values are their rows' own keys (rowstore.h), so adding
// values or seeds keeps the rows made before. Neither are the time limit (a
// point stopped at it is run again anyway), [stop] (the floor is decided on
// the table's rows, not in a point's run) nor [plot].
#ifndef BLOCKSIM_PROVENANCE_H
#define BLOCKSIM_PROVENANCE_H

#include <memory>
#include <string>
#include <vector>

#include "instance.h"
#include "study.h"

namespace blocksim {

struct Provenance {
  std::string key;   // SHA-256 of everything above: a kept row of another key is not taken
  std::string text;  // provenance.toml beside the table: the same, readable, and the study's own digest
  // The plug-ins loaded for their plgVersion, kept loaded while this lives so
  // that the sweep's own loading of them finds them loaded.
  std::vector<std::shared_ptr<Plugin>> plugins;
};

// `program` is the blocksim that runs the points, `pluginDir` the folder its
// runs load the plug-ins from (empty: the one beside the program).
Provenance provenanceOf(const Study& study, const std::string& program, const std::string& pluginDir);

}  // namespace blocksim

#endif
