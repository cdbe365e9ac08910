#include "npy.h"

#include <string.h>

namespace blocksim {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the .npy writer stores the doubles as they are in memory");

std::string npyHeader(uint64_t rows, uint64_t columns, size_t length) {
  std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                     std::to_string(columns) + "), }";
  const size_t prefix = 10;  // magic, version, text length
  const size_t least = prefix + text.size() + 1;
  if (length < least) length = (least + 63) / 64 * 64;
  text.append(length - prefix - text.size() - 1, ' ');
  text += '\n';
  const size_t n = text.size();
  std::string header("\x93NUMPY\x01\x00", 8);
  header += static_cast<char>(n & 0xFF);
  header += static_cast<char>(n >> 8);
  return header + text;
}

void NpyWriter::setColumns(std::vector<CsvColumns> columns) {
  columns_ = std::move(columns);
  values_ = 1;
  for (const CsvColumns& c : columns_) values_ += c.count;
  // Whole rows, at least one, of about a batch's bytes.
  const size_t rows = CsvWriter::kBatchBytes / sizeof(double) / values_ + 1;
  batch_.assign(rows * values_, 0.0);
  used_ = 0;
}

void NpyWriter::writeHeader(uint64_t rows) {
  const std::string header = npyHeader(rows, values_);
  headerLength_ = header.size();
  out_.write(header.data(), static_cast<std::streamsize>(header.size()));
}

void NpyWriter::writeRow(double time) {
  double* p = batch_.data() + used_;
  *p++ = time;
  for (const CsvColumns& c : columns_) {
    if (c.count == 1)
      memcpy(p, c.values, sizeof(double));  // inline, the bits as they are
    else
      memcpy(p, c.values, c.count * sizeof(double));
    p += c.count;
  }
  used_ += values_;
  ++rows_;
  if (used_ == batch_.size()) emit();
}

void NpyWriter::emit() {
  out_.write(reinterpret_cast<const char*>(batch_.data()), static_cast<std::streamsize>(used_ * sizeof(double)));
  used_ = 0;
}

void NpyWriter::flush() {
  emit();
  if (!out_.good()) return;
  // The row count of a run that ended early is below the one the header
  // was made for, so the header keeps its length.
  const std::string header = npyHeader(rows_, values_, headerLength_);
  if (header.size() != headerLength_) return;  // (fewer rows never need more room)
  const std::streampos end = out_.tellp();
  out_.seekp(0);
  out_.write(header.data(), static_cast<std::streamsize>(header.size()));
  out_.seekp(end);
  out_.flush();
}

std::string NpyWriter::columnNames() const {
  std::string names = "time\n";
  for (const CsvColumns& c : columns_)
    for (size_t i = 0; i < c.count; ++i) names += c.name + "[" + std::to_string(c.first + i) + "]\n";
  return names;
}

}  // namespace blocksim
