#include "rowstore.h"

#include "digest.h"
#include "sweepfiles.h"

namespace blocksim {

namespace {

// The values of point k on one line (a value's TOML text may break lines).
std::string valuesLine(const Study& study, size_t k) {
  std::string line;
  for (const std::string& s : study.sets(k)) {
    line += line.empty() ? "--set " : " --set ";
    for (char c : s) line += c == '\n' || c == '\r' ? ' ' : c;
  }
  return line;
}

}  // namespace

RowStore::RowStore(const Study& study, const std::string& results, const std::string& key)
    : study_(study), folder_(results + "/rows"), line_("# provenance " + key + "\n") {}

std::string RowStore::path(size_t k) const {
  std::string id;
  for (const std::string& s : study_.sets(k)) id += s + '\0';
  return folder_ + "/" + sha256Hex(id) + ".csv";
}

RowStore::Kept RowStore::load(size_t k, std::string& row) const {
  row.clear();
  std::string text;
  // The provenance, the values and a row: its cells are numbers, its
  // message at most a line of some hundred bytes.
  const size_t limit = line_.size() + valuesLine(study_, k).size() + 32 * study_.statColumnCount() + 65536;
  if (!readFile(path(k), text, limit)) return None;
  // "# provenance KEY", "# --set ...", and the row's cells after its leading ones.
  const size_t values = text.find('\n');
  const size_t cells = values == std::string::npos ? values : text.find('\n', values + 1);
  if (cells == std::string::npos || text.compare(0, 13, "# provenance ") != 0 || text.back() != '\n' ||
      text.find('\n', cells + 1) != text.size() - 1 || text.compare(values + 1, 2, "# ") != 0)
    return None;
  if (text.compare(0, line_.size(), line_) != 0 || values + 1 != line_.size()) return OtherProvenance;
  row = study_.leadingCells(k) + "," + text.substr(cells + 1);
  return Taken;
}

bool RowStore::keep(size_t k, const std::string& row) const {
  const std::string lead = study_.leadingCells(k) + ",";
  if (row.compare(0, lead.size(), lead) != 0) return false;
  return writeFile(path(k), line_ + "# " + valuesLine(study_, k) + "\n" + row.substr(lead.size()));
}

bool RowStore::done(const Study& study, const std::string& row) {
  // The status follows the leading and statistic cells, none of which holds a comma.
  const size_t fields = 1 + study.axes.size() + (study.seeds.given ? 1 : 0) + study.statColumnCount();
  size_t at = 0;
  for (size_t i = 0; i < fields; ++i) {
    at = row.find(',', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return row.size() > at + 1 && row[at] >= '0' && row[at] <= '3' && row[at + 1] == ',';
}

}  // namespace blocksim
