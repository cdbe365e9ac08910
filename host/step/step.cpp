/*
 * Reads a script line by line and drives one plug-in instance through it, call by call. run splits
 * each line into a command word and the rest, and execute looks the word up in a fixed table. It
 * then checks that the instance has reached the stage the command needs (loaded, sized, started)
 * before calling the member that handles it. Handlers change the instance (parameters, widths,
 * time, vectors, port arguments) or call into the block, and report prints what a call left on
 * out. Script mistakes go to err with the line number. A memory budget, renewed at each load,
 * counts parameters and the started block's vectors.
 */
#include "step.h"

#include <math.h>

#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

#include "instance.h"
#include "model.h"
#include "status.h"
#include "text.h"
#include "textfile.h"
#include "values.h"

namespace blocksim {

// Only ExitOk is turned into ExitOutputFailed when the flush fails, so a block error or script
// mistake found earlier keeps its own status.
int finishOutput(std::ostream& out, std::ostream& err, int status) {
  if (out.flush()) return status;
  err << "blocksim: cannot write standard output\n";
  return status == ExitOk ? ExitOutputFailed : status;
}

namespace {

struct ScriptError {
  std::string why;
  int status;
};

// Holds what a script builds up between commands: the single loaded instance, its memory budget,
// and the host's dimension answer and port-dimension data, which outlive any one instance.
class StepSession {
 public:
  StepSession(std::ostream& out, std::ostream& err, const std::string& pluginDir, uint64_t memoryLimit, int& lineNo)
      : out_(out), err_(err), pluginDir_(pluginDir), lineNo_(lineNo), budget_(memoryLimit), memoryLimit_(memoryLimit) {}

  // The line number is counted before anything else, so blank and comment lines count too and
  // every mistake names the line it came from.
  int run(std::istream& script) {
    std::string line;
    bool tooLong = false;
    while (readLine(script, line, kMaxLineBytes, tooLong)) {
      ++lineNo_;
      int status = 0;
      if (tooLong) {
        // An overlong line ends the whole script: no later command runs.
        mistake("the line is longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB", status);
        return status;
      }
      std::istringstream words(line);
      std::string command;
      // A word read with >> is never empty, so command[0] exists; a line is a comment only when
      // its first word starts with '#'.
      if (!(words >> command) || command[0] == '#') continue;
      std::string rest;
      std::getline(words, rest);
      rest = trim(rest);
      // A handler that returns false ends the run with the status it set. A failed write on out
      // returns ExitOk here, but the stream stays failed, so finishOutput in runStepScript turns
      // that into ExitOutputFailed.
      if (!execute(command, rest, status)) return status;
      // What is printed nowhere need not be computed further.
      if (!out_) return ExitOk;
    }
    return ExitOk;
  }

 private:
  // Strips spaces, tabs and carriage returns at both ends, so a script with CRLF endings reads the
  // same. For example "  1 2\r" gives "1 2"; an all-blank text gives "".
  static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
  }

  // Prints a mistake in the script and gives its status.
  bool mistake(const std::string& why, int& status, int code = ExitMistake) {
    // It always returns false, so a handler can end with `return mistake(...)` and stop the
    // script.
    err_ << "blocksim: " << lineNo_ << ": " << why << "\n";
    status = code;
    return false;
  }

  // The stages are checked in order (loaded, sized, started), so the message names the earliest
  // stage still missing.
  Instance* need(bool sized, bool started, int& status, const std::string& command) {
    if (!inst_) {
      mistake(command + " before load", status);
      return nullptr;
    }
    if (sized && !inst_->sized()) {
      mistake(command + " before a successful sizes call", status);
      return nullptr;
    }
    if (started && !inst_->started()) {
      mistake(command + " before start", status);
      return nullptr;
    }
    return inst_.get();
  }

