// The link simulations of examples/: bits in Gaussian noise, decided and
// counted until 100 errors. The measured error rate must be what theory
// says for antipodal signals, within the exact (Clopper-Pearson) 95 %
// interval of a binomial count.
#include <math.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "run_support.h"

using namespace runtest;

namespace {

// P(X <= k) for X binomial(n, p), summed in logarithms (n reaches 10^7).
double binomialCdf(double k, double n, double p) {
  if (p <= 0) return 1;
  if (p >= 1) return k >= n ? 1 : 0;
  double sum = 0;
  for (double j = 0; j <= k; ++j)
    sum += exp(lgamma(n + 1) - lgamma(j + 1) - lgamma(n - j + 1) + j * log(p) + (n - j) * log1p(-p));
  return sum;
}

// The p at which the decreasing function cdf(p) equals target, by bisection.
template <class F>
double solveDecreasing(F cdf, double target) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    (cdf(mid) > target ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// The Clopper-Pearson interval of k successes in n trials at confidence
// 1 - alpha: lower where P(X >= k) = alpha/2, upper where P(X <= k) = alpha/2.
std::pair<double, double> clopperPearson(double k, double n, double alpha) {
  double lower = k == 0 ? 0 : solveDecreasing([&](double p) { return binomialCdf(k - 1, n, p); }, 1 - alpha / 2);
  double upper = k == n ? 1 : solveDecreasing([&](double p) { return binomialCdf(k, n, p); }, alpha / 2);
  return {lower, upper};
}

TEST(ClopperPearson, MatchesTheClosedFormsAtTheEnds) {
  // k = 0: (1 - p)^n = alpha/2; k = n: p^n = alpha/2.
  EXPECT_NEAR(clopperPearson(0, 1000, 0.05).second, 1 - pow(0.025, 1e-3), 1e-12);
  EXPECT_NEAR(clopperPearson(1000, 1000, 0.05).first, pow(0.025, 1e-3), 1e-12);
  auto [lo, hi] = clopperPearson(100, 40000, 0.05);
  EXPECT_LT(lo, 100 / 40000.);
  EXPECT_GT(hi, 100 / 40000.);
}

class Link : public RunTest {
 protected:
  Csv runExample(const std::string& name, std::string& err) {
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(chdir(dir_.c_str()), 0);
    blocksim::RunOptions options;
    options.pluginDir = KIVREL_PLUGIN_DIR;
    std::ostringstream out, errors;
    int status = blocksim::runModel(std::string(KIVREL_EXAMPLES_DIR) + "/" + name + ".toml", options, out, errors);
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(status, 0) << errors.str();
    err = errors.str();
    return parseCsv(out.str());
  }
};

// Bit by bit and in frames of 1024 bits, at Eb/N0 = 6 dB: Q(sqrt(2 Eb/N0)).
TEST_F(Link, ErrorRateAtSixDecibelsIsQOfTheSignalToNoise) {
  const double expected = 0.5 * erfc(sqrt(pow(10, 0.6)));
  EXPECT_NEAR(expected, 2.39e-3, 0.005e-3);
  for (const char* name : {"ber-bpsk", "ber-bpsk-frames"}) {
    SCOPED_TRACE(name);
    std::string err;
    Csv csv = runExample(name, err);
    ASSERT_FALSE(csv.rows.empty());
    EXPECT_NE(err.find("(stop when ber[1] >= 100)"), std::string::npos) << err;
    const double rate = csv.column("ber[0]").back(), errors = csv.column("ber[1]").back(),
                 compared = csv.column("ber[2]").back();
    EXPECT_GE(errors, 100);
    EXPECT_LT(errors, 100 + 20) << "a frame of 1024 bits at this rate holds a few errors";
    EXPECT_EQ(rate, errors / compared);
    auto [lower, upper] = clopperPearson(errors, compared, 0.05);
    EXPECT_LE(lower, expected) << errors << " errors in " << compared;
    EXPECT_GE(upper, expected) << errors << " errors in " << compared;
  }
}

// The study's pooled rates: every interval is the exact one of its pooled
// counts (to the precision of the summed reference) and holds the theory at
// its Eb/N0 (at 95 %, one in twenty could miss it by chance; none does at
// these seeds).
TEST(LinkStudy, PooledIntervalsHoldTheTheory) {
  std::ifstream in(std::string(KIVREL_EXAMPLES_DIR) + "/studies/ber-bpsk-pooled.csv");
  std::stringstream text;
  text << in.rdbuf();
  Csv csv = parseCsv(text.str());
  const std::vector<double> x = csv.column("ebn0_db"), errors = csv.column("ber.errors"),
                            compared = csv.column("ber.compared"), low = csv.column("ber.low"),
                            high = csv.column("ber.high");
  ASSERT_EQ(x.size(), 11u);
  for (size_t i = 0; i < x.size(); ++i) {
    SCOPED_TRACE(x[i]);
    auto [lower, upper] = clopperPearson(errors[i], compared[i], 0.05);
    EXPECT_NEAR(low[i], lower, 1e-6 * lower);
    EXPECT_NEAR(high[i], upper, 1e-6 * upper);
    const double theory = 0.5 * erfc(sqrt(pow(10, x[i] / 10)));
    EXPECT_LE(low[i], theory);
    EXPECT_GE(high[i], theory);
  }
}

// A 1 is sent as +1 and a 0 as -1 (decoders downstream rely on it).
TEST_F(Link, BitOneIsSentAsPlusOne) {
  std::string err;
  Csv csv = runExample("ber-bpsk", err);
  std::vector<double> bits = csv.column("bits[0]"), symbols = csv.column("symbols[0]");
  ASSERT_GE(bits.size(), 5u);
  for (size_t n = 0; n < bits.size(); ++n) EXPECT_EQ(symbols[n], bits[n] == 1 ? 1 : -1) << n;
}

}  // namespace
