// The floor of a study's error rate ([stop] rate_below): once the rate,
// pooled over the seeds, is below it at a value of the first [[vary]], the
// points at the later values of that line (the same values of the other
// axes) are skipped. The floor is decided on the rows of the points done, in
// the order of the first axis: a value counts only once every point of it and
// of the values before it on its line is done. So the skipped points depend
// on the points' results alone, not on -j or on where the points ran: a
// point already started when its line falls below the floor is recorded as
// skipped all the same.
#ifndef BLOCKSIM_RATEFLOOR_H
#define BLOCKSIM_RATEFLOOR_H

#include <stddef.h>

#include <string>
#include <vector>

#include "study.h"

namespace blocksim {

// The rows of the points the floor skips, decided as the points are done.
class RateFloorWatch {
 public:
  explicit RateFloorWatch(const Study& study);

  // The row of point k when the floor skips it ("" when it does not, yet):
  // status 0 and "skipped: the error rate NAME fell below FLOOR at AXIS =
  // VALUE". rows holds the row of each point done ("" for the others).
  std::string skippedRow(const std::vector<std::string>& rows, size_t k);

 private:
  // Per line: the values known to be above the floor, and the value below
  // it once known.
  struct Line {
    size_t above = 0;
    size_t below = static_cast<size_t>(-1);
  };
  void advance(const std::vector<std::string>& rows, Line& line, size_t index, size_t end);

  const Study& study_;
  size_t lines_ = 0, first_ = 0;
  std::vector<Line> state_;
};

// Replaces the rows of every point past the floor by their skipped rows;
// the number replaced and, of those, how many had failed.
size_t skipPastFloor(const Study& study, std::vector<std::string>& rows, size_t& failedBefore);

}  // namespace blocksim

#endif
