#include "csv.h"

#include <string.h>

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
  // Every slot starts as the text of 0, right for whichever slot 0 is looked for in.
  recent_ = std::make_unique<Recent>();
  for (char* text : recent_->text) {
    text[0] = '0';
    text[31] = 1;
  }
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
  static_assert(kNumberChars == sizeof Recent::text[0], "a slot holds a number's room");
  Recent& recent = *recent_;
  char* p = writeNumber(start + used_, time);
  for (const CsvColumns& c : columns_) {
    for (size_t i = 0; i < c.count; ++i) {
      *p++ = ',';
      uint64_t bits;
      memcpy(&bits, c.values + i, sizeof bits);
      // The slot: the two halves of the bits folded, spread by a product.
      const uint32_t folded = static_cast<uint32_t>(bits >> 32) ^ static_cast<uint32_t>(bits);
      const size_t slot = (folded * 0x9E3779B1u) >> (32 - kRecentBits);
      if (recent.bits[slot] == bits) {
        // The whole slot: the row has room for kNumberChars at every value.
        memcpy(p, recent.text[slot], sizeof recent.text[slot]);
        p += recent.text[slot][31];
      } else {
        p = writeNew(p, c.values[i], slot);
      }
    }
  }
  *p++ = '\n';
  used_ = static_cast<size_t>(p - start);
  if (used_ >= kBatchBytes) {
    emit(start, used_);
    used_ = 0;
  }
}

// A number not in its slot: written in the row, then copied to the slot from
// there (reading the text at once from where it was just written would wait
// for the writes; here nothing waits for that copy).
char* CsvWriter::writeNew(char* at, double v, size_t slot) {
  char* const end = writeNumber(at, v);
  char* const text = recent_->text[slot];
  memcpy(text, at, kNumberChars);
  text[31] = static_cast<char>(end - at);
  memcpy(&recent_->bits[slot], &v, sizeof v);
  return end;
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
