/*
 * Maps a point number to its values, written as --set arguments and CSV cells. Points are numbered
 * with the seed repetition fastest, then the last axis, the first axis slowest; decompose undoes
 * this and sets and leadingCells build on it. readStudy fills a Study from its TOML file and
 * records the digests of the study and model texts.
 */
#include "study.h"

#include "csv.h"
#include "digest.h"
#include "study_reader.h"

namespace blocksim {

size_t Study::points() const {
  // In 64 bits whatever size_t is: every factor is at most kMaxPoints, and
  // the product is cut off once it passes it.
  uint64_t n = static_cast<uint64_t>(seeds.count);
  for (const Axis& a : axes) {
    // An axis with no values reports kMaxPoints + 1, past the limit, rather than zero points.
    if (a.cells.empty() || n > kMaxPoints) return kMaxPoints + 1;
    n *= a.cells.size();
  }
  return n > kMaxPoints ? kMaxPoints + 1 : static_cast<size_t>(n);
}

void Study::decompose(size_t k, std::vector<size_t>& valueIndex, int64_t& repetition) const {
  repetition = static_cast<int64_t>(k % static_cast<size_t>(seeds.count));
  k /= static_cast<size_t>(seeds.count);
  valueIndex.assign(axes.size(), 0);
  // With 2 seeds and axes of 4 and 3 values, k = 17 gives repetition 1, then 8 gives index 2 on
  // the last axis and 2 on the first.
  for (size_t a = axes.size(); a-- > 0;) {
    valueIndex[a] = k % axes[a].cells.size();
    k /= axes[a].cells.size();
  }
}

std::vector<std::string> Study::sets(size_t k) const {
  std::vector<size_t> index;
  int64_t repetition;
  decompose(k, index, repetition);
  std::vector<std::string> out;
  for (size_t a = 0; a < axes.size(); ++a)
    for (size_t t = 0; t < axes[a].targets.size(); ++t)
      out.push_back(axes[a].targets[t] + "=" + axes[a].texts[t][index[a]]);
  if (!seeds.given) return out;
  const int64_t seed = seeds.first + repetition;
  // Each element is seed + element * count, so no two seeds coincide: first 10, count 3,
  // repetition 1 and widths 0 and 2 give 11 and [14, 17].
  int64_t element = 0;
  for (size_t t = 0; t < seeds.targets.size(); ++t) {
    std::string text;
    if (seeds.widths[t] == 0) text = std::to_string(seed + element++ * seeds.count);
    for (size_t j = 0; j < seeds.widths[t]; ++j)
      text += (j == 0 ? "[" : ", ") + std::to_string(seed + element++ * seeds.count);
    if (seeds.widths[t] > 0) text += "]";
    out.push_back(seeds.targets[t] + "=" + text);
  }
  return out;
}

std::string Study::header() const {
  std::string h = "point";
  for (const Axis& a : axes) h += "," + csvField(a.name);
  if (seeds.given) h += ",seed";
  for (const std::string& c : statColumns()) h += "," + csvField(c);
  // Same order as leadingCells then statColumns, which RowStore::done relies on to find the
  // status.
  return h + ",status,message";
}

size_t Study::statColumnCount() const {
  size_t n = rates.size() * kErrorRateColumnCount;
  for (const std::vector<Stat>& list : stats.lists) n += list.size();
  return n;
}

std::vector<std::string> Study::statColumns() const {
  std::vector<std::string> columns;
  for (size_t s = 0; s < stats.signals.size(); ++s)
    for (Stat st : stats.lists[s]) columns.push_back(stats.signals[s] + "." + statName(st));
  for (const ErrorRate& r : rates)
    for (const char* c : kErrorRateColumns) columns.push_back(r.name + "." + c);
  return columns;
}

std::string Study::leadingCells(size_t k) const {
  std::vector<size_t> index;
  int64_t repetition;
  decompose(k, index, repetition);
  std::string row = std::to_string(k);
  for (size_t a = 0; a < axes.size(); ++a) row += "," + axes[a].cells[index[a]];
  if (seeds.given) row += "," + std::to_string(seeds.first + repetition);
  return row;
}

bool readStudy(const std::string& path, Study& study, std::vector<std::string>& mistakes) {
  study = Study();
  study.path = path;
  size_t slash = path.rfind('/');
  study.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // "runs/ber.toml" gives ber; a file named ".toml" keeps its whole name.
  if (study.name.size() > 5 && study.name.compare(study.name.size() - 5, 5, ".toml") == 0)
    study.name.resize(study.name.size() - 5);
  std::string text;
  if (!readStudyText(path, text)) {
    mistakes.push_back(path + ": cannot read the study file");
    return false;
  }
  toml::table doc;
  std::string err;
  if (!readTomlText(text, path, doc, [&](int line, bool) { return path + ":" + std::to_string(line) + ": "; }, err)) {
    mistakes.push_back(err);
    return false;
  }
  const size_t before = mistakes.size();
  StudyReader reader(study, mistakes);
  reader.read(doc);
  // Digests and lists are set even when the reader found mistakes; the result is true only when it
  // added none.
  study.studyDigest = sha256Hex(text);
  study.modelDigest = sha256Hex(reader.modelText());
  study.dataFiles = reader.dataFiles();
  study.plugins = reader.plugins();
  return mistakes.size() == before;
}

}  // namespace blocksim
