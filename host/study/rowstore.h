// The rows a sweep keeps in its results folder as its points finish, so that
// a sweep run again (after an interrupt, or with values or seeds added) runs
// only the points without one, and --gather builds the table of a Slurm
// array. A row is known by the --set values of its point (Study::sets, the
// seeds included) and the provenance it was made with, never by its point
// number, which changes when values are added: the file is named by the
// values (RESULTS/rows/SHA-256.csv) and holds the provenance key, the values
// and the row without its leading cells, which are made again from the
// current study.
#ifndef BLOCKSIM_ROWSTORE_H
#define BLOCKSIM_ROWSTORE_H

#include <stddef.h>

#include <string>

#include "study.h"

namespace blocksim {

class RowStore {
 public:
  RowStore(const Study& study, const std::string& results, const std::string& key);

  const std::string& folder() const { return folder_; }
  std::string path(size_t k) const;

  enum Kept { None, Taken, OtherProvenance };
  // The kept row of point k, numbered k (or None / OtherProvenance with the
  // row left empty).
  Kept load(size_t k, std::string& row) const;
  // Keeps the row of point k (written beside and renamed: whole or not at
  // all); false when it cannot be written.
  bool keep(size_t k, const std::string& row) const;

  // Whether a sweep run again takes the kept row rather than running its
  // point: a complete point and a model's own failure (a block error, a
  // mistake in a --set value, a write outside a vector: statuses 0 to 3),
  // which the same run would give again. A point killed, stopped at its time
  // limit, not started or whose result was not written runs again: its row
  // says how the run ended, not what the model gives. (Rows not run because
  // the sweep stopped, and those the error-rate floor skips, are never kept.)
  static bool done(const Study& study, const std::string& row);

 private:
  const Study& study_;
  std::string folder_, line_;
};

}  // namespace blocksim

#endif
