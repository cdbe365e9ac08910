// Block parameter values written as TOML values (numbers, arrays, matrices,
// strings, and inline tables for any other shape), turned into host arrays.
#ifndef BLOCKSIM_VALUES_H
#define BLOCKSIM_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ax_host.h"
#include "budget.h"

namespace blocksim {

// What reading TOML text holds at its peak, per byte of the text: the text,
// its copies and the parse tree. The densest texts measured (a small array
// or inline table every four to six bytes: "[1],", "{a=1},") peaked at 35
// bytes per byte on i386 and 52 on x86-64; the figures below leave a margin.
const uint64_t kTomlBytesPerTextByte = sizeof(void*) == 4 ? 44 : 64;
inline uint64_t tomlReadingBytes(uint64_t textBytes) { return textBytes * kTomlBytesPerTextByte; }
// Counts reading a value's text against the budget; false (nothing counted,
// err saying so) when it does not fit.
bool takeReading(MemoryBudget& budget, uint64_t textBytes, std::string& err);

// Parses the text of one TOML value ("[1, 2]", "'sin'", "nan") into a new
// host array; null with err set when it is no valid value.
// With a budget, reading the text (tomlReadingBytes, given back once the
// value is made) and then the array's memory are counted against it first:
// a value that does not fit is refused (null, err saying so) before it is
// parsed or made.
axArray* arrayFromText(const std::string& text, std::string& err, MemoryBudget* budget = nullptr);
// Whether TOML text is fit for the parser: outside ASCII only valid UTF-8,
// and only in double-quoted strings (not right after a backslash) and in
// comments. The parser in use (toml++ 3.3) reaches __builtin_unreachable()
// when it asks whether some characters outside ASCII are blank, which it
// does wherever it scans a bare value or key; the text it is given has every
// such character written as an escape (parseToml), which keeps its meaning
// in a double-quoted string only. offset tells where the first refused byte
// is.
bool tomlTextIsSafe(const std::string& text, size_t& offset);
// What the guard refuses, for messages.
extern const char kTomlTextRefused[];
// The text with every character outside ASCII written as a \u or \U escape.
std::string escapeNonAscii(const std::string& text);
// Parses one plain number ("1", "-0.5", "1e-7", "inf", "nan").
bool parseNumber(const std::string& text, double& out);

}  // namespace blocksim

#endif
