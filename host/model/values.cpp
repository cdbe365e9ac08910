/*
 * Turns TOML values into axArray values, and guards the TOML parser against bytes it must not see.
 * A value given as text goes through arrayFromText, which parses it as "v = TEXT". The text is
 * checked by tomlTextIsSafe, escaped by escapeNonAscii inside parseToml, and the node is then
 * converted by arrayFromToml. The result is a double scalar, a char array, a row vector, a matrix
 * or a typed array table. tomlValueBytes estimates a node's cost from its shape so a MemoryBudget
 * can be charged before the array exists, and takeReading charges for the parse tree itself.
 */
#include "values_toml.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace blocksim {

// Integers and floating-point values both become doubles. Any other node gives false and leaves
// out untouched. Integers larger than 2^53 round to the nearest double.
bool tomlNumber(const toml::node& n, double& out) {
  if (auto i = n.as_integer()) {
    out = static_cast<double>(i->get());
    return true;
  }
  if (auto f = n.as_floating_point()) {
    out = f->get();
    return true;
  }
  return false;
}

namespace {

// Maps the class name of an array table to its class id; "logical" is stored as uint8 with the
// logical flag set.
struct ClassName {
  const char* name;
  int id;
  bool logical;
};
const ClassName kClasses[] = {{"double", axDOUBLE_CLASS, false}, {"single", axSINGLE_CLASS, false},
                              {"int8", axINT8_CLASS, false},     {"uint8", axUINT8_CLASS, false},
                              {"int16", axINT16_CLASS, false},   {"uint16", axUINT16_CLASS, false},
                              {"int32", axINT32_CLASS, false},   {"uint32", axUINT32_CLASS, false},
                              {"logical", axUINT8_CLASS, true},  {"char", axCHAR_CLASS, false}};

// { rows = R, cols = C, data = [...] (column by column), imag = [...],
//   class = "int8" }
axArray* fromTable(const toml::table& t, std::string& err) {
  // Every key is checked first, so a misspelled key is refused even when rows and cols are valid.
  for (auto&& [key, value] : t) {
    (void)value;
    std::string k(key.str());
    if (k != "rows" && k != "cols" && k != "data" && k != "imag" && k != "class") {
      err = "unknown key '" + k + "' in an array table (rows, cols, data, imag, class)";
      return nullptr;
    }
  }
  auto rows = t["rows"].value<int64_t>();
  auto cols = t["cols"].value<int64_t>();
  // Each side may be at most 2^20 and the product at most 2^22; the product is formed only after
  // both bounds hold, so it cannot overflow. For example, rows = 2048 and cols = 4096 give 2^23
  // elements and are refused.
  if (!rows || !cols || *rows < 0 || *cols < 0 || *rows > (1 << 20) || *cols > (1 << 20) ||
      *rows * *cols > (1 << 22)) {
    err = "an array table needs rows and cols between 0 and 2^20 (at most 2^22 elements)";
    return nullptr;
  }
  size_t count = static_cast<size_t>(*rows * *cols);
  std::vector<double> re(count, 0.0), im;
  // A missing key leaves into as it was: re all zeros and im empty. A key with a non-array value,
  // or with a length other than rows*cols, is a mistake; rows = 2 and cols = 3 need exactly 6
  // numbers, given column by column.
  auto fill = [&](const char* key, std::vector<double>& into) -> bool {
    const toml::array* arr = t[key].as_array();
    if (arr == nullptr) {
      if (t.contains(key)) {
        err = std::string(key) + " must be an array of numbers";
        return false;
      }
      return true;
    }
    if (arr->size() != count) {
      err = std::string(key) + " has " + std::to_string(arr->size()) + " numbers, rows*cols is " +
            std::to_string(count);
      return false;
    }
    into.assign(count, 0.0);
    for (size_t i = 0; i < count; ++i) {
      if (!tomlNumber(*arr->get(i), into[i])) {
        err = std::string(key) + " must hold numbers only";
        return false;
      }
    }
    return true;
  };
  if (!fill("data", re) || !fill("imag", im)) return nullptr;
  int classId = axDOUBLE_CLASS;
  bool logical = false;
  // Without a class key the array is double; a name not in kClasses is refused.
  if (auto cls = t["class"].value<std::string>()) {
    bool found = false;
    for (const ClassName& c : kClasses) {
      if (*cls == c.name) {
        classId = c.id;
        logical = c.logical;
        found = true;
      }
    }
    if (!found) {
      err = "unknown class '" + *cls + "'";
      return nullptr;
    }
  }
  if (!im.empty() && classId != axDOUBLE_CLASS) {
    err = "only double arrays can have an imaginary part";
    return nullptr;
  }
  int m = static_cast<int>(*rows), n = static_cast<int>(*cols);
  // With an imaginary part the array is a complex double matrix; otherwise it has the class chosen
  // above.
  axArray* a = im.empty() ? axCreateClassMatrix(m, n, classId, logical) : axCreateDoubleMatrix(m, n, 1);
  for (size_t i = 0; i < count; ++i) axGetPr(a)[i] = re[i];
  for (size_t i = 0; i < im.size(); ++i) axGetPi(a)[i] = im[i];
  return a;
}

axArray* fromArray(const toml::array& arr, std::string& err) {
  // An empty array is a 0×0 double matrix.
  if (arr.empty()) return axCreateDoubleMatrix(0, 0, 0);
  // Only the first element decides between a matrix and a row vector; each later element is
  // checked against that choice.
  if (arr.get(0)->is_array()) {
    // A matrix, row by row.
    size_t rows = arr.size();
    size_t cols = arr.get(0)->as_array()->size();
    // The size is checked from the first row's length before any row is read, so an oversized
    // matrix is refused before v is allocated.
    if (rows * cols > (1u << 22)) {
      err = "matrix too large";
      return nullptr;
    }
    std::vector<double> v(rows * cols);
    for (size_t r = 0; r < rows; ++r) {
      const toml::array* row = arr.get(r)->as_array();
      if (row == nullptr || row->size() != cols) {
        err = "every row of a matrix must be an array of the same length";
        return nullptr;
      }
      for (size_t c = 0; c < cols; ++c) {
        // Rows come in order but are stored column by column: [[1, 2], [3, 4]] fills v with 1, 3,
        // 2, 4.
        if (!tomlNumber(*row->get(c), v[r + rows * c])) {
          err = "a matrix must hold numbers only";
          return nullptr;
        }
      }
    }
    // Empty rows such as [[], []] give a 2×0 matrix, returned before any copy.
    if (cols == 0) return axCreateDoubleMatrix(static_cast<int>(rows), 0, 0);
    axArray* a = axCreateDoubleMatrix(static_cast<int>(rows), static_cast<int>(cols), 0);
    memcpy(axGetPr(a), v.data(), v.size() * sizeof(double));
    return a;
  }
  if (arr.size() > (1u << 22)) {
    err = "array too large";
    return nullptr;
  }
  // A flat array is a 1×N row vector. On a non-number, the partly filled array is destroyed before
  // returning.
  axArray* a = axCreateDoubleMatrix(1, static_cast<int>(arr.size()), 0);
  for (size_t i = 0; i < arr.size(); ++i) {
    if (!tomlNumber(*arr.get(i), axGetPr(a)[i])) {
      axDestroyArray(a);
      err = "an array must hold numbers only (or arrays of numbers for a matrix)";
      return nullptr;
    }
  }
  return a;
}

}  // namespace

