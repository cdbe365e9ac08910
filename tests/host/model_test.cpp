// Model files: every mistake is reported with the file and line, with exit
// status 2, before any plug-in is loaded.
#include <sys/stat.h>

#include "datafile.h"
#include "expression.h"
#include "run_support.h"
#include "textfile.h"
#include "values.h"

using namespace runtest;
using blocksim::RunOptions;

namespace {

class ModelMistakes : public RunTest {
 protected:
  // Runs the model and expects exactly these messages ("LINE: WHAT" each,
  // about m.toml unless they name another file).
  void expectMistakes(const std::string& model, const std::vector<std::string>& mistakes,
                      const RunOptions& options = RunOptions()) {
    Result r = run(model, options);
    EXPECT_EQ(r.status, 2) << model;
    std::string want;
    for (const std::string& m : mistakes)
      want += "blocksim: " + (m[0] >= '0' && m[0] <= '9' ? path("m.toml") + ":" : std::string()) + m + "\n";
    EXPECT_EQ(r.err, want) << model;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(log().empty()) << "a plug-in was called";
  }
};

// A probe that logs its sizes call: it must not be reached.
const std::string kProbe = "[[block]]\nname = \"p\"\nplugin = \"runprobe\"\nparams = [[0, 1, 0, 0], 0, [0], \"@LOG@\"]\n";

TEST_F(ModelMistakes, TomlSyntaxAndUnknownKeys) {
  Result r = run("stop_time = 1\nstep = 0.1\n[[block]]\nname = \"a\nsource = 'constant'\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("blocksim: " + path("m.toml") + ":4: ", 0), 0u) << r.err;

  // Characters other than ASCII outside strings and comments are refused
  // before the parser sees them (some of them reach undefined behaviour in
  // it); inside a string they are fine.
  expectMistakes("stop_time = 1\nstep = 0.1 \xc2\xa1\n" + kProbe,
                 {std::string("2: ") + blocksim::kTomlTextRefused});
  expectMistakes("stop_time = 1\nstep = 0.1\nsolvr = 'rk4'\n" + kProbe,
                 {"3: unknown key 'solvr' (stop_time, step, solver, block, output, vars, stop)"});
  expectMistakes("stop_time = 1\nstep = 0.1\n" + kProbe + "param = [1]\n",
                 {"7: unknown key 'param' in a plug-in block (name, plugin, params, inputs)"});
  expectMistakes("stop_time = 1\nstep = 0.1\n" + kProbe + "[output]\nsignal = ['p']\n",
                 {"8: unknown key 'signal' in [output] (signals, stride)"});
  expectMistakes("stop_time = 1\nstep = 0.1\n" + kProbe + "[[block]]\nname = 's'\nsource = 'sine'\nfrequency = 1\n"
                 "inputs = ['p']\nperiod = 2\n",
                 {"11: a host source takes no inputs",
                  "12: unknown key 'period' in a sine source (amplitude frequency phase bias)"});
  // A model of many mistakes lists the first hundred and counts the rest.
  std::string many = "stop_time = 1\nstep = 0.1\n";
  for (int i = 0; i < 130; ++i) many += "k" + std::to_string(i) + " = 1\n";
  Result r2 = run(many);
  EXPECT_EQ(r2.status, 2);
  EXPECT_EQ(std::count(r2.err.begin(), r2.err.end(), '\n'), 101);
  EXPECT_NE(r2.err.find(":102: unknown key 'k99'"), std::string::npos) << r2.err;
  EXPECT_NE(r2.err.find("blocksim: " + path("m.toml") + ": 30 more mistake(s) not listed (the first 100 are)\n"),
            std::string::npos);
}

TEST_F(ModelMistakes, WrongTypesAndValues) {
  expectMistakes("stop_time = -1\nstep = 'x'\nsolver = 'heun'\n" + kProbe,
                 {"1: stop_time must be a finite number of at least 0", "2: step must be a number",
                  "3: solver must be \"euler\" or \"rk4\", not \"heun\""});
  expectMistakes("stop_time = 1\n" + kProbe, {"1: the model has no step (the base step of the simulation)"});
  expectMistakes("step = 0\nblock = 3\n[output]\nsignals = 'p'\nstride = 0\n",
                 {"1: step must be a finite number greater than 0", "2: blocks are written as [[block]] tables",
                  "4: signals must be an array of block names", "5: stride must be a whole number from 1 to 1e12"});
  expectMistakes("step = 0.1\n[output]\nstride = 2.0\n", {"3: stride must be a whole number from 1 to 1e12"});
  expectMistakes("step = 0.1\n[[block]]\nname = 5\nplugin = 'runprobe'\nparams = 3\ninputs = 'q'\n",
                 {"3: name must be a string", "5: params must be an array of parameter values",
                  "6: inputs must be an array of references such as \"name\" or \"name[0]\""});
  expectMistakes("step = 0.1\n[[block]]\nname = 'a'\nplugin = 'runprobe'\nparams = [1, [1, 'x'], {rows = -1}]\n",
                 {"5: parameter 2: an array must hold numbers only (or arrays of numbers for a matrix)",
                  "5: parameter 3: an array table needs rows and cols between 0 and 2^20 (at most 2^22 elements)"});
}

TEST_F(ModelMistakes, BlocksAndSources) {
  expectMistakes("step = 0.1\n" + kProbe + "[[block]]\nname = 'p'\nsource = 'ramp'\n[[block]]\nname = 'a b'\n"
                 "source = 'ramp'\nplugin = 'runprobe'\n[[block]]\nsource = 'noise'\n[[block]]\nname = 'n'\n",
                 {"7: block name 'p' is used twice (first at line 2)",
                  "9: a block has either plugin or source, not both",
                  "10: block name 'a b' may use letters, digits, '_' and '-' only", "13: the block has no name",
                  "14: unknown source 'noise' (constant, pulse, step, sine, ramp, file)",
                  "15: the block has neither plugin nor source"});
  // A misspelt plugin is an unknown key, not a block without a plug-in.
  expectMistakes("step = 0.1\n[[block]]\nname = 'a'\nplugn = 'runprobe'\nparams = [1]\n",
                 {"4: unknown key 'plugn' (a block has plugin = \"NAME\" or source = \"KIND\")"});
  expectMistakes("step = 0.1\n[[block]]\nname = 'a'\nsource = 'pulse'\n[[block]]\nname = 'b'\nsource = 'pulse'\n"
                 "period = 1\nwidth = 2\n[[block]]\nname = 'c'\nsource = 'constant'\nvalue = []\n",
                 {"2: a pulse source needs period", "9: the pulse width must be from 0 to the period",
                  "13: value must have at least one element"});
  // A path is refused even where it names a real plug-in: loading it would
  // run its code before the model is checked.
  // The first plug-in that is not there lists those that are.
  const std::string real = std::string(KIVREL_TEST_PLUGIN_DIR) + "/runprobe.plgglx";
  RunOptions two;
  two.pluginDir = path("two");
  std::filesystem::create_directory(two.pluginDir);
  for (const char* p : {"wrapsum.plgglx", "runprobe.plgglx"})
    std::filesystem::create_symlink(path("plugins/") + p, path("two/") + p);
  expectMistakes("step = 0.1\n[[block]]\nname = 'x'\nplugin = 'nosuch'\n[[block]]\nname = 'y'\nplugin = '" + real +
                     "'\n[[block]]\nname = 'z'\nplugin = 'wrapsun'\n",
                 {"4: no plug-in " + path("two/nosuch.plgglx") + "; the plug-ins there are runprobe, wrapsum",
                  "7: plugin '" + real + "' is a path: a model names its plug-ins, which are looked up in the plug-in "
                  "folder (--plugin-dir)",
                  "10: no plug-in " + path("two/wrapsun.plgglx")},
                 two);
}

TEST_F(ModelMistakes, References) {
  std::string c = "step = 0.1\n[[block]]\nname = 'c'\nsource = 'constant'\nvalue = [1, 2, 3]\n";
  expectMistakes(c + kProbe + "inputs = ['c[3]', 'zz', 'c[1', 'c[2:2]', ['c', 'c[0:4]']]\n",
                 {"10: 'c[1' is no reference (\"name\", \"name[i]\" or \"name[i:j]\")",
                  "10: 'c[2:2]': the range [i:j] needs j greater than i",
                  "10: 'c[3]' reaches beyond the 3 output(s) of 'c'", "10: no block 'zz'",
                  "10: 'c[0:4]' reaches beyond the 3 output(s) of 'c'"});
  expectMistakes(c + kProbe + "[output]\nsignals = ['c', 'd']\n", {"11: no block 'd'"});
  // [stop] conditions: one element each, compared with >= or <= to a number.
  expectMistakes(c + "[stop]\nwhen = ['c[0] >= 1', 'c[0:2] <= 1', 'c[1] > 2', 'c[1] >=',\n"
                 "  'zz[0] <= 1', 3, 'c[4]>=1']\nuntil = 1\n",
                 {"7: 'c[0:2] <= 1': a stop condition reads one element (\"name[i]\")",
                  "7: 'c[1] > 2' is no stop condition (\"name[i] >= VALUE\" or \"name[i] <= VALUE\")",
                  "7: 'c[1] >=': the value after >= must be a number", "8: a stop condition is a string such as "
                  "\"errors[1] >= 100\"", "8: no block 'zz' (in 'zz[0]')", "8: 'c[4]' reaches beyond the 3 output(s) of 'c'",
                  "9: unknown key 'until' in [stop] (when)"});
  expectMistakes(c + "[stop]\n", {"6: [stop] needs when = [\"name[i] >= VALUE\", ...]"});
  // A value may be an expression of the variables, of one number.
  expectMistakes(c + "[vars]\nn = 2\nw = [1, 2]\n[stop]\nwhen = ['c[0] >= 2 * n', 'c[1] <= w',\n  'c[2] >= x']\n",
                 {"10: 'c[1] <= w': the value after <= must be a number or an expression of the model's variables: "
                  "'w' is an array; the value of a stop condition is one number",
                  "11: 'c[2] >= x': the value after >= must be a number or an expression of the model's variables: "
                  "unknown name 'x' (the variables above it, pi and the functions " +
                      std::string(blocksim::kExpressionFunctions) + ")"});

  blocksim::SignalRef ref;
  std::string why;
  ASSERT_TRUE(blocksim::parseSignalRef("a-1_b[12:345]", ref, why));
  EXPECT_EQ(ref.block, "a-1_b");
  EXPECT_FALSE(ref.whole);
  EXPECT_EQ(ref.begin, 12);
  EXPECT_EQ(ref.end, 345);
  ASSERT_TRUE(blocksim::parseSignalRef("a[7]", ref, why));
  EXPECT_EQ(ref.end, 8);
  for (const char* bad : {"", "[1]", "a[", "a[]", "a[-1]", "a[1:x]", "a[1]x", "a[1:2:3]", "a[+1]", "a[1234567890]"})
    EXPECT_FALSE(blocksim::parseSignalRef(bad, ref, why)) << bad;
}

TEST_F(ModelMistakes, SourceDataFiles) {
  write("bad.csv", "time,a\n0,1\n0.1,x\n");
  write("short.csv", "0,1,2\n0.1,3\n");
  write("back.csv", "0.5,1\n0.1,2\n");
  // A line without end (as /dev/zero gives, in a regular file here) stops at
  // the bound; a folder, a pipe, a device and a file that tells no size (as
  // /proc's do) are not read at all (a pipe would keep the run waiting).
  std::ofstream(path("long.csv")) << std::string(blocksim::kMaxLineBytes + 1, '0');
  std::filesystem::create_directory(path("folder.csv"));
  ASSERT_EQ(mkfifo(path("fifo.csv").c_str(), 0600), 0);
  std::string model = "step = 0.1\n";
  write("empty.csv", "");
  for (const char* f : {"bad", "short", "back", "none", "long", "folder", "fifo", "empty"})
    model += std::string("[[block]]\nname = '") + f + "'\nsource = 'file'\npath = '" + f + ".csv'\n";
  model += "[[block]]\nname = 'zero'\nsource = 'file'\npath = '/dev/zero'\n";
  expectMistakes(model, {path("bad.csv") + ":3: 'x' is no number",
                         path("short.csv") + ":2: the row has 2 fields, the first row 3",
                         path("back.csv") + ":2: the times must not decrease",
                         "17: cannot read the data file " + dir_ + "/none.csv: No such file or directory",
                         path("long.csv") + ":1: the line is longer than 16 MiB",
                         "25: cannot read the data file " + dir_ + "/folder.csv: not a regular file",
                         "29: cannot read the data file " + dir_ + "/fifo.csv: not a regular file",
                         "33: cannot read the data file " + dir_ + "/empty.csv: it is empty",
                         "37: cannot read the data file /dev/zero: not a regular file"});
}

// Variables and expressions: each case's expression is the value of a
// constant (line 10) beside [vars]; the CSV row at 0 or the first mistake.
TEST_F(ModelMistakes, VariablesAndExpressions) {
  const std::string vars =
      "[vars]\na = 3\ntaps = [1, 0.5, 'a^2']\nb = 'a - 1'\nramp = { expr = 'a * k + b', count = 'b + 2' }\n";
  const struct {
    const char* expr;
    std::string want;
  } cases[] = {
      {"2 + 3 * 4 ^ 2 / 8 - 2^-1", "0,7.5"},
      {"-a^2 + b", "0,-7"},
      {"min(a, max(1, 2)) + floor(-2.5) + round(2.5) + abs(-1)", "0,3"},
      {"taps", "0,1,0.5,9"},
      {"ramp", "0,2,5,8,11"},
      {"sqrt(x", "11: expression \"sqrt(x\": unknown name 'x' (the variables above it, pi and the functions " +
                     std::string(blocksim::kExpressionFunctions) + ")"},
      {"taps * 2", "11: expression \"taps * 2\": 'taps' is an array: an expression gives an array only when it is "
                   "the array's name alone"},
      {"k", "11: expression \"k\": unknown name 'k' (the variables above it, pi and the functions " +
                std::string(blocksim::kExpressionFunctions) + ")"},
      {"exp + 1", "11: expression \"exp + 1\": 'exp' is a function: write exp(...)"},
      {"log(0)", "11: expression \"log(0)\": the result is infinite"},
      {"sqrt(-1)", "11: expression \"sqrt(-1)\": the result is not a number"},
      {"1, 2", "11: expression \"1, 2\": one expression only: a comma separates the arguments of min and max"},
      {"a = 1", "11: expression \"a = 1\": '=' has no place in an expression (numbers, names, + - * / ^, "
                "parentheses, commas between arguments)"},
      {"(1", "11: expression \"(1\": Missing parenthesis"},
      // No way out: no strings, no file or process functions, nothing the
      // library would define by default.
      {"system('ls')", "11: expression \"system('ls')\": ''' has no place in an expression (numbers, names, + - * / "
                       "^, parentheses, commas between arguments)"},
      {"fopen(1)", "11: expression \"fopen(1)\": unknown name 'fopen' (the variables above it, pi and the functions " +
                       std::string(blocksim::kExpressionFunctions) + ")"},
      {"rnd()", "11: expression \"rnd()\": unknown name 'rnd' (the variables above it, pi and the functions " +
                    std::string(blocksim::kExpressionFunctions) + ")"},
  };
  for (const auto& c : cases) {
    const std::string model = "step = 0.1\nstop_time = 0\n" + vars + "[[block]]\nname = 'c'\nsource = 'constant'\n"
                              "value = { expr = \"" + c.expr + "\" }\n";
    if (c.want[0] == '0') {
      Result r = run(model);
      EXPECT_EQ(r.status, 0) << c.expr << r.err;
      EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.want + "\n") << c.expr;
    } else {
      expectMistakes(model, {c.want});
    }
  }
  // Mistakes in [vars] (a later variable is not yet known; a variable that
  // failed does not fail those using it again) and in an expression's form.
  expectMistakes("step = 0.1\n[vars]\nx = 'y + 1'\ny = 1\nsin = 2\nz = [1, 'x', [2]]\nw = 'x + 1'\n"
                 "n = nan\nc0 = { expr = 'k', count = 0.5 }\nc1 = { expr = '1 / (k - 2)', count = 3 }\n"
                 "c2 = { expr = 'k' }\nk = 1\nc3 = { expr = 'k', count = 1 }\n"
                 "[[block]]\nname = 'c'\nsource = 'constant'\nvalue = { expr = '1', rows = 1 }\n"
                 "[[block]]\nname = 'd'\nsource = 'constant'\nvalue = { expr = '1', count = 2 }\n",
                 {"3: variable 'x': expression \"y + 1\": unknown name 'y' (the variables above it, pi and the "
                  "functions " + std::string(blocksim::kExpressionFunctions) + ")",
                  "5: 'sin' is a name expressions have already (pi and the functions " +
                      std::string(blocksim::kExpressionFunctions) + ")",
                  "6: variable 'z': an element of an array must be a finite number or an expression \"...\"",
                  "8: variable 'n' must be finite",
                  "9: variable 'c0': count must be a whole number from 1 to 4194304",
                  "10: variable 'c1': expression \"1 / (k - 2)\": the result at k = 2 is infinite",
                  "11: variable 'c2': an array made by an expression is written { expr = \"...\", count = N }",
                  "13: variable 'c3': expression \"k\": 'k' is a variable already, and the index of an array made "
                  "by an expression: rename the variable",
                  "17: an expression is written { expr = \"...\" }, with nothing else in its table",
                  "21: an array made by an expression, { expr = \"...\", count = N }, is a variable: write it in "
                  "[vars] and use { expr = \"NAME\" } here"});
  std::string longer(blocksim::kMaxExpressionChars, '1');
  expectMistakes("step = 0.1\n[vars]\nl = '" + longer + "+1'\n",
                 {"3: variable 'l': expression \"" + longer + "+1\": longer than 1000 characters"});
}

// Every function and ^ give the same bits in the 32-bit and the 64-bit
// build: both builds digest the results of 2000 arguments each, spread over
// the function's range, to this one value.
TEST(Expressions, GiveTheSameBitsOnBothBuilds) {
  const struct {
    const char* form;  // the argument at %.17g
    double from, to;
  } functions[] = {
      {"exp(%.17g)", -745, 709},     {"log(%.17g)", 1e-3, 1e3},    {"log10(%.17g)", 1e-3, 1e3},
      {"log2(%.17g)", 1e-3, 1e3},    {"sin(%.17g)", -1e3, 1e3},    {"cos(%.17g)", -10, 10},
      {"tan(%.17g)", -10, 10},       {"atan(%.17g)", -20, 20},     {"erf(%.17g)", -6, 6},
      {"erfc(%.17g)", -6, 27},       {"10^(%.17g / 10)", -100, 100}, {"%.17g^-2.7", 0, 1e3},
      {"(%.17g)^7", -100, 100},
  };
  blocksim::ExpressionScope scope;
  uint64_t random = 1, digest = 14695981039346656037u;
  for (const auto& f : functions)
    for (int i = 0; i < 2000; ++i) {
      random = random * 6364136223846793005u + 1442695040888963407u;
      char text[64];
      snprintf(text, sizeof text, f.form, f.from + (f.to - f.from) * (static_cast<double>(random >> 11) * 0x1p-53));
      std::vector<double> values;
      std::string why;
      ASSERT_TRUE(scope.evaluate(text, values, why)) << text << ": " << why;
      uint64_t bits = 0;
      memcpy(&bits, &values[0], sizeof bits);
      digest = (digest ^ bits) * 1099511628211u;
    }
  EXPECT_EQ(digest, 5355174647863588148u);
}

// The rows of a data file, parsed from text alone: "N rows of W outputs" or
// the first mistake "LINE: WHY".
TEST(DataFileRows, HeaderCommentsAndTheFirstMistake) {
  auto parse = [](const std::string& text) {
    blocksim::DataRows rows;
    std::istringstream in(text);
    std::string line, why;
    size_t count = 0;
    for (int n = 1; std::getline(in, line); ++n) {
      const blocksim::DataLine got = blocksim::parseDataLine(line, rows, why);
      if (got == blocksim::DataLine::Mistake) return std::to_string(n) + ": " + why;
      count += got == blocksim::DataLine::Row;
    }
    return std::to_string(count) + " rows of " + std::to_string(rows.columns - 1);
  };
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"t, a, b\r\n# note\n\n 0 , 1,2\r\n0,3, 4\n", "2 rows of 2"},
      {"# only a header may lead\n0,1\nt,a\n", "3: 't' is no number"},
      {"0,,1\n", "1: '' is no number"},
      {"0\n", "1: a row needs a time and at least one value"},
      {"0,1\n1,2,3\n", "2: the row has 3 fields, the first row 2"},
      {"inf,1\n", "1: the time must be finite"},
      {"1,nan\n0.5,1\n", "2: the times must not decrease"},
      {"1,1\n1,2\n", "2 rows of 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

// What a model may ask the host to hold is bounded: a block's parameters,
// a constant's values, a data file and an array made by an expression are
// counted against the memory limit (the first request beyond it is named),
// and a host source has at most as many outputs as the host allocates for a
// vector.
TEST_F(ModelMistakes, MemoryBudgetAndHostLimits) {
  RunOptions small;
  small.memoryLimit = 64 << 20;
  Result r = run("step = 0.1\n" + kProbe + "[[block]]\nname = 'big'\nplugin = 'runprobe'\nparams = [" +
                     "{ rows = 1048576, cols = 4 }, { rows = 1048576, cols = 4 }, { rows = 1048576, cols = 4 }]\n",
                 small);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") +
                       ":9: block 'big': parameter 2 needs 32 MiB, more than is left of the memory budget of 64 MiB "
                       "(--memory-limit MIB raises it)\n");
  std::ofstream(path("wide.csv")) << "0" << std::string(4194305, ',') << "\n";
  expectMistakes("step = 0.1\n[[block]]\nname = 'f'\nsource = 'file'\npath = 'wide.csv'\n",
                 {path("wide.csv") + ":1: the row has more than 4194304 values, more than the host allocates"});
  // Reading the text is counted first (a parse tree takes some tens of bytes
  // per byte of text) and held while the model is read.
  std::string values;
  for (int i = 0; i < 70000; ++i) values += "1, ";
  const std::string constant = "step = 0.1\n[[block]]\nname = 'c'\nsource = 'constant'\nvalue = [" + values + "]\n";
  small.memoryLimit = 1 << 20;
  r = run(constant, small);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("blocksim: " + path("m.toml") + ":1: reading the model (205 KiB of text) needs ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" MiB, more than is left of the memory budget of 1 MiB"), std::string::npos) << r.err;
  small.memoryLimit = blocksim::tomlReadingBytes(constant.size()) + (512 << 10);
  r = run(constant, small);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(":5: the constant needs 1.1 MiB, more than is left of the memory budget of "), std::string::npos)
      << r.err;
  small.memoryLimit = 1 << 20;
  expectMistakes("step = 0.1\n[vars]\nseeds = { expr = 'k', count = 200000 }\n",
                 {"3: variable 'seeds' needs 1.5 MiB, more than is left of the memory budget of 1 MiB "
                  "(--memory-limit MIB raises it)"},
                 small);
  // A small request refused when the budget is spent says its size.
  // (The first parameter takes what reading the text leaves, to a few bytes.)
  const std::string head = "step = 0.1\n[[block]]\nname = 'big'\nplugin = 'runprobe'\nparams = [{ rows = 1, cols = ";
  const std::string tail = " }, 5]\n";
  const uint64_t left = (1 << 20) - blocksim::tomlReadingBytes(head.size() + 6 + tail.size()) - 64;
  expectMistakes(head + std::to_string(left / 8) + tail,
                 {"5: block 'big': parameter 2 needs 72 bytes, more than is left of the memory budget of 1 MiB "
                  "(--memory-limit MIB raises it)"},
                 small);
}

TEST(MemoryBudget, SaysSizesInAUnitThatFits) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {{72, "72 bytes"},      {1023, "1023 bytes"},      {1024, "1 KiB"},
               {1536, "1.5 KiB"},     {10 * 1024 + 600, "11 KiB"}, {(1 << 20) - 100, "1 MiB"},
               {(1 << 20) + 40000, "1.0 MiB"}, {uint64_t(3) << 30, "3 GiB"}};
  for (const auto& c : cases) EXPECT_EQ(blocksim::MemoryBudget::sizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace

// A block that writes a file may write only inside the folder the run was
// started in, unless the user allows more; a name the block will cut is
// announced with the file the data go to.
TEST_F(ModelMistakes, FilesBlocksWriteStayInTheRunFolder) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_directory_symlink("/tmp", path("sub/away"));
  auto sink = [](const std::string& name, const std::string& file) {
    return "[[block]]\nname = '" + name + "'\nplugin = 'sinkdump'\nparams = ['" + file +
           "', 'float', [0], 0.5]\ninputs = ['c']\n";
  };
  const std::string head = "stop_time = 0\nstep = 0.1\n[[block]]\nname = 'c'\nsource = 'constant'\nvalue = [1, 1]\n";
  const std::string tail = " (--allow-outside-writes lets blocks write anywhere)";
  expectMistakes(head + sink("a", "/tmp/x") + sink("b", "sub/../../x") + sink("c2", "sub/away/x"),
                 {"10: block 'a' (sinkdump) would write '/tmp/x', an absolute path outside the folder the run "
                  "started in" + tail,
                  "15: block 'b' (sinkdump) would write 'sub/../../x', outside the folder the run started in" + tail,
                  "20: block 'c2' (sinkdump) would write 'sub/away/x', through the link sub/away (blocks never "
                  "write through links)"});
  // Inside the folder, and outside when allowed (never through a link).
  const std::string longName = "sub/../a-name-longer-than-thirty-one-characters.txt";
  Result r = run(head + sink("a", longName));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "blocksim: " + path("m.toml") + ":10: warning: block 'a' (sinkdump): the file name '" + longName +
                       "' is longer than 31 characters; the data go to 'sub/../a-name-longer-than-thirt'\n");
  EXPECT_TRUE(std::filesystem::exists(path("a-name-longer-than-thirt")));
  RunOptions anywhere;
  anywhere.writeAnywhere = true;
  EXPECT_EQ(run(head + sink("b", "sub/away/blocksim-test-x"), anywhere).status, 2);
  const std::string back = "../" + std::filesystem::path(dir_).filename().string() + "/y";  // out and in again
  EXPECT_EQ(run(head + sink("b", back), anywhere).status, 0);
  EXPECT_TRUE(std::filesystem::exists(path("y")));
  std::filesystem::current_path(before);
}