  // Reports what a call left; false when the script must stop.
  bool report(const CallResult& r, int& status) {
    // Warnings are printed first, even for a call that then failed. A write outside a host vector
    // outranks a failure, and a failure outranks a status. Out is flushed before the message goes
    // to err, so lines already printed come out before it.
    for (const std::string& w : r.warnings) out_ << "warning: " << escapeMessage(w) << "\n";
    if (r.wroteOutside != nullptr) {
      out_.flush();
      return mistake(std::string("the block wrote outside ") + r.wroteOutside, status, ExitWroteOutside);
    }
    if (r.failed) {
      out_ << "error: " << escapeMessage(r.error) << "\n";
      status = ExitBlockError;
      return false;
    }
    if (r.status != nullptr) out_ << "status: " << escapeMessage(r.status) << "\n";
    return true;
  }

  // A started block that is about to be discarded (loaded again, sized
  // again, started again) gets its mdlTerminate first, so that what it holds
  // (an open file) is not lost; what the call says is reported as usual.
  bool terminateDiscarded(int& status) {
    // True when nothing is loaded or the instance needs no mdlTerminate.
    if (!inst_ || !inst_->needsTerminate()) return true;
    return report(inst_->terminate(), status);
  }

  // The memory the block's vectors take, counted when it starts.
  bool chargeVectors(Instance& in, int& status) {
    // The previous start's charge is given back before the new one is taken, so starting again
    // does not count the vectors twice. For example, 800 bytes charged before and 1200 needed now:
    // 800 go back, then 1200 are taken.
    budget_.give(vectorBytes_);
    vectorBytes_ = in.vectorBytes();
    if (budget_.take(vectorBytes_)) return true;
    const uint64_t bytes = vectorBytes_;
    // On a refusal nothing is held, so the next give must return nothing.
    vectorBytes_ = 0;
    return mistake("the block's vectors need " + budget_.refusal(bytes), status);
  }

  bool parseInt(const std::string& text, long long& v) {
    double d;
    // Only whole numbers below 9e15 in size pass, where a double still holds each integer exactly.
    // The !(... < ...) form also rejects NaN. For example "3.0" gives 3, while "2.5" fails.
    if (!parseNumber(text, d) || d != floor(d) || !(fabs(d) < 9e15)) return false;
    v = static_cast<long long>(d);
    return true;
  }

  // Numbers are appended, split on whitespace, and the first bad word is a mistake. An empty rest
  // gives no numbers and succeeds.
  bool readVector(const std::string& rest, std::vector<double>& v, int& status) {
    std::istringstream in(rest);
    std::string word;
    while (in >> word) {
      double d;
      if (!parseNumber(word, d)) return mistake("bad number '" + word + "'", status);
      v.push_back(d);
    }
    return true;
  }

  static void printVector(std::ostream& out, const char* prefix, const double* v, size_t n) {
    std::string line(prefix);
    for (size_t i = 0; i < n; ++i) {
      line += ' ';
      appendNumber(line, v[i]);
    }
    out << line << "\n";
  }

