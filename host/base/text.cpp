#include "text.h"

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <charconv>

namespace blocksim {

namespace {

// The powers of ten a double holds exactly.
const double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of n ending at `end` (without zeros in front, or all eight of
// n < 10^8 when `eight`), two at a time; returns where they start.
char* pairsOf(uint32_t n, char* end, bool eight) {
  char* p = end;
  for (int i = 0; i < 4 && (eight || n >= 10); ++i, n /= 100) {
    p -= 2;
    memcpy(p, kPairs + 2 * (n % 100), 2);
  }
  if (!eight && (n != 0 || p == end)) *--p = static_cast<char>('0' + n);
  return p;
}

// The decimal digits of a whole x in [1, 2^53) at `at`, without its trailing
// zeros; returns their count, and in `length` the count with the zeros.
// In 32-bit pieces: a 64-bit division or conversion is a library call on i386.
int wholeDigits(double x, char* at, int& length) {
  char tmp[20];
  char* const end = tmp + sizeof tmp;
  char* p;
  int zeros = 0;
  if (x < 1e8) {
    p = pairsOf(static_cast<uint32_t>(x), end, false);
  } else {
    const uint32_t top = static_cast<uint32_t>(x * 0x1p-32);
    const int64_t m = static_cast<int64_t>((static_cast<uint64_t>(top) << 32) |
                                           static_cast<uint32_t>(x - static_cast<double>(top) * 0x1p32));
    uint32_t high = static_cast<uint32_t>(x / 1e8);  // one too many when the quotient rounded up
    int64_t low = m - static_cast<int64_t>(high) * 100000000;
    if (low < 0) {
      --high;
      low += 100000000;
    }
    if (low == 0) {
      zeros = 8;
      p = pairsOf(high, end, false);
    } else {
      p = pairsOf(high, pairsOf(static_cast<uint32_t>(low), end, true), false);
    }
  }
  int count = static_cast<int>(end - p);
  length = count + zeros;
  while (p[count - 1] == '0') --count;
  memcpy(at, p, static_cast<size_t>(count));
  return count;
}

// The text of (negative ? -1 : 1) × 0.D × 10^(e+1), D the `count` digits (the
// first and the last not 0) and e the power of ten of the first: the fixed
// form when it is not longer than the scientific one ("1e-07", "0.001",
// "1e+05", "12345").
char* layout(char* at, bool negative, const char* digits, int count, int e) {
  const int scientific = count + (count > 1 ? 1 : 0) + 2 + (e >= 100 || e <= -100 ? 3 : 2);
  const int fixed = e >= 0 ? (count > e + 1 ? count + 1 : e + 1) : count + 1 - e;
  if (negative) *at++ = '-';
  if (fixed <= scientific) {
    if (e < 0) {
      *at++ = '0';
      *at++ = '.';
      for (int i = -1; i > e; --i) *at++ = '0';
    } else if (count <= e + 1) {
      memcpy(at, digits, static_cast<size_t>(count));
      at += count;
      for (int i = count; i <= e; ++i) *at++ = '0';
      return at;
    } else {
      memcpy(at, digits, static_cast<size_t>(e + 1));
      at += e + 1;
      *at++ = '.';
      digits += e + 1;
      count -= e + 1;
    }
    memcpy(at, digits, static_cast<size_t>(count));
    return at + count;
  }
  *at++ = digits[0];
  if (count > 1) {
    *at++ = '.';
    memcpy(at, digits + 1, static_cast<size_t>(count - 1));
    at += count - 1;
  }
  *at++ = 'e';
  *at++ = e < 0 ? '-' : '+';
  int power = e < 0 ? -e : e;
  if (power >= 100) {
    *at++ = static_cast<char>('0' + power / 100);
    power %= 100;
  }
  *at++ = static_cast<char>('0' + power / 10);
  *at++ = static_cast<char>('0' + power % 10);
  return at;
}

}  // namespace

// The text is that of std::to_chars(v) (the shortest that reads back, the
// closest of those, fixed on a tie), which takes 250 ns on i386 for any
// number. Below 2^53 three cheaper ways give the same digits:
// - a whole number: its digits without the trailing zeros;
// - m / 10^k for the largest k with m < 2^51, the trailing zeros of m
//   dropped (a shorter decimal that reads back is such an m with zeros):
//   the product x = |v| 10^k is within |v| 2^-52 of any m that reads back,
//   so m can only be x rounded, and m / 10^k (both exact) is rounded once,
//   as reading the text is, so it reads back exactly when it equals |v|;
// - else the shortest scientific form, which to_chars makes 3 times as fast,
//   with the same digits laid out again.
// The arithmetic must be that of doubles (SSE2, not the x87's wider one).
char* writeNumber(char* at, double v) {
  if (isnan(v)) {
    memcpy(at, "nan", 3);
    return at + 3;
  }
#if FLT_EVAL_METHOD == 0
  const bool negative = signbit(v);
  const double a = fabs(v);
  if (a < 0x1p53) {
    char digits[32];
    if (a == 0.0) return layout(at, negative, "0", 1, 0);
    if (a >= 0x1p52 || (a + 0x1p52) - 0x1p52 == a) {
      int length;
      const int count = wholeDigits(a, digits, length);
      return layout(at, negative, digits, count, length - 1);
    }
    // The largest k with |v| 10^k < 2^51 (at most 22): |v| < 2^(b+1) for b
    // its binary exponent, so that k is the estimate or one more.
    uint64_t bits;
    memcpy(&bits, &a, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52) - 1023;
    int k = static_cast<int>((50 - exponent) * 0.30103);
    if (k > 22) k = 22;
    if (k >= 0 && k < 22 && a * kPow10[k + 1] < 0x1p51) ++k;
    if (k >= 1) {
      const double x = a * kPow10[k];
      const double m = (x + 0x1p52) - 0x1p52;
      if (fabs(x - m) <= x * 0x1p-51 && m / kPow10[k] == a) {
        int length;
        const int count = wholeDigits(m, digits, length);
        return layout(at, negative, digits, count, length - 1 - k);
      }
    }
    // "D.DDDe-XX" or "De+XX", the exponent 2 or 3 digits: the first digit
    // moved over the point leaves the digits side by side.
    char text[kNumberChars];
    const char* end = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific).ptr;
    const char* mark = end[-4] == 'e' ? end - 4 : end - 5;
    int e = mark[2] - '0';
    for (const char* p = mark + 3; p < end; ++p) e = e * 10 + (*p - '0');
    if (mark[1] == '-') e = -e;
    if (mark == text + 1) return layout(at, negative, text, 1, e);
    text[1] = text[0];
    return layout(at, negative, text + 1, static_cast<int>(mark - text) - 1, e);
  }
#endif
  return std::to_chars(at, at + kNumberChars, v).ptr;
}

void appendNumber(std::string& out, double v) {
  char text[kNumberChars];
  out.append(text, writeNumber(text, v));
}

std::string formatNumber(double v) {
  std::string s;
  appendNumber(s, v);
  return s;
}

std::string escapeMessage(const std::string& msg) {
  std::string out;
  for (char c : msg) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

size_t displayWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool hasControlCharacter(const std::string& text) {
  for (char c : text)
    if (isControlCharacter(c)) return true;
  return false;
}

}  // namespace blocksim
