// The model reader's parts, shared by the files it is split into: the top-
// level keys and references (model.cpp), plug-in blocks (model_blocks.cpp)
// and host sources (model_sources.cpp). Only those files include it.
#ifndef BLOCKSIM_READER_H
#define BLOCKSIM_READER_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blockwrites.h"
#include "model.h"
#include "values_toml.h"

namespace blocksim {

// Letters, digits, '_' and '-', at least one.
bool validName(const std::string& s);
// A key that some kind of host source has.
bool sourceKey(const std::string& key);

// Collects the mistakes of one model, each tied to a model line so that they
// can be listed in file order.
class ModelReader {
 public:
  // readingBytes: what the parse tree holds while the model is read.
  ModelReader(Model& model, const ReadOptions& options, uint64_t readingBytes);

  void read(const toml::table& doc);
  // The mistakes in line order; true when there are none.
  bool finish(std::vector<std::string>& out);

 private:
  void mistake(int line, const std::string& what) { keepMistake(line, m_.where(line) + what); }
  // A mistake in another file (a source's data file), listed at the model
  // line that names it.
  void mistakeIn(const std::string& file, int fileLine, int modelLine, const std::string& what) {
    keepMistake(modelLine, file + ":" + std::to_string(fileLine) + ": " + what);
  }
  void keepMistake(int line, std::string text);

  // A value of the expected type, or a mistake "WHAT must be ...".
  bool number(const toml::node& n, const std::string& what, double& out);
  bool finiteNumber(const toml::node& n, const std::string& what, double& out);
  bool string(const toml::node& n, const std::string& what, std::string& out);
  // Counts what a block or source asks the host to hold; the first request
  // beyond the budget is reported (naming it) and nothing more is made.
  bool charge(int line, const std::string& who, uint64_t bytes);

  // Top-level keys, [output] and the references (model.cpp).
  void readOutput(const toml::table& out);
  void refList(const toml::node& n, std::vector<SignalRef>& into);
  void checkRef(SignalRef& r);
  void resolveReferences();
  void warnOfSteadyPulses();

  // [[block]] tables and plug-in blocks (model_blocks.cpp).
  void readBlock(const toml::table& t);
  void readPluginBlock(const toml::table& t, BlockSpec& b, const toml::node& plugin);
  void readPluginName(BlockSpec& b, const toml::node& plugin);
  void readParams(BlockSpec& b, const toml::node& value);
  void readInputs(BlockSpec& b, const toml::node& value);
  void checkFileName(const BlockSpec& b, size_t k, int line);

  // Host sources (model_sources.cpp).
  void readSourceBlock(const toml::table& t, BlockSpec& b, const toml::node& source);
  void readConstant(const toml::node& value, SourceSpec& s);
  void readDataFile(const std::string& file, int modelLine, SourceSpec& s);

  // The index of the first block of each name, for the references.
  int blockIndex(const std::string& name) const;

  Model& m_;
  std::unordered_map<std::string, int> blockIndex_;
  std::string pluginDir_;
  WriteRules writes_;
  MemoryBudget budget_;
  uint64_t readingBytes_;
  bool budgetSpent_ = false;
  bool stepGiven_ = false;
  bool pluginsListed_ = false;
  std::vector<std::pair<size_t, int>> pulses_;  // pulse sources (block index, period line)
  std::vector<std::pair<int, std::string>> mistakes_;
  size_t unlisted_ = 0;
};

}  // namespace blocksim

#endif
