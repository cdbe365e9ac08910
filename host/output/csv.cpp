#include "csv.h"

#include "text.h"

namespace blocksim {

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void CsvWriter::setColumns(std::vector<CsvColumns> columns) {
  columns_ = std::move(columns);
  // The longest row: every number at its longest (24 characters, as in
  // "-2.2250738585072014e-308") and a separator each.
  size_t values = 1;
  for (const CsvColumns& c : columns_) values += c.count;
  rows_.assign(kBatchBytes + values * (kNumberChars + 1) + 1, '\0');
  used_ = 0;
}

void CsvWriter::writeHeader() {
  std::string line = "time";
  for (const CsvColumns& c : columns_) {
    for (size_t i = 0; i < c.count; ++i) {
      line += ',';
      line += c.name;
      line += '[';
      line += std::to_string(c.first + i);
      line += ']';
    }
  }
  line += '\n';
  emit(line.data(), line.size());
}

void CsvWriter::writeRow(double time) {
  if (rows_.empty()) setColumns(std::move(columns_));
  char* const start = rows_.data();
  char* p = writeNumber(start + used_, time);
  for (const CsvColumns& c : columns_) {
    for (size_t i = 0; i < c.count; ++i) {
      *p++ = ',';
      p = writeNumber(p, c.values[i]);
    }
  }
  *p++ = '\n';
  used_ = static_cast<size_t>(p - start);
  if (used_ >= kBatchBytes) {
    emit(start, used_);
    used_ = 0;
  }
}

void CsvWriter::emit(const char* text, size_t size) {
  for (std::ostream* s : streams_) s->write(text, static_cast<std::streamsize>(size));
}

void CsvWriter::flush() {
  emit(rows_.data(), used_);
  used_ = 0;
  for (std::ostream* s : streams_) s->flush();
}

bool CsvWriter::good() const {
  for (std::ostream* s : streams_)
    if (!s->good()) return false;
  return true;
}

}  // namespace blocksim