  bool print(const std::string& what, int& status) {
    if (what == "sizes") {
      // sizes and reset need less of the instance than need(true, ...) asks: sizes needs only the
      // values a sizes call left, reset only a loaded block.
      if (!inst_ || inst_->sizes().empty()) return mistake("print sizes before a sizes call", status);
      printVector(out_, "sizes:", inst_->sizes().data(), inst_->sizes().size());
      return true;
    }
    if (what == "reset") {
      if (!inst_) return mistake("print reset before load", status);
      out_ << "reset: " << inst_->simInfo().ResetRequest << "\n";
      return true;
    }
    // ports needs a sized block, every other word a started one. An unknown word is checked as one
    // needing a start, so before start it is reported as coming before start.
    Instance* in = need(true, what != "ports", status, "print " + what);
    if (in == nullptr) return false;
    if (what == "y") printVector(out_, "y:", in->y(), in->yLength());
    else if (what == "u") printVector(out_, "u:", in->u(), in->uLength());
    else if (what == "x") printVector(out_, "x:", in->x(), in->xLength());
    else if (what == "dx") printVector(out_, "dx:", in->dx(), in->dxLength());
    else if (what == "rwork") printVector(out_, "rwork:", in->rwork(), in->rworkLength());
    else if (what == "iwork") {
      std::string line("iwork:");
      // iwork holds integers, printed as such rather than through appendNumber.
      for (size_t i = 0; i < in->iworkLength(); ++i) line += " " + std::to_string(in->iwork()[i]);
      out_ << line << "\n";
    } else if (what == "sampletimes") {
      std::string line("sampletimes:");
      // Each sample time is followed by its offset, for example "sampletimes: 0.1 0 1 0.5".
      for (int32_t i = 0; i < in->numSampleTimes(); ++i) {
        line += ' ';
        appendNumber(line, in->sampleTimes()[i]);
        line += ' ';
        appendNumber(line, in->offsetTimes()[i]);
      }
      out_ << line << "\n";
    } else if (what == "ports") {
      for (int32_t i = 0; i < in->inputPortCount(); ++i) {
        const InputPortRecord* p = in->inputPort(i);
        std::string line = "port " + std::to_string(i) + ": dims " + std::to_string(in->portDims(i).first) + " " +
                           std::to_string(in->portDims(i).second) + " frame " +
                           std::to_string(portFrameMode(p)) + " complexity " + std::to_string(p->Complexity) +
                           " time ";
        appendNumber(line, p->PortSampleTime);
        line += ' ';
        appendNumber(line, p->PortOffsetTime);
        out_ << line << "\n";
      }
    } else {
      return mistake("print what? '" + what + "' (sizes, sampletimes, y, x, dx, u, iwork, rwork, reset, ports)",
                     status);
    }
    return true;
  }

  // The commands: what each needs of the block (the check and its message
  // come before the command's own), and the member that carries it out.
  enum Needs { Anything, Loaded, Sized, Started };
  typedef bool (StepSession::*Handler)(const std::string& command, const std::string& rest, int& status);
  struct Command {
    const char* name;
    Needs needs;
    Handler run;
  };

  // The table is built once and searched in order. Several words share one handler, which tells
  // them apart by the command text it is given.
  static const Command* findCommand(const std::string& name) {
    static const Command kCommands[] = {
        {"load", Anything, &StepSession::load},
        {"print", Anything, &StepSession::printCommand},
        {"refusedims", Anything, &StepSession::dimsAnswer},
        {"acceptdims", Anything, &StepSession::dimsAnswer},
        {"param", Loaded, &StepSession::param},
        {"setparam", Loaded, &StepSession::param},
        {"sizes", Loaded, &StepSession::sizes},
        {"cmdsizes", Loaded, &StepSession::sizes},
        {"width", Sized, &StepSession::width},
        {"ports", Sized, &StepSession::ports},
        {"start", Sized, &StepSession::start},
        {"t", Loaded, &StepSession::time},
        {"major", Loaded, &StepSession::stepKind},
        {"minor", Loaded, &StepSession::stepKind},
        {"hit", Loaded, &StepSession::hit},
        {"u", Started, &StepSession::vector},
        {"x", Started, &StepSession::vector},
        {"outputs", Started, &StepSession::call},
        {"update", Started, &StepSession::call},
        {"derivatives", Started, &StepSession::call},
        {"terminate", Started, &StepSession::call},
        {"flag", Sized, &StepSession::flag},
        {"exchange", Loaded, &StepSession::exchange},
        {"portarg", Loaded, &StepSession::portArg},
        {"porttimes", Loaded, &StepSession::portTimes},
        {"portdims", Loaded, &StepSession::portDims},
        {"frame", Loaded, &StepSession::frame},
    };
    for (const Command& c : kCommands)
      if (name == c.name) return &c;
    return nullptr;
  }

