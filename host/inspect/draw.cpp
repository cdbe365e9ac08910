// `blocksim draw`: the diagram of a prepared model, drawn by Graphviz's dot
// as SVG. Block names are letters, digits, '_' and '-' only, but a model may
// come from someone else: every string of the DOT text is quoted all the
// same, and dot is run directly (never through a shell).
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <ostream>

#include "inspect.h"
#include "interrupt.h"
#include "outfile.h"
#include "plot.h"
#include "text.h"

namespace blocksim {

namespace {

// Light fills that black text reads well on, one per rate; beyond them the
// hues go round the colour wheel by the golden angle.
const char* const kRateColours[] = {"#a6cee3", "#b2df8a", "#fdbf6f", "#cab2d6", "#fb9a99", "#ffff99",
                                    "#8dd3c7", "#bebada", "#80b1d3", "#fccde5", "#d9d9d9", "#ccebc5"};
const size_t kRateColourCount = sizeof kRateColours / sizeof kRateColours[0];

std::string rateColour(size_t k) {
  if (k < kRateColourCount) return kRateColours[k];
  char hsv[32];
  snprintf(hsv, sizeof hsv, "%.3f 0.35 1.000", fmod(static_cast<double>(k) * 0.6180339887, 1.0));
  return hsv;
}

std::string nodeId(int block) { return dotQuoted("b" + std::to_string(block)); }

}  // namespace

std::string dotQuoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string dotText(const Model& model, const std::vector<BlockFacts>& facts) {
  std::vector<int32_t> widths(model.blocks.size(), 0);
  for (const BlockFacts& f : facts) widths[static_cast<size_t>(f.block)] = f.outputWidth;
  // The rates in the order the blocks first show them.
  std::vector<std::string> rates;
  for (const BlockFacts& f : facts)
    if (std::find(rates.begin(), rates.end(), f.rate) == rates.end()) rates.push_back(f.rate);
  auto colourOf = [&rates](const std::string& rate) {
    return rateColour(static_cast<size_t>(std::find(rates.begin(), rates.end(), rate) - rates.begin()));
  };

  std::string dot = "digraph " + dotQuoted("model") + " {\n";
  dot += "  graph [rankdir=\"LR\", fontname=\"Helvetica\"];\n";
  dot += "  node [shape=\"box\", style=\"rounded,filled\", fontname=\"Helvetica\"];\n";
  dot += "  edge [fontname=\"Helvetica\", fontsize=\"10\"];\n";
  for (const BlockFacts& f : facts)
    dot += "  " + nodeId(f.block) + " [label=" + dotQuoted(f.name + "\n" + f.from) +
           ", fillcolor=" + dotQuoted(colourOf(f.rate)) + "];\n";
  for (const BlockFacts& f : facts) {
    const BlockSpec& spec = model.blocks[static_cast<size_t>(f.block)];
    for (size_t e = 0; e < spec.inputs.size(); ++e)
      for (const SignalRef& r : spec.inputs[e]) {
        // The width carried; a part of a block's outputs says which part, a
        // level-2 block's port says its number.
        std::string label = std::to_string(refWidth(r, widths));
        if (!r.whole) label = r.text.substr(r.block.size()) + " " + label;
        if (f.level2) label += " (port " + std::to_string(e + 1) + ")";
        dot += "  " + nodeId(r.source) + " -> " + nodeId(f.block) + " [label=" + dotQuoted(label) + "];\n";
      }
  }
  dot += "  subgraph " + dotQuoted("cluster_legend") + " {\n";
  dot += "    label=" + dotQuoted("sample time") + ";\n";
  for (size_t k = 0; k < rates.size(); ++k)
    dot += "    " + dotQuoted("rate" + std::to_string(k)) + " [label=" + dotQuoted(rates[k]) +
           ", fillcolor=" + dotQuoted(rateColour(k)) + "];\n";
  dot += "  }\n}\n";
  return dot;
}

namespace {

// Draws the DOT text into svgPath; false with why.
bool runDot(const std::string& dot, const std::string& svgPath, std::string& why) {
  TempBeside svg(svgPath), input(svgPath), log(svgPath);
  if (svg.path().empty() || input.path().empty() || log.path().empty()) {
    why = "cannot make a file beside " + svgPath;
    return false;
  }
  {
    std::ofstream out(input.path());
    out << dot;
    out.close();
    if (!out) {
      why = "cannot write " + input.path();
      return false;
    }
  }
  if (!runDrawingProgram({"dot", "-Tsvg", "-o", svg.path()}, "graphviz", input.path(), log.path(), why))
    return false;
  struct stat st;
  if (stat(svg.path().c_str(), &st) != 0 || st.st_size == 0) {
    why = "dot failed: it drew no picture";
    return false;
  }
  std::string moveWhy;
  if (!svg.moveIntoPlace(moveWhy)) {
    why = "cannot write " + svgPath + ": " + moveWhy;
    return false;
  }
  return true;
}

}  // namespace

int drawModel(const std::string& modelPath, const std::string& svgPath, const RunOptions& options,
              std::ostream& err) {
  std::string why = pictureRefusal("-o", svgPath, modelPath);
  if (!why.empty()) {
    err << "blocksim: " << why << "\n";
    return ExitMistake;
  }
  try {
    PreparedModel prepared;
    std::vector<BlockFacts> facts;
    if (const int rc = inspectModel(modelPath, options, err, prepared, facts)) return rc;
    if (!runDot(dotText(prepared.model(), facts), svgPath, why)) {
      // A signal while dot draws stops it, as it stops gnuplot.
      const int sig = interruptSignal();
      err << "blocksim: " << (sig != 0 ? "" : "draw: ") << why << "\n";
      return sig != 0 ? ExitSignalBase + sig : ExitPlotFailed;
    }
    return ExitOk;
  } catch (const std::bad_alloc&) {
    err << "blocksim: out of memory\n";
    return ExitOutOfMemory;
  }
}

}  // namespace blocksim
