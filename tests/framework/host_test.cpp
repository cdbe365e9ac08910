// The stand-in host: parameter values, number printing, and the guards that
// catch a block writing outside the vectors the host gave it.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <charconv>
#include <sstream>

#include "csv.h"
#include "harness.h"
#include "text.h"
#include "values.h"

namespace {

struct Parsed {
  axArray* a;
  std::string err;
  explicit Parsed(const std::string& text) { a = blocksim::arrayFromText(text, err); }
  ~Parsed() { axDestroyArray(a); }
};

TEST(Values, ShapesAndClasses) {
  Parsed scalar("-0.5");
  ASSERT_NE(scalar.a, nullptr);
  EXPECT_EQ(axGetM(scalar.a), 1);
  EXPECT_EQ(axGetPr(scalar.a)[0], -0.5);

  Parsed matrix("[[1, 2, 3], [4, 5, 6]]");  // row by row in, column by column stored
  ASSERT_NE(matrix.a, nullptr);
  EXPECT_EQ(axGetM(matrix.a), 2);
  EXPECT_EQ(axGetN(matrix.a), 3);
  const double want[] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(axGetPr(matrix.a)[i], want[i]);

  Parsed column("[[1], [2], [3]]");
  EXPECT_EQ(axGetM(column.a), 3);
  EXPECT_EQ(axGetN(column.a), 1);

  Parsed emptyArr("[]");
  EXPECT_EQ(axGetNumberOfElements(emptyArr.a), 0);

  Parsed text("'sin'");
  char buf[3];
  EXPECT_EQ(axGetString(text.a, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "si");  // cut to the buffer
  EXPECT_FALSE(axIsNumeric(text.a));

  Parsed emptyText("\"\"");
  EXPECT_EQ(axGetM(emptyText.a), 0);
  EXPECT_EQ(axGetN(emptyText.a), 0);
  EXPECT_EQ(axGetString(emptyText.a, buf, sizeof buf), 0);

  Parsed table("{ rows = 2, cols = 2, data = [1, 2, 3, 4] }");  // column by column
  EXPECT_EQ(axGetPr(table.a)[1], 2);
  Parsed wide("{ rows = 0, cols = 3 }");
  EXPECT_EQ(axGetN(wide.a), 3);
  EXPECT_EQ(axGetNumberOfElements(wide.a), 0);

  Parsed special("[inf, -inf, nan]");
  EXPECT_TRUE(axIsInf(axGetPr(special.a)[0]));
  EXPECT_TRUE(isnan(axGetPr(special.a)[2]));

  Parsed logical("{ rows = 1, cols = 1, data = [1], class = 'logical' }");
  EXPECT_TRUE(axIsLogical(logical.a));
  EXPECT_EQ(axGetClassID(logical.a), axUINT8_CLASS);
  EXPECT_EQ(axGetString(scalar.a, buf, sizeof buf), 1);  // not a character array
  EXPECT_STREQ(buf, "");

  for (const char* bad : {"[[1, 2], [3]]", "[1, 'a']", "{ rows = 2 }", "[1,", "{ rows = 1, cols = 1, data = [1, 2] }"}) {
    Parsed p(bad);
    EXPECT_EQ(p.a, nullptr) << bad;
    EXPECT_FALSE(p.err.empty());
  }
}

// Text that would make the TOML parser classify a character outside ASCII
// as blank or not (undefined behaviour in it) never reaches it: outside a
// double-quoted string (also where a bare value runs on through quotes), in
// a literal string, right after a backslash, or not UTF-8, it is refused;
// in a double-quoted string it keeps its meaning.
TEST(Values, TextTheParserCannotTakeIsRefused) {
  for (const char* bad : {"[1, 2 \xc2\xb5]", "'\xc3\xa9'", "'''a\xc3\xa9'''", "\"\\\xc3\xa9\"",
                          "\"\"\"\\\xc3\xa9\"\"\"", "\"\xc3\"", "\"\xed\xa0\x80\""}) {
    Parsed p(bad);
    EXPECT_EQ(p.a, nullptr) << bad;
    EXPECT_NE(p.err.find("ASCII"), std::string::npos) << p.err;
  }
  // Quotes inside a bare value are no string to the parser: it is given the
  // escaped text and refuses it itself.
  for (const char* bad : {"-\"s5\xc2\xb5\" x", "1.\"\xc3\xa9\""}) {
    Parsed p(bad);
    EXPECT_EQ(p.a, nullptr) << bad;
  }
  struct Good {
    const char* text;
    const char* value;
  } goods[] = {{"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
               {"\"\"\"a\\\n  \xc3\xa9\xe3\x80\x81\"\"\"", "a\xc3\xa9\xe3\x80\x81"},
               {"\"\xf0\x9f\x99\x82\" # \xc2\xb5", "\xf0\x9f\x99\x82"}};
  for (const Good& g : goods) {
    Parsed p(g.text);
    ASSERT_NE(p.a, nullptr) << g.text << ": " << p.err;
    std::string got;
    for (int i = 0; i < axGetNumberOfElements(p.a); ++i) got += static_cast<char>(axCharCode(axGetPr(p.a)[i]));
    EXPECT_EQ(got, g.value);
  }
}

TEST(Numbers, ShortestRoundTrip) {
  EXPECT_EQ(blocksim::formatNumber(0.1), "0.1");
  EXPECT_EQ(blocksim::formatNumber(5120214), "5120214");
  EXPECT_EQ(blocksim::formatNumber(1e-7), "1e-07");
  EXPECT_EQ(blocksim::formatNumber(-0.0), "-0");
  EXPECT_EQ(blocksim::formatNumber(INFINITY), "inf");
  EXPECT_EQ(blocksim::formatNumber(-INFINITY), "-inf");
  EXPECT_EQ(blocksim::formatNumber(-NAN), "nan");
  EXPECT_EQ(blocksim::formatNumber(4294967295.0), "4294967295");
  // Each way the writer finds the digits (whole numbers, short decimals, the
  // rest), at the edges of the fixed and the scientific form.
  const struct {
    double v;
    const char* text;
  } hard[] = {{0.1 + 0.2, "0.30000000000000004"}, {5e-324, "5e-324"},
              {2.2250738585072014e-308, "2.2250738585072014e-308"}, {2.225073858507201e-308, "2.225073858507201e-308"},
              {1.7976931348623157e308, "1.7976931348623157e+308"}, {1e21, "1e+21"}, {1e22, "1e+22"},
              {123456789012345678.0, "123456789012345680"}, {9007199254740993.0, "9007199254740992"},
              {4503599627370495.5, "4503599627370495.5"}, {100000, "1e+05"}, {10000, "10000"}, {0.001, "0.001"},
              {0.0001, "1e-04"}, {-1e15 - 0.25, "-1000000000000000.2"}, {2.5e-10, "2.5e-10"}, {1e100, "1e+100"},
              {1.0 / 3.0, "0.3333333333333333"}, {2251799813685247.75, "2251799813685247.8"}, {4.35, "4.35"},
              {1e16, "1e+16"}, {9.999999999999999e22, "1e+23"}, {-11.209094567834693, "-11.209094567834693"},
              {39009977430144.836, "39009977430144.836"}, {-0.056739728846330606, "-0.056739728846330606"},
              {99999, "99999"}, {-7, "-7"}, {0.0, "0"}, {1e-5, "1e-05"}, {-0.00012345678901234567, "-0.00012345678901234567"}};
  for (const auto& h : hard) EXPECT_EQ(blocksim::formatNumber(h.v), h.text) << h.text;
  // The text std::to_chars gives, for doubles of every exponent and decimals
  // of every length; and the same from the writer for times of steps, for
  // the short decimals it looks for first (up to 9 places) and any other.
  uint64_t bits = 88172645463325252u;
  for (int i = 0; i < 20000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double v;
    memcpy(&v, &bits, sizeof v);
    const double decimal = static_cast<double>(bits % 100000000000000000u) / pow(10.0, static_cast<double>(i % 24));
    const double time = static_cast<double>(bits % 1000000000000000u) / pow(10.0, static_cast<double>(i % 12));
    for (double x : {v, decimal, nextafter(decimal, 0.0), time, nextafter(time, 1e300), 0.1, nextafter(0.1, 0.0),
                     999999.999999999, 1e6 - 1e-10}) {
      char text[32];
      const std::string want(text, std::to_chars(text, text + sizeof text, x).ptr);
      if (!isnan(x)) {
        ASSERT_EQ(blocksim::formatNumber(x), want) << i;
        ASSERT_EQ(std::string(text, blocksim::writeStepTime(text, x)), want) << i;
      }
    }
  }
}

// The log keeps the text of numbers it wrote lately: every row must still
// read as the numbers it was given, whether they repeat (in a column, across
// columns), take each other's place, or differ only in the sign of a zero.
TEST(Numbers, CsvRowsHoldEachValuesOwnText) {
  std::ostringstream out;
  blocksim::CsvWriter w({&out});
  double v[7] = {};
  w.setColumns({{"a", v, 0, 7}});
  std::string want;
  uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int row = 0; row < 3000; ++row) {
    for (int c = 0; c < 7; ++c) {
      bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
      // A few values often (so that they meet in the same places), new ones
      // now and then, 0 and -0, and a text too long to be kept.
      const double pool[] = {0.0, -0.0, 0.25, -1.5, 1.0 / 3.0, NAN, 1e-300, static_cast<double>(bits % 97) / 7.0,
                             -2.2250738585072014e-308};
      v[c] = bits % 5 == 0 ? static_cast<double>(bits >> 11) * 0x1p-40 : pool[(bits >> 7) % 9];
    }
    const double time = row % 2 == 0 ? row / 8.0 : row / 3.0;
    w.writeRow(time);
    want += blocksim::formatNumber(time);
    for (double x : v) want += "," + blocksim::formatNumber(x);
    want += "\n";
  }
  w.flush();
  EXPECT_EQ(out.str(), want);
}

TEST(Guards, WriteOutsideIsReported) {
  blocksim::GuardedBuffer b;
  b.allocate(3, sizeof(double));
  EXPECT_TRUE(b.intact());
  static_cast<double*>(b.data())[2] = 1.0;
  EXPECT_TRUE(b.intact());
#if !defined(KIVREL_ASAN)
  // Under AddressSanitizer the guard zones are poisoned and the write itself
  // is the report.
  static_cast<unsigned char*>(b.data())[3 * sizeof(double)] = 0;
  EXPECT_FALSE(b.intact());
  // Any one byte of either zone, whatever padding the size leaves.
  for (size_t count : {2, 5, 24}) {
    b.allocate(count, 1);
    unsigned char* const data = static_cast<unsigned char*>(b.data());
    const ptrdiff_t tail = 64 + static_cast<ptrdiff_t>((count + 15) / 16 * 16);
    for (ptrdiff_t at = -64; at < tail; ++at) {
      if (at == 0) at = static_cast<ptrdiff_t>(count);
      const unsigned char kept = data[at];
      data[at] = static_cast<unsigned char>(kept ^ 1);
      EXPECT_FALSE(b.intact()) << count << " " << at;
      data[at] = kept;
    }
    EXPECT_TRUE(b.intact());
  }
#endif
}

}  // namespace
