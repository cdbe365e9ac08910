// Showing a model without running it: the table of `blocksim info`, the
// diagram of `blocksim draw` and the refusals and failures of both.
#include <stdlib.h>

#include <filesystem>

#include "inspect.h"
#include "run_support.h"

using namespace runtest;

namespace {

const char* kHead = "stop_time = 1\nstep = 0.1\n\n";

// Every kind of row: host sources, a discrete sample time with an offset,
// an inherited one, a continuous one with a state, two sample times, a
// level-2 block with its ports, a part of a block's outputs.
std::string mixedModel() {
  return kHead + std::string("[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = [1, 2]\n\n") +
         "[[block]]\nname = \"p\"\nsource = \"pulse\"\nperiod = 0.2\n\n" +
         probe("slow", "[-1, 1, 0, 0, 0.3, 0.1]", 0, "\"c\"") + probe("inh", "[-1, -1, 1, 0, -1, 0]", 2, "\"c[0]\", \"slow\"") +
         probe("integ", "[1, 1, 0, 1, 0, 0]", 0, "\"c[1]\"") + probe("multi", "[1, 2, 0, 0, 0.2, 0, 0.5, 0]", 1, "\"p\"") +
         "[[block]]\nname = \"agree\"\nplugin = \"portagree\"\ninputs = [\"c\", \"c\"]\n";
}

class Inspect : public RunTest {
 protected:
  Result info(const std::string& model) {
    std::ostringstream out, err;
    Result r;
    r.status = blocksim::infoModel(write("m.toml", model), options(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  Result draw(const std::string& model, const std::string& svg) {
    std::ostringstream err;
    Result r;
    r.status = blocksim::drawModel(write("m.toml", model), svg, options(), err);
    r.err = err.str();
    return r;
  }
  blocksim::RunOptions options() const {
    blocksim::RunOptions o;
    o.pluginDir = path("plugins");
    return o;
  }
  // The names in the test's folder that start with a dot (temporary files).
  std::vector<std::string> hidden() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(Inspect, InfoListsEveryBlockInRunOrderWithWhatTheRunSettled) {
  Result r = info(mixedModel());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "block  from           inputs  outputs  sample time                 cont. states  disc. states\n"
            "c      host constant  -       2        constant                    0             0\n"
            "p      host pulse     -       1        continuous                  0             0\n"
            "slow   runprobe       2       1        0.3 offset 0.1              0             0\n"
            "inh    runprobe       2       2        inherited → 0.3 offset 0.1  0             2\n"
            "integ  runprobe       1       1        continuous                  1             0\n"
            "multi  runprobe       1       2        0.2; 0.5                    0             0\n"
            "agree  portagree      2 | 2   0        constant | constant         0             0\n");
  // Prepared and terminated, never stepped.
  EXPECT_EQ(logged("slow 104 "), 0u);
  EXPECT_EQ(logged("slow 107 "), 1u);
}

TEST_F(Inspect, InfoAndDrawFailAsARunDoes) {
  struct Case {
    std::string model;
    int status;
    std::string err;
  } cases[] = {
      // A mistake found when the model is read, and one found while it is prepared.
      {kHead + probe("a", "[1, 1, 0, 0]", 0, "\"nosuch\""), 2, ":8: no block 'nosuch'"},
      {kHead + probe("a", "[-1, 1, 0, 0, 0.25, 0]", 0), 2, "is not a multiple of the step 0.1"},
      // A block failing in its sizes call and when it is started.
      {kHead + probe("a", "[0, 1, 0, 0]", 0, "", "[1, 0, 0]"), 1, "block 'a' (runprobe)"},
      {kHead + probe("a", "[0, 1, 0, 0]", 0, "", "[1, 0, 1]"), 1, "block 'a' (runprobe)"},
  };
  for (const Case& c : cases) {
    Result r = info(c.model);
    EXPECT_EQ(r.status, c.status) << c.model;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    r = draw(c.model, path("m.svg"));
    EXPECT_EQ(r.status, c.status) << c.model;
    EXPECT_FALSE(std::filesystem::exists(path("m.svg")));
  }
}

TEST_F(Inspect, DotTextQuotesEveryStringAndColoursBlocksByRate) {
  EXPECT_EQ(blocksim::dotQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  blocksim::PreparedModel prepared;
  std::ostringstream err;
  ASSERT_EQ(prepared.prepare(write("m.toml", mixedModel()), options(), err), 0) << err.str();
  const std::string dot = blocksim::dotText(prepared.model(), blocksim::blockFacts(prepared));
  // Blocks by index, labelled with name and source; edges with the width,
  // the part of the outputs and a level-2 block's port.
  EXPECT_NE(dot.find("\"b0\" [label=\"c\nhost constant\", fillcolor=\"#a6cee3\"];"), std::string::npos) << dot;
  EXPECT_NE(dot.find("\"b0\" -> \"b4\" [label=\"[1] 1\"];"), std::string::npos) << dot;
  EXPECT_NE(dot.find("\"b0\" -> \"b6\" [label=\"2 (port 2)\"];"), std::string::npos) << dot;
  // The pulse and the continuous integrator share a rate, and so its colour.
  EXPECT_NE(dot.find("\"b1\" [label=\"p\nhost pulse\", fillcolor=\"#b2df8a\"];"), std::string::npos) << dot;
  EXPECT_NE(dot.find("\"b4\" [label=\"integ\nrunprobe\", fillcolor=\"#b2df8a\"];"), std::string::npos) << dot;
  EXPECT_NE(dot.find("\"rate1\" [label=\"continuous\", fillcolor=\"#b2df8a\"];"), std::string::npos) << dot;
  EXPECT_EQ(dot.find("\"rate6\""), std::string::npos) << "six rates: " << dot;
}

TEST_F(Inspect, DrawWritesTheSvgInPlaceAndRefusesWhereARunRefusesAPicture) {
  const std::string model = kHead + std::string("[[block]]\nname = \"c\"\nsource = \"constant\"\nvalue = 1\n");
  Result r = draw(model, path("m.svg"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(path("m.svg")).find("<svg"), std::string::npos);
  EXPECT_TRUE(hidden().empty());

  std::filesystem::create_directory(path("folder"));
  for (const std::string& svg : {path("m.toml"), path("folder"), path("a\nb.svg")}) {
    r = draw(model, svg);
    EXPECT_EQ(r.status, 2) << svg;
    EXPECT_NE(r.err.find(svg.find('\n') != std::string::npos ? "control character" : svg), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(readFile(path("m.toml")), model);

  // Without dot: its own status and what to install; nothing is left behind.
  const std::string saved = getenv("PATH");
  setenv("PATH", path("folder").c_str(), 1);
  r = draw(model, path("new.svg"));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "blocksim: draw: cannot run dot (install graphviz)\n");
  EXPECT_FALSE(std::filesystem::exists(path("new.svg")));
  EXPECT_TRUE(hidden().empty());
}

}  // namespace
