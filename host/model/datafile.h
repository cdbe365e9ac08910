// The rows of a `file` source's data file: a CSV of rows "time, out0, out1,
// ...". Blank lines and lines starting with '#' are skipped, and a first
// line whose first field is no number is a header. Parsing is apart from the
// file and the memory budget: the reader gives it one line at a time and
// decides itself what the rows may take.
#ifndef BLOCKSIM_DATAFILE_H
#define BLOCKSIM_DATAFILE_H

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

namespace blocksim {

// The most values (times and outputs) a data file may hold.
const size_t kMaxDataValues = size_t(1) << 24;

// What the lines so far tell about the next one.
struct DataRows {
  size_t columns = 0;       // fields of a row, from the first row (0 before it)
  bool firstLine = true;    // no line with fields yet (a header may come)
  bool anyRow = false;
  double lastTime = 0.0;
  size_t values = 0;        // outputs in the rows so far (times not counted)
  std::vector<double> row;  // after DataLine::Row: the time, then the outputs
};

enum class DataLine { Skip, Row, Mistake };

// Parses one line (without its line feed; a carriage return at its end is
// dropped). On Row the row is in rows.row and counted as read; on Mistake
// why says what is wrong with the line, and the file is to be given up.
DataLine parseDataLine(std::string_view line, DataRows& rows, std::string& why);

}  // namespace blocksim

#endif