axArray* arrayFromToml(const toml::node& value, std::string& err) {
  double d;
  if (tomlNumber(value, d)) {
    axArray* a = axCreateDoubleMatrix(1, 1, 0);
    axGetPr(a)[0] = d;
    return a;
  }
  // Booleans, dates and times match none of these cases and end in the error below.
  if (auto s = value.as_string()) return axCreateCharArray(s->get().c_str());
  if (auto arr = value.as_array()) return fromArray(*arr, err);
  if (auto t = value.as_table()) return fromTable(*t, err);
  err = "a value must be a number, an array, a string or an inline table";
  return nullptr;
}

namespace {
bool parserRunning = false;
}  // namespace

toml::table parseToml(std::string_view text, std::string_view path) {
  // Running sets the flag and the allocation switch before parsing. Its destructor resets both on
  // return and also when toml::parse throws, so the caller's catch already sees them reset.
  struct Running {
    Running() {
      parserRunning = true;
      axHoldAllocationSwitch(true);
    }
    ~Running() {
      axHoldAllocationSwitch(false);
      parserRunning = false;
    }
  } running;
  // No byte outside ASCII reaches the parser: where it would classify one
  // (asking whether it is blank) it runs into __builtin_unreachable() for
  // many of them. Written as an escape, a character keeps its meaning in a
  // double-quoted string; anywhere else the guard above refuses it before.
  return toml::parse(escapeNonAscii(std::string(text)), path);
}

