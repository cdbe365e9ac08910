/*
 * Parses a data file one line at a time into rows of a time followed by outputs. DataRows carries
 * what earlier lines settled between calls: whether a header may still come, the column count, the
 * last time and a running count of outputs. Each new line is checked against these, and the checks
 * run in a fixed order: width, then number, then time, then size.
 */
#include "datafile.h"

#include <math.h>

#include "values.h"

namespace blocksim {

namespace {

// Only spaces and tabs are trimmed; a line of nothing else gives an empty view, so it is skipped
// like a blank line.
std::string_view trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

DataLine parseDataLine(std::string_view line, DataRows& rows, std::string& why) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view text = trimmed(line);
  if (text.empty() || text[0] == '#') return DataLine::Skip;
  // The fields, parsed up to the first that is no number; a first row that
  // does not start with a number is a header.
  rows.row.clear();
  size_t fields = 0;
  std::string bad;
  for (size_t at = 0;;) {
    const size_t comma = line.find(',', at);
    const size_t end = comma == std::string_view::npos ? line.size() : comma;
    // Allows one time field plus kMaxVectorLength outputs, and stops the line as soon as it has
    // more, before the rest is split.
    if (++fields > static_cast<size_t>(kMaxVectorLength) + 1) {
      why = "the row has more than " + std::to_string(kMaxVectorLength) + " values, more than the host allocates";
      return DataLine::Mistake;
    }
    const std::string f(trimmed(line.substr(at, end - at)));
    double v = 0.0;
    // After the first field that is no number, later fields are still counted but no longer parsed
    // or pushed. That lets a wrong field count be reported ahead of the bad value.
    if (bad.empty() && !parseNumber(f, v)) bad = "'" + f + "'";
    if (bad.empty()) rows.row.push_back(v);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  const bool first = rows.firstLine;
  rows.firstLine = false;
  // Only the first line with fields may be a header, and only when its first field is no number; a
  // first line such as "1, x" is a row with a bad value.
  if (first && rows.row.empty()) return DataLine::Skip;  // header
  // The first row fixes the width. For "0, 1, 2" columns becomes 3, and every later row must also
  // have 3 fields.
  if (rows.columns == 0) {
    rows.columns = fields;
    if (fields < 2) {
      why = "a row needs a time and at least one value";
      return DataLine::Mistake;
    }
  } else if (fields != rows.columns) {
    why = "the row has " + std::to_string(fields) + " fields, the first row " + std::to_string(rows.columns);
    return DataLine::Mistake;
  }
  if (!bad.empty()) {
    why = bad + " is no number";
    return DataLine::Mistake;
  }
  const double time = rows.row[0];
  if (!isfinite(time)) {
    why = "the time must be finite";
    return DataLine::Mistake;
  }
  // Equal times pass: only a time below the previous row's is refused.
  if (rows.anyRow && time < rows.lastTime) {
    why = "the times must not decrease";
    return DataLine::Mistake;
  }
  if (rows.values + fields > kMaxDataValues) {
    why = "the data file has more than 2^24 values";
    return DataLine::Mistake;
  }
  rows.anyRow = true;
  rows.lastTime = time;
  rows.values += fields - 1;
  return DataLine::Row;
}

}  // namespace blocksim
