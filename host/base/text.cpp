#include "text.h"

#include <math.h>

#include <charconv>

namespace blocksim {

void appendNumber(std::string& out, double v) {
  if (isnan(v)) {
    out += "nan";
    return;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

std::string formatNumber(double v) {
  std::string s;
  appendNumber(s, v);
  return s;
}

std::string escapeMessage(const std::string& msg) {
  std::string out;
  for (char c : msg) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

size_t displayWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool hasControlCharacter(const std::string& text) {
  for (char c : text)
    if (isControlCharacter(c)) return true;
  return false;
}

}  // namespace blocksim