bool tomlParserRunning() { return parserRunning; }

bool readTomlText(const std::string& text, std::string_view path, toml::table& doc,
                  const std::function<std::string(int line, bool refused)>& where, std::string& err,
                  const std::function<bool(std::string& err)>& admit) {
  size_t bad = 0;
  if (!tomlTextIsSafe(text, bad)) {
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n'));
    err = where(line, true) + kTomlTextRefused;
    return false;
  }
  // admit runs only for text that passed the check and before parsing, so a caller's charge is
  // taken only for text that will be parsed.
  if (admit && !admit(err)) return false;
  try {
    doc = parseToml(text, path);
  } catch (const toml::parse_error& e) {
    const toml::source_position at = e.source().begin;
    std::string what(e.description());
    // A "control characters" error at the end of the text, or at a line break, means a string ran
    // past its line. The byte is found by walking to the error's line and using its 1-based
    // column.
    if (what.find("control characters") != std::string::npos) {
      size_t lineStart = 0;
      for (uint32_t l = 1; l < at.line && lineStart != std::string::npos; ++l) {
        lineStart = text.find('\n', lineStart);
        if (lineStart != std::string::npos) ++lineStart;
      }
      const size_t offset = lineStart == std::string::npos ? text.size() : lineStart + at.column - 1;
      if (offset >= text.size() || text[offset] == '\n' || text[offset] == '\r')
        what = "a string is not closed on its line (a closing quote is missing)";
    }
    err = where(static_cast<int>(at.line), false) + what;
    return false;
  }
  return true;
}

uint64_t tomlValueBytes(const toml::node& value) {
  // Estimates without building the array. A number is one element, a string one per byte, a matrix
  // rows times its first row's length, and an array table rows*cols, complex when imag is present.
  // Other values and refused table shapes count as arrayBytes(0).
  if (value.is_number()) return arrayBytes(1);
  if (auto s = value.as_string()) return arrayBytes(s->get().size());
  if (auto arr = value.as_array()) {
    if (!arr->empty() && arr->get(0)->is_array()) return arrayBytes(uint64_t(arr->size()) * arr->get(0)->as_array()->size());
    return arrayBytes(arr->size());
  }
  if (auto t = value.as_table()) {
    auto rows = (*t)["rows"].value<int64_t>();
    auto cols = (*t)["cols"].value<int64_t>();
    // Shapes the reader refuses anyway count as empty.
    if (!rows || !cols || *rows < 0 || *cols < 0 || *rows > (1 << 20) || *cols > (1 << 20)) return arrayBytes(0);
    return arrayBytes(static_cast<uint64_t>(*rows) * static_cast<uint64_t>(*cols), t->contains("imag"));
  }
  return arrayBytes(0);
}

