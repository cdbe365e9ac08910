/*
 * Writes and reads the text form of a point's result, and filters an error stream for its first
 * message. pointResultText writes the status, the optional message and one signal line per figure
 * set; readPointResult parses the same layout back and refuses any deviation from it. Both
 * directions walk the kFigures table, whose member pointers tie each key to its SignalFigures
 * field. FirstMessage is a streambuf that forwards all output to another buffer while scanning the
 * first 64 KiB line by line for the first line worth showing.
 */
#include "pointresult.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "text.h"

namespace blocksim {

namespace {

const char kFirstLine[] = "blocksim point result 2";

// The figures of a signal line after its count, in the order written.
const struct {
  const char* key;
  double SignalFigures::*member;
} kFigures[] = {{"last", &SignalFigures::last},
                {"sum", &SignalFigures::sum},
                {"sum_squares", &SignalFigures::sumSquares},
                {"min", &SignalFigures::min},
                {"max", &SignalFigures::max},
                {"deviations", &SignalFigures::deviations}};

// The error stream a table reads: its first 64 KiB.
const size_t kScannedBytes = 65536;
// Longest message kept, in characters, before "..." is appended.
const size_t kMaxMessage = 500;

// The text is one number, read into v.
bool numberIs(const std::string& text, double& v) {
  if (text.empty()) return false;
  char* end = nullptr;
  v = strtod(text.c_str(), &end);
  // The text must be consumed to its end: "1.5x" is refused.
  return *end == '\0';
}

// "KEY VALUE" pairs of a signal line after its name.
bool readFigures(const std::vector<std::string>& words, SignalFigures& f) {
  // Eight pairs: count, the six table figures and nan, so a valid line has 2 + 16 = 18 words.
  const size_t pairs = 2 + sizeof kFigures / sizeof kFigures[0];
  if (words.size() != 2 + 2 * pairs || words[2] != "count" || words[words.size() - 2] != "nan") return false;
  char* end = nullptr;
  errno = 0;
  f.count = strtoull(words[3].c_str(), &end, 10);
  // strtoull accepts a leading minus sign by negating, so it is refused here; errno catches a
  // count that overflows.
  if (words[3].empty() || words[3][0] == '-' || *end != '\0' || errno != 0) return false;
  double nan = 0.0;
  for (size_t i = 0; i < pairs - 2; ++i)
    if (words[4 + 2 * i] != kFigures[i].key || !numberIs(words[5 + 2 * i], f.*kFigures[i].member)) return false;
  // The nan flag must read exactly 0 or 1.
  if (!numberIs(words.back(), nan) || (nan != 0.0 && nan != 1.0)) return false;
  f.nan = nan != 0.0;
  return true;
}

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  // Using <= yields an empty word after a trailing space and for an empty line, so the result
  // always holds at least one word: "a " gives "a" and "".
  for (size_t begin = 0; begin <= line.size();) {
    size_t end = line.find(' ', begin);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(begin, end - begin));
    begin = end + 1;
  }
  return words;
}

}  // namespace

std::string pointResultText(const PointResult& result) {
  std::string text = std::string(kFirstLine) + "\nstatus " + std::to_string(result.status) + "\n";
  if (!result.message.empty()) text += "message " + result.message + "\n";
  // Signals are read at the same index as figures, so there must be at least as many signals as
  // figure sets.
  for (size_t s = 0; s < result.figures.size(); ++s) {
    const SignalFigures& f = result.figures[s];
    text += "signal " + result.signals[s] + " count " + std::to_string(f.count);
    for (const auto& figure : kFigures) {
      text += std::string(" ") + figure.key + " ";
      appendNumber(text, f.*figure.member);
    }
    text += f.nan ? " nan 1\n" : " nan 0\n";
  }
  return text;
}

bool readPointResult(const std::string& text, PointResult& result) {
  result = PointResult();
  // A final line feed is required, so a text cut off mid-line is refused; it also means find below
  // never returns npos.
  if (text.empty() || text.back() != '\n') return false;
  size_t begin = 0, line = 0;
  bool hasStatus = false;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    const std::string l = text.substr(begin, end - begin);
    begin = end + 1;
    ++line;
    if (line == 1) {
      if (l != kFirstLine) return false;
    } else if (line == 2) {
      double status = 0.0;
      // The status must be a whole number from 0 to 255; NaN fails the range test.
      if (l.compare(0, 7, "status ") != 0 || !numberIs(l.substr(7), status) || status != floor(status) ||
          !(status >= 0.0 && status <= 255.0))
        return false;
      result.status = static_cast<int>(status);
      hasStatus = true;
    } else if (line == 3 && l.compare(0, 8, "message ") == 0) {
      result.message = l.substr(8);
    } else {
      const std::vector<std::string> words = splitWords(l);
      SignalFigures f;
      // words[0] always exists, since splitWords never returns an empty list.
      if (words[0] != "signal" || words.size() < 2 || !readFigures(words, f)) return false;
      result.signals.push_back(words[1]);
      result.figures.push_back(f);
    }
  }
  // A text of only its first line has no status and is refused.
  return hasStatus;
}

// For signals "a" and "bc": 1024 + 1000 + 257 + 258 + 2 = 2541 bytes.
size_t maxPointResultBytes(const std::vector<std::string>& signals) {
  // The first lines and a message (the longest one names a signal).
  size_t longest = 0, bytes = 1024 + 2 * kMaxMessage;
  for (const std::string& s : signals) {
    longest = std::max(longest, s.size());
    bytes += s.size() + 256;
  }
  return bytes + longest;
}

std::string FirstMessage::message() {
  // A final line with no line feed is judged only now.
  if (!found_ && !line_.empty()) take(line_);
  return message_;
}

int FirstMessage::overflow(int c) {
  // EOF is reported as success without being forwarded.
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  const char ch = static_cast<char>(c);
  scan(&ch, 1);
  return to_->sputc(ch);
}

std::streamsize FirstMessage::xsputn(const char* s, std::streamsize n) {
  scan(s, static_cast<size_t>(n));
  return to_->sputn(s, n);
}

int FirstMessage::sync() { return to_->pubsync(); }

void FirstMessage::scan(const char* s, size_t n) {
  // Bytes past the first 64 KiB are still forwarded by the callers but never scanned.
  n = std::min(n, kScannedBytes - seen_);
  seen_ += n;
  while (n > 0 && !found_) {
    const void* nl = memchr(s, '\n', n);
    const size_t take = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - s) : n;
    line_.append(s, take);
    if (nl == nullptr) return;
    // The local take shadows the member, hence this->take.
    this->take(line_);
    line_.clear();
    s += take + 1;
    n -= take + 1;
  }
}

void FirstMessage::take(std::string line) {
  // Empty and warning lines are skipped, so the search goes on to the next line.
  if (line.empty() || line.find(": warning: ") != std::string::npos) return;
  found_ = true;
  if (line.compare(0, 10, "blocksim: ") == 0) line.erase(0, 10);
  if (!modelPath_.empty())
    for (size_t at = line.find(modelPath_); at != std::string::npos;
         at = line.find(modelPath_, at + modelName_.size()))
      line.replace(at, modelPath_.size(), modelName_);
  for (char& c : line)
    if (isControlCharacter(c)) c = ' ';
  if (line.size() > kMaxMessage) line = line.substr(0, kMaxMessage) + "...";
  message_ = line;
}

}  // namespace blocksim
