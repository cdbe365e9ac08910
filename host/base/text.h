// Text helpers every room of the host shares: numbers as the host prints
// them, one-line messages, names and control characters.
#ifndef BLOCKSIM_TEXT_H
#define BLOCKSIM_TEXT_H

#include <stddef.h>

#include <string>

namespace blocksim {

// Numbers as the host prints them: the shortest text that reads back as the
// same double ("0.1", "1e-07", "-0", "inf", "nan"), in the fixed or the
// scientific form, whichever is shorter (the fixed one on a tie).
std::string formatNumber(double v);
void appendNumber(std::string& out, double v);
// The same text written at `at`, which has room for kNumberChars characters;
// returns the end of the text.
const size_t kNumberChars = 32;
char* writeNumber(char* at, double v);
// The same text, found faster for a time that is a short decimal (0.1 up, at
// most 9 places), as the time of a step mostly is.
char* writeStepTime(char* at, double v);

// Message text with each line feed written as the two characters \n.
std::string escapeMessage(const std::string& msg);

// Columns a UTF-8 text takes on a terminal: one per code point.
size_t displayWidth(const std::string& s);

// A character of a block name: a letter, a digit, '_' or '-'.
inline bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A control character: below space, or DEL.
inline bool isControlCharacter(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }
// Whether the text holds a control character (a line feed, for one).
bool hasControlCharacter(const std::string& text);

}  // namespace blocksim

#endif