  bool execute(const std::string& command, const std::string& rest, int& status) {
    const Command* c = findCommand(command);
    // An unknown word is checked like a command of the block: before load it
    // is reported as coming before load.
    const Needs needs = c != nullptr ? c->needs : Loaded;
    // Sized and Started both ask for a sized block; only Started also asks for a started one.
    if (needs != Anything && need(needs >= Sized, needs == Started, status, command) == nullptr) return false;
    if (c == nullptr) return mistake("unknown command '" + command + "'", status);
    return (this->*(c->run))(command, rest, status);
  }

  bool load(const std::string&, const std::string& rest, int& status) {
    // An empty rest is refused before the current block is terminated, so the script stops with
    // the old instance untouched.
    if (rest.empty()) return mistake("load needs a plug-in name", status);
    if (!terminateDiscarded(status)) return false;
    // A name containing '/' skips the missingPlugin check and goes straight to Plugin::load.
    std::string why = rest.find('/') == std::string::npos ? missingPlugin(pluginDir_, rest) : "";
    if (!why.empty()) return mistake(why, status);
    std::shared_ptr<Plugin> p = Plugin::load(pluginDir_, rest, why);
    // When loading fails, the previous instance stays in place (already terminated, if it was
    // started).
    if (!p) return mistake(why, status);
    // The old instance is released before the budget is renewed at the full limit, because what it
    // held no longer counts.
    inst_.reset();
    budget_ = MemoryBudget(memoryLimit_);
    vectorBytes_ = 0;
    inst_ = std::make_unique<Instance>(p, p->name());
    inst_->setAcceptDims(acceptDims_);  // the host's answer outlives the instance
    return true;
  }

  bool printCommand(const std::string&, const std::string& what, int& status) { return print(what, status); }

  bool dimsAnswer(const std::string& command, const std::string&, int&) {
    // Kept in the session as well as in the instance, so a later load passes it on.
    acceptDims_ = command == "acceptdims";
    if (inst_) inst_->setAcceptDims(acceptDims_);
    return true;
  }

  // "param VALUE" appends a parameter, and "setparam K VALUE" replaces the K-th one (1-based). The
  // new array is charged to the budget as it is read. For setparam, the old array's bytes are
  // given back only after that, so a replacement briefly needs room for both. With one parameter,
  // "setparam 2 1" is refused with "from 1 to 1".
  bool param(const std::string& command, const std::string& rest, int& status) {
    Instance* in = inst_.get();
    std::string valueText = rest;
    long long k = 0;
    if (command == "setparam") {
      std::istringstream words(rest);
      std::string kText;
      words >> kText;
      if (!parseInt(kText, k) || k < 1 || static_cast<size_t>(k) > in->paramCount())
        return mistake("setparam needs a parameter number from 1 to " + std::to_string(in->paramCount()), status);
      std::getline(words, valueText);
      valueText = trim(valueText);
    }
    std::string why;
    axArray* a = arrayFromText(valueText, why, &budget_);
    if (a == nullptr) return mistake(why, status);
    if (command == "param") {
      in->addParam(a);
    } else {
      const axArray* old = in->param(static_cast<size_t>(k - 1));
      budget_.give(arrayBytes(static_cast<uint64_t>(axGetNumberOfElements(old)), axIsComplex(old)));
      in->setParam(static_cast<size_t>(k - 1), a);
    }
    return true;
  }

  bool sizes(const std::string& command, const std::string&, int& status) {
    Instance* in = inst_.get();
    if (!terminateDiscarded(status)) return false;
    // A sizes call discards any start, so a started block is terminated first. Only "cmdsizes"
    // passes true to sizesCall.
    if (!report(in->sizesCall(command == "cmdsizes"), status)) return false;
    // The counts are checked only after a plain sizes call that left the block sized.
    if (command == "sizes" && in->sized()) {
      std::string why = in->checkCounts();
      if (!why.empty()) return mistake(why, status);
    }
    return true;
  }

