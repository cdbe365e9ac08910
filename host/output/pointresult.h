// What the run of one study point reports to the sweep that started it
// (in memory the two share, host/study/pointworker.h): its exit status, its
// first message as the study's table shows it, and the figures of the
// study's signals, kept while its rows were logged. The sweep reads this
// result alone: not the run's log, not its error stream.
//
// The result is text, a line per item, its first line naming the format and
// its version:
//
//   blocksim point result 2
//   status 0
//   message TEXT                      (when there is one)
//   signal NAME count N last X sum X sum_squares X min X max X deviations X nan 0|1
//
// one signal line per signal asked for, in that order, when the point has
// its statistics. Numbers are written as the host prints them (they read
// back as the same doubles). A figure added later is one more entry of the
// table in pointresult.cpp; a reader refuses another version.
#ifndef BLOCKSIM_POINTRESULT_H
#define BLOCKSIM_POINTRESULT_H

#include <streambuf>
#include <string>
#include <vector>

#include "pointstats.h"

namespace blocksim {

// What the sweep asks of a point's run.
struct PointRequest {
  StatSpec stats;         // the signals and the settling time (the statistics are the sweep's)
  std::string modelName;  // the model as the study names it, for the run's model path in messages
};

struct PointResult {
  int status = 0;
  std::string message;
  std::vector<std::string> signals;     // with figures: the point has its statistics
  std::vector<SignalFigures> figures;
};

std::string pointResultText(const PointResult& result);
// False when the text is no whole result of this version.
bool readPointResult(const std::string& text, PointResult& result);

// The most bytes a result about these signals can have.
size_t maxPointResultBytes(const std::vector<std::string>& signals);

// An error stream's buffer that passes everything on and keeps the first
// message a table shows of it: the first line in its first 64 KiB that is
// not empty and no warning, without the program's prefix, the model's path
// (as the run was given it) written as the study names it, control
// characters as spaces, at most 500 characters and "...".
class FirstMessage : public std::streambuf {
 public:
  FirstMessage(std::streambuf* to, const std::string& modelPath, const std::string& modelName)
      : to_(to), modelPath_(modelPath), modelName_(modelName) {}

  // The message ("" when there was none); a line the stream did not end
  // counts too.
  std::string message();

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void scan(const char* s, size_t n);
  void take(std::string line);

  std::streambuf* to_;
  std::string modelPath_, modelName_;
  std::string line_, message_;
  size_t seen_ = 0;
  bool found_ = false;
};

}  // namespace blocksim

#endif
