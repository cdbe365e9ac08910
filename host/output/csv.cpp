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
  recent_ = std::make_unique<Slot[]>(size_t{1} << kRecentBits);
  for (size_t i = 0; i < size_t{1} << kRecentBits; ++i) {
    recent_[i].bits = 0;
    recent_[i].text[0] = '0';
    recent_[i].text[23] = 1;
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
  static_assert(sizeof(Slot) == 32 && kNumberChars >= sizeof Slot::text, "a slot's text is copied whole");
  Slot* const recent = recent_.get();
  char* p = writeStepTime(start + used_, time);
  for (const CsvColumns& c : columns_) {
    for (size_t i = 0; i < c.count; ++i) {
      *p++ = ',';
      uint64_t bits;
      memcpy(&bits, c.values + i, sizeof bits);
      // The slot: the two halves of the bits folded, spread by a product.
      const uint32_t folded = static_cast<uint32_t>(bits >> 32) ^ static_cast<uint32_t>(bits);
      Slot& slot = recent[(folded * 0x9E3779B1u) >> (32 - kRecentBits)];
      if (slot.bits == bits) {
        // The slot's 24 bytes: the row has room for kNumberChars at every value.
        memcpy(p, slot.text, sizeof slot.text);
        p += slot.text[23];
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
// there. (Written in the slot first and copied to the row, the row waits for
// bytes just written; written in both places, the digits are placed twice:
// both measured slower.)
char* CsvWriter::writeNew(char* at, double v, Slot& slot) {
  char* const end = writeNumber(at, v);
  const auto length = static_cast<size_t>(end - at);
  if (length < sizeof slot.text) {
    memcpy(slot.text, at, sizeof slot.text);
    slot.text[23] = static_cast<char>(length);
    memcpy(&slot.bits, &v, sizeof v);
  }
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