  bool width(const std::string&, const std::string& rest, int& status) {
    std::istringstream words(rest);
    std::string which, nText;
    long long n;
    // A missing word leaves its text empty, and parseInt then fails, so "width in" is a mistake.
    words >> which >> nText;
    if ((which != "in" && which != "out") || !parseInt(nText, n) || n < 0 || n > kMaxVectorLength)
      return mistake("width needs 'in' or 'out' and a width from 0 to " + std::to_string(kMaxVectorLength), status);
    // A level-1 block with input ports takes its input widths per port through the ports command;
    // "width out" is still allowed for it.
    if (which == "in" && inst_->inputPortsL1() > 0)
      return mistake("the block has " + std::to_string(inst_->inputPortsL1()) +
                         " input port(s): give the width of each with ports W1 W2 ...",
                     status);
    if (which == "in")
      inst_->settleInputWidth(static_cast<int32_t>(n));
    else
      inst_->settleOutputWidth(static_cast<int32_t>(n));
    return true;
  }

  // The widths of what feeds each input port of a level-1 block with ports,
  // checked and settled as a run does.
  bool ports(const std::string&, const std::string& rest, int& status) {
    std::vector<double> v;
    if (!readVector(rest, v, status)) return false;
    std::vector<int32_t> widths;
    // Every width is checked before asking whether the block has ports, so a bad number is
    // reported first.
    for (double d : v) {
      if (d != floor(d) || !(d >= 0 && d <= kMaxVectorLength))
        return mistake("ports takes widths from 0 to " + std::to_string(kMaxVectorLength), status);
      widths.push_back(static_cast<int32_t>(d));
    }
    if (inst_->inputPortsL1() == 0)
      return mistake("the block has no input ports: give its input width with width in N", status);
    const std::string why = inst_->settlePortWidths(widths);
    return why.empty() || mistake("ports: " + why, status);
  }

  bool start(const std::string&, const std::string&, int& status) {
    Instance* in = inst_.get();
    int32_t* sv = in->context().SizesVector;
    if (!in->level2()) {
      // -1 marks a width not yet settled. An unsettled output width takes the input width: after
      // "width in 3" alone, the output is 3 wide.
      if (sv[NumInputs] == -1)
        return mistake(in->inputPortsL1() > 0 ? "the input widths are not settled (ports W1 W2 ...)"
                                              : "the input width is not settled (width in N)",
                       status);
      if (sv[NumOutputs] == -1) in->settleOutputWidth(sv[NumInputs]);
    }
    std::string why = in->checkCounts();
    if (!why.empty()) return mistake(why, status);
    // The vectors are charged before the block's start is called, so a refused budget never
    // reaches the block.
    if (!terminateDiscarded(status) || !chargeVectors(*in, status)) return false;
    return report(in->start(), status);
  }

  // One number written as a TOML value (t, flag): "" or the mistake (what
  // `otherwise` says, or that reading the text does not fit in the budget).
  std::string scalarValue(const std::string& text, double& v, const char* otherwise) {
    std::string why;
    // Reading the text counts against what is left of the budget, as a
    // parameter's does (on a copy: nothing of it is kept).
    MemoryBudget reading = budget_;
    if (!takeReading(reading, text.size(), why)) return why;
    axArrayPtr a(arrayFromText(text, why));
    // Text that is not exactly one numeric element is refused, for example "[1 2]" or a string.
    if (!a || axGetNumberOfElements(a.get()) != 1 || !axIsNumeric(a.get())) return otherwise;
    v = axGetPr(a.get())[0];
    return std::string();
  }

  bool time(const std::string&, const std::string& rest, int& status) {
    double t = 0.0;
    const std::string why = scalarValue(rest, t, "t needs a number");
    if (!why.empty()) return mistake(why, status);
    inst_->setTime(t);
    return true;
  }

  bool stepKind(const std::string& command, const std::string&, int&) {
    inst_->setStepKind(command == "major" ? MajorTimeStep : MinorTimeStep);
    return true;
  }