namespace {

// The length of the UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are no valid sequence.
size_t utf8Sequence(const std::string& text, size_t i, uint32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four. A continuation byte, or 0xF8 and above, gives 0.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Refused here: overlong forms (C0 80 decodes to 0, below the two-byte least of 0x80), values
  // past U+10FFFF, and UTF-16 surrogates.
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

const char kTomlTextRefused[] =
    "a character other than ASCII (or not UTF-8) outside a double-quoted string or a comment, or right after a "
    "backslash";

bool tomlTextIsSafe(const std::string& text, size_t& offset) {
  // Tracks only where strings and comments begin and end; the rest of the syntax is left to the
  // parser.
  enum { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral } state = Plain;
  // The whole run of quotes that closes a multi-line string (up to two of
  // them may belong to the string).
  auto closeRun = [&](size_t& i, char q) {
    while (i + 1 < text.size() && text[i + 1] == q) ++i;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Only in a double-quoted string or a comment, as valid UTF-8, and not
      // right after a backslash (checked at the backslash below).
      uint32_t cp;
      const size_t n = utf8Sequence(text, i, cp);
      // offset is the first byte of the bad sequence.
      if (n == 0 || (state != Comment && state != Basic && state != MultiBasic)) {
        offset = i;
        return false;
      }
      i += n - 1;
      continue;
    }
    switch (state) {
      case Plain:
        if (c == '#') {
          state = Comment;
        } else if (c == '"' || c == '\'') {
          // Three equal quotes open a multi-line string; i skips the other two so they are not
          // read as a close.
          if (text.compare(i, 3, std::string(3, static_cast<char>(c))) == 0) {
            state = c == '"' ? MultiBasic : MultiLiteral;
            i += 2;
          } else {
            state = c == '"' ? Basic : Literal;
          }
        }
        break;
      case Comment:
        if (c == '\n') state = Plain;
        break;
      case Basic:
      case MultiBasic:
        if (c == '\\') {
          // An escape takes the next character with it (so that \" does not
          // close the string); one outside ASCII is no escape.
          if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            offset = i + 1;
            return false;
          }
          ++i;
        } else if (state == Basic ? (c == '"' || c == '\n') : text.compare(i, 3, "\"\"\"") == 0) {
          // closeRun moves i to the last quote of the run: four quotes in a row leave the first in
          // the string and close with the last three.
          if (state == MultiBasic) closeRun(i, '"');
          state = Plain;
        }
        break;
      case Literal:
        // Literal strings have no escapes, so the first quote or a line break ends one.
        if (c == '\'' || c == '\n') state = Plain;
        break;
      case MultiLiteral:
        if (text.compare(i, 3, "\'\'\'") == 0) {
          closeRun(i, '\'');
          state = Plain;
        }
        break;
    }
  }
  return true;
}

std::string escapeNonAscii(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp;
    const size_t n = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8Sequence(text, i, cp);
    if (n == 1) {
      out += text[i];
      continue;
    }
    char buf[16];
    if (n == 0)
      snprintf(buf, sizeof buf, "\\uFFFD");  // no valid character: the parser refuses or reads U+FFFD
    else
      snprintf(buf, sizeof buf, cp < 0x10000 ? "\\u%04X" : "\\U%08X", static_cast<unsigned>(cp));
    out += buf;
    // After an invalid byte n is 0, so the loop moves on by one byte and each byte of a broken
    // sequence is replaced on its own.
    if (n > 1) i += n - 1;
  }
  return out;
}

bool takeReading(MemoryBudget& budget, uint64_t textBytes, std::string& err) {
  // Charges the estimated parse-tree size for textBytes of text. On refusal, err names the text's
  // size and what the budget refuses.
  const uint64_t bytes = tomlReadingBytes(textBytes);
  if (budget.take(bytes)) return true;
  err = "reading the value (" + MemoryBudget::sizeText(textBytes) + " of text) needs " + budget.refusal(bytes);
  return false;
}

axArray* arrayFromText(const std::string& text, std::string& err, MemoryBudget* budget) {
  // The parse tree is held until the value is made.
  struct Reading {
    MemoryBudget* budget;
    uint64_t bytes;
    ~Reading() {
      if (budget != nullptr) budget->give(bytes);
    }
  } reading{nullptr, tomlReadingBytes(text.size())};
  auto admit = [&](std::string& why) {
    if (budget == nullptr) return true;
    if (!takeReading(*budget, text.size(), why)) return false;
    reading.budget = budget;
    return true;
  };
  toml::table doc;
  // The text is parsed as the value of a key v, so any TOML value form is accepted. Every parse
  // mistake gets the prefix "bad value 'TEXT': " whatever its line.
  if (!readTomlText("v = " + text, {}, doc, [&](int, bool) { return "bad value '" + text + "': "; }, err, admit))
    return nullptr;
  const toml::node* v = doc.get("v");
  if (v == nullptr) {
    err = "bad value '" + text + "'";
    return nullptr;
  }
  // The value's own estimate is a separate charge. It stays taken when an array is returned and is
  // given back only when the conversion fails.
  const uint64_t bytes = tomlValueBytes(*v);
  if (budget != nullptr && !budget->take(bytes)) {
    err = "the value needs " + budget->refusal(bytes);
    return nullptr;
  }
  axArray* a = arrayFromToml(*v, err);
  if (a == nullptr && budget != nullptr) budget->give(bytes);
  return a;
}

bool parseNumber(const std::string& text, double& out) {
  // strtod must read all of text. Leading blanks are skipped by strtod, trailing ones make the
  // result false, and out is written even then.
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  out = strtod(s, &end);
  return end == s + text.size();
}

}  // namespace blocksim
