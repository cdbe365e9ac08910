// The reader of a study file, behind readStudy: the study's own keys, its
// model, the targets it sets and [seeds] (study_reader.cpp), the [[vary]]
// tables with their values (study_axes.cpp), [statistics] and [plot]
// (study_statreader.cpp). Each mistake
// is kept as "FILE:LINE: WHAT" and reading goes on, so that one pass names
// them all.
#ifndef BLOCKSIM_STUDY_READER_H
#define BLOCKSIM_STUDY_READER_H

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "study.h"
#include "values_toml.h"

namespace blocksim {

// A study or model file, held to the bounds of a model file.
bool readStudyText(const std::string& path, std::string& text);

// A value of the study as a TOML text and a plain number: integers stay
// integers, other numbers are written in their shortest exact form.
struct Number {
  bool integer = false;
  int64_t i = 0;
  double d = 0.0;
  std::string text() const;
};

bool numberOf(const toml::node& n, Number& out);

class StudyReader {
 public:
  StudyReader(Study& s, std::vector<std::string>& mistakes) : s_(s), mistakes_(mistakes) {}

  void read(const toml::table& doc);

  const std::string& modelText() const { return modelText_; }
  // The data files of the model's file sources, as its runs open them
  // (relative to the model's folder).
  std::vector<std::string> dataFiles() const;
  // The plug-ins the model's blocks name, sorted, each once.
  std::vector<std::string> plugins() const;

 private:
  void mistake(int line, const std::string& what) {
    mistakes_.push_back(s_.path + ":" + std::to_string(line) + ": " + what);
  }

  // Hands each entry of a table to take(key, value) in the order written;
  // an entry whose key is none of `known` is a mistake instead ("unknown key
  // 'K' WHERE (KNOWN)"). False when there was one.
  template <typename Take>
  bool entries(const toml::table& t, std::initializer_list<const char*> known, const std::string& where, Take take) {
    bool ok = true;
    for (auto&& [key, value] : t) {
      const std::string k(key.str());
      bool isKnown = false;
      for (const char* name : known) isKnown = isKnown || k == name;
      if (isKnown) {
        take(k, value);
        continue;
      }
      std::string list;
      for (const char* name : known) list += (list.empty() ? "" : ", ") + std::string(name);
      mistake(static_cast<int>(key.source().begin.line),
              "unknown key '" + k + "'" + (where.empty() ? "" : " " + where) + " (" + list + ")");
      ok = false;
    }
    return ok;
  }

  const toml::table* tableOf(const toml::node& n, const char* mistakeText);
  bool number(const toml::node& n, const std::string& what, double& out);
  bool atLeast(const toml::node& n, const std::string& what, double v, double lo, double hi);
  bool integer(const toml::node& n, const std::string& what, int64_t lo, int64_t hi, int64_t& out);
  bool readModel(const toml::node& n);
  bool target(const toml::node& n, std::string& out, const toml::node** node = nullptr);
  bool target(const std::string& text, int line, std::string& out, const toml::node** node = nullptr);
  void readSeeds(const toml::node& n);
  void checkColumns();

  // study_statreader.cpp
  void readStats(const toml::node& n);
  bool collect(const toml::node& value, std::vector<Stat>& out);
  void signalEntry(const toml::node& e, std::vector<bool>& own);
  bool signal(const toml::node& e, std::string& out);
  size_t signalIndex(const std::string& name);
  void readErrorRate(const toml::node& n);
  void readPlot(const toml::node& n);
  void readFloor(const toml::node& n);
  void readReference(const toml::node& n);
  bool isPanel(const std::string& name) const;

  // study_axes.cpp
  void readAxis(const toml::table& t);
  void readJoint(const toml::table& joint, size_t count, Axis& axis);
  bool readValues(const toml::node& n, std::vector<Number>& out);
  bool readRange(const toml::node& n, const toml::table& r, std::vector<Number>& out);
  bool rangeByStep(const toml::node& n, const toml::node& s, const Number& from, const Number& to,
                   std::vector<Number>& out);
  bool fits(uint64_t n, const char* what, int line);

  Study& s_;
  std::vector<std::string>& mistakes_;
  toml::table model_;
  std::string modelText_;
  std::vector<std::string> targets_;
  uint64_t points_ = 1;  // the product of the values of the [[vary]] read so far
};

}  // namespace blocksim

#endif