  bool hit(const std::string&, const std::string& rest, int& status) {
    // Only the exact words "0" and "1" are taken: "1.0" or "true" is a mistake.
    if (rest != "0" && rest != "1") return mistake("hit needs 1 or 0", status);
    inst_->setHit(rest == "1");
    return true;
  }

  bool vector(const std::string& command, const std::string& rest, int& status) {
    Instance* in = inst_.get();
    std::vector<double> v;
    if (!readVector(rest, v, status)) return false;
    // u fills the block's input vector and x its continuous states. The count must match exactly:
    // with two states, "x 1" gives "x needs 2 numbers, got 1".
    size_t want = command == "u" ? in->uLength() : in->xLength();
    if (v.size() != want)
      return mistake(command + " needs " + std::to_string(want) + " numbers, got " + std::to_string(v.size()), status);
    double* dst = command == "u" ? in->u() : in->x();
    for (size_t i = 0; i < v.size(); ++i) dst[i] = v[i];
    return true;
  }

  bool call(const std::string& command, const std::string&, int& status) {
    // terminate goes through the instance's own terminate; the other three are direct calls with
    // their flag.
    if (command == "terminate") return report(inst_->terminate(), status);
    const double flag = command == "outputs" ? FlagOutputs : command == "update" ? FlagUpdate : FlagDerivatives;
    return report(inst_->direct(flag), status);
  }

  bool flag(const std::string&, const std::string& rest, int& status) {
    double f = 0.0;
    const std::string why = scalarValue(rest, f, "flag needs a number");
    if (!why.empty()) return mistake(why, status);
    // The flags of the callbacks up to mdlZeroCrossings use the vectors
    // start allocates.
    if (!inst_->started() && f >= static_cast<double>(FlagInitializeSampleTimes) &&
        f < static_cast<double>(FlagZeroCrossings + 1)) return mistake("flag " + rest + " before start", status);
    return report(inst_->direct(f), status);
  }

  bool exchange(const std::string&, const std::string& rest, int& status) {
    long long n;
    // The integer is range-checked to int32 before it is stored in the sizes vector.
    if (!parseInt(rest, n) || n < INT32_MIN || n > INT32_MAX) return mistake("exchange needs an integer", status);
    inst_->context().SizesVector[ExchangeArg] = static_cast<int32_t>(n);
    return true;
  }

  bool portArg(const std::string&, const std::string& rest, int& status) {
    long long n;
    if (!parseInt(rest, n) || n < INT32_MIN || n > INT32_MAX) return mistake("portarg needs an integer", status);
    inst_->simInfo().PortArgValue = static_cast<int32_t>(n);
    return true;
  }

  bool portTimes(const std::string&, const std::string& rest, int& status) {
    std::vector<double> v;
    if (!readVector(rest, v, status)) return false;
    if (v.size() != 2) return mistake("porttimes needs a sample time and an offset", status);
    inst_->simInfo().PortArgTimes[0] = v[0];
    inst_->simInfo().PortArgTimes[1] = v[1];
    return true;
  }

  bool portDims(const std::string&, const std::string& rest, int& status) {
    std::vector<double> v;
    if (!readVector(rest, v, status)) return false;
    // The first number is the port width, and up to 32 dimensions follow, matching the size of
    // portDimsInt_.
    if (v.empty() || v.size() > 33) return mistake("portdims needs a width and up to 32 dimensions", status);
    for (double d : v)
      if (d != floor(d) || !(fabs(d) <= INT32_MAX)) return mistake("portdims takes integers", status);
    // For example "portdims 6 2 3" gives width 6, numDims 2 and dims {2, 3}. With the width alone,
    // numDims is -1 and dims is null.
    portDims_.assign(v.begin() + 1, v.end());
    for (size_t i = 0; i < portDims_.size(); ++i) portDimsInt_[i] = static_cast<int32_t>(portDims_[i]);
    dimsInfo_.width = static_cast<int32_t>(v[0]);
    dimsInfo_.numDims = portDims_.empty() ? -1 : static_cast<int32_t>(portDims_.size());
    dimsInfo_.dims = portDims_.empty() ? nullptr : portDimsInt_;
    dimsInfo_.passThrough = 0;
    // The pointer points into the session's own members, so it stays valid after this returns and
    // across a later load.
    inst_->simInfo().PortArgDims = &dimsInfo_;
    return true;
  }

