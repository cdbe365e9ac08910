// The CSV log of `blocksim run`: a header "time,NAME[0],..." and one row per
// logged major step. Rows are built in one buffer made when the columns are
// set, so writing a row does not allocate, and go to the streams some rows at
// a time (every kBatchBytes, and at flush()).
#ifndef BLOCKSIM_CSV_H
#define BLOCKSIM_CSV_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace blocksim {

// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a
// line break.
std::string csvField(const std::string& text);

// One logged column group: `count` outputs of a block starting at `values`,
// headed NAME[first], NAME[first+1], ...
struct CsvColumns {
  std::string name;
  const double* values = nullptr;
  size_t first = 0;
  size_t count = 0;
};

// A log of a run: a row per logged step.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void writeRow(double time) = 0;
  virtual void flush() = 0;
  // False once writing has failed (a full disk, a closed pipe).
  virtual bool good() const = 0;
};

class CsvWriter : public LogWriter {
 public:
  // Rows go to every stream given (the log and, for a plot, a copy).
  explicit CsvWriter(std::vector<std::ostream*> streams) : streams_(std::move(streams)) {}

  static const size_t kBatchBytes = 16384;

  void setColumns(std::vector<CsvColumns> columns);
  const std::vector<CsvColumns>& columns() const { return columns_; }
  void writeHeader();
  void writeRow(double time) override;
  void flush() override;
  bool good() const override;

 private:
  void emit(const char* text, size_t size);

  // The texts of numbers written lately, by their bits. Logs repeat values (a
  // quantizer's levels, symbols and bits, a value held over steps, a copy of
  // another column, a sum that comes back to where it was), and copying a
  // text is cheaper than finding its shortest digits again. Direct-mapped: a
  // number takes the place of the one in its slot. A slot holds the bits, the
  // text and its length in 32 bytes, so that a look-up reads one cache line;
  // a text of 24 characters (a negative number of 17 digits with an exponent
  // of 3) is not kept. 2^14 slots (512 KiB) find sums and levels that come
  // back after thousands of values.
  static const int kRecentBits = 14;
  struct alignas(32) Slot {
    uint64_t bits;
    char text[24];  // the length in the last byte
  };
  char* writeNew(char* at, double v, Slot& slot);
  std::unique_ptr<Slot[]> recent_;

  std::vector<std::ostream*> streams_;
  std::vector<CsvColumns> columns_;
  std::vector<char> rows_;  // kBatchBytes and the room of a row at its longest
  size_t used_ = 0;
};

}  // namespace blocksim

#endif