  bool frame(const std::string&, const std::string& rest, int& status) {
    std::istringstream words(rest);
    std::string portText, modeText;
    long long port, mode;
    words >> portText >> modeText;
    // The port is checked against the block's actual input port count only after both words parse.
    if (!parseInt(portText, port) || !parseInt(modeText, mode) || mode < 0 || mode > 3)
      return mistake("frame needs a port and a mode from 0 to 3", status);
    if (port < 0 || port >= inst_->inputPortCount()) return mistake("frame: no input port " + portText, status);
    setPortFrameMode(inst_->inputPort(static_cast<int32_t>(port)), static_cast<int>(mode));
    return true;
  }

  std::ostream& out_;
  std::ostream& err_;
  std::string pluginDir_;
  // A reference, so the catch in runStepScript can still name the line after the session has
  // unwound.
  int& lineNo_;  // the caller's, so that it outlives the session
  std::unique_ptr<Instance> inst_;
  MemoryBudget budget_;
  uint64_t memoryLimit_;
  uint64_t vectorBytes_ = 0;  // of the started block, in budget_
  // What simInfo().PortArgDims points at once a portdims command has run.
  DimsInfo dimsInfo_{-1, -1, nullptr, 0};
  std::vector<double> portDims_;
  int32_t portDimsInt_[32] = {};
  bool acceptDims_ = true;  // SetInputPortDimsFn's answer, from refusedims / acceptdims
};

}  // namespace

int runStepScript(std::istream& script, std::ostream& out, std::ostream& err, const std::string& pluginDir,
                  uint64_t memoryLimit) {
  // Declared outside the try, so the out-of-memory message can give the line being run.
  int line = 0;
  try {
    StepSession session(out, err, pluginDir, memoryLimit, line);
    return finishOutput(out, err, session.run(script));
  } catch (const std::bad_alloc&) {
    // The session is gone with the unwinding (its block terminated first).
    err << "blocksim: " << line << ": out of memory\n";
    return ExitOutOfMemory;
  }
}

// Loads the plug-in, adds each parameter text in order, and makes one sizes call. Parameters here
// are read without a memory budget. A call that failed, or that left any status text, is reported
// on out as an error with ExitBlockError.
int runSizesCommand(const std::string& name, const std::vector<std::string>& params, std::ostream& out,
                    std::ostream& err, const std::string& pluginDir) {
  std::string why = name.find('/') == std::string::npos ? missingPlugin(pluginDir, name) : "";
  std::shared_ptr<Plugin> p = why.empty() ? Plugin::load(pluginDir, name, why) : nullptr;
  if (!p) {
    err << "blocksim: " << why << "\n";
    return ExitMistake;
  }
  Instance inst(p, p->name());
  for (const std::string& text : params) {
    axArray* a = arrayFromText(text, why);
    if (a == nullptr) {
      err << "blocksim: " << why << "\n";
      return ExitMistake;
    }
    inst.addParam(a);
  }
  CallResult r = inst.sizesCall(true);
  if (r.failed || r.status != nullptr) {
    out << "error: " << escapeMessage(r.failed ? r.error : std::string(r.status)) << "\n";
    return finishOutput(out, err, ExitBlockError);
  }
  std::string line("sizes:");
  for (double v : inst.sizes()) {
    line += ' ';
    appendNumber(line, v);
  }
  out << line << "\n";
  return finishOutput(out, err, ExitOk);
}

}  // namespace blocksim
