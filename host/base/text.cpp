#include "text.h"

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <charconv>

// {fmt}'s Dragonbox, the shortest digits of a double, from the headers alone
// (nothing to link), with its full table of powers of ten: half the time of
// the compressed one.
#define FMT_HEADER_ONLY
#define FMT_USE_FULL_CACHE_DRAGONBOX 1
#include <fmt/format.h>

namespace blocksim {

namespace {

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

// The digits of n < 10^6 at `at`; returns their end.
char* smallWhole(char* at, uint32_t n) {
  char* const end = at + (n < 100 ? (n < 10 ? 1 : 2) : n < 10000 ? (n < 1000 ? 3 : 4) : n < 100000 ? 5 : 6);
  pairsOf(n, end, false);
  return end;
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

// Whether 0.D × 10^(e+1), D `count` digits, is written in the fixed form:
// when that is not longer than the scientific one.
bool fixedForm(int count, int e) {
  const int scientific = count + (count > 1 ? 1 : 0) + 2 + (e >= 100 || e <= -100 ? 3 : 2);
  const int fixed = e >= 0 ? (count > e + 1 ? count + 1 : e + 1) : count + 1 - e;
  return fixed <= scientific;
}

// "e-07", "e+05", "e-308": the exponent of the scientific form, 2 or 3 digits.
char* writeExponent(char* at, int e) {
  *at++ = 'e';
  *at++ = e < 0 ? '-' : '+';
  int power = e < 0 ? -e : e;
  if (power >= 100) {
    *at++ = static_cast<char>('0' + power / 100);
    power %= 100;
  }
  memcpy(at, kPairs + 2 * power, 2);
  return at + 2;
}

// The text of (negative ? -1 : 1) × 0.D × 10^(e+1), D the `count` digits (the
// first and the last not 0) and e the power of ten of the first: the fixed
// form when it is not longer than the scientific one ("1e-07", "0.001",
// "1e+05", "12345").
char* layout(char* at, bool negative, const char* digits, int count, int e) {
  if (negative) *at++ = '-';
  if (fixedForm(count, e)) {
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
  return writeExponent(at, e);
}

// n < 10^8 as its 8 digits at p.
void eightDigits(uint32_t n, char* p) {
  const uint32_t high = n / 10000, low = n % 10000;
  memcpy(p, kPairs + 2 * (high / 100), 2);
  memcpy(p + 2, kPairs + 2 * (high % 100), 2);
  memcpy(p + 4, kPairs + 2 * (low / 100), 2);
  memcpy(p + 6, kPairs + 2 * (low % 100), 2);
}

// s < 10^17 as 17 digits at p, zeros in front included: one length for all
// takes no branch on the length.
void seventeenDigits(uint64_t s, char* p) {
#if UINTPTR_MAX > 0xffffffffu
  const auto high = static_cast<uint32_t>(s / 100000000u);
  const auto low = static_cast<uint32_t>(s % 100000000u);
#else
  // A 64-bit division is a library call on i386: the quotient from the
  // double nearest s (within 16 of it) is at most one off, and is mended.
  auto high = static_cast<uint32_t>(
      (static_cast<double>(static_cast<uint32_t>(s >> 32)) * 0x1p32 + static_cast<double>(static_cast<uint32_t>(s))) *
      1e-8);
  int64_t rest = static_cast<int64_t>(s) - static_cast<int64_t>(static_cast<uint64_t>(high) * 100000000u);
  if (rest < 0) {
    --high;
    rest += 100000000;
  } else if (rest >= 100000000) {
    ++high;
    rest -= 100000000;
  }
  const auto low = static_cast<uint32_t>(rest);
#endif
  p[0] = static_cast<char>('0' + high / 100000000u);
  eightDigits(high % 100000000u, p + 1);
  eightDigits(low, p + 9);
}

// By the bit length L of a significand s < 10^17, as Dragonbox gives it: the
// digits of 2^(L-1), which s has too, or one more when s >= `ten`, and
// the powers of ten that pad s to 17 digits in either case. One look-up by L
// gives all, so the padded digits wait for fewer steps after s.
struct ByBits {
  uint64_t ten, pad, padOneMore;
  int digits;
};

constexpr std::array<ByBits, 58> kByBits = [] {
  std::array<ByBits, 58> table{};
  for (int length = 1; length < 58; ++length) {
    const uint64_t low = uint64_t{1} << (length - 1);
    int digits = 1;
    uint64_t ten = 10;
    while (ten <= low) {
      ten *= 10;
      ++digits;
    }
    uint64_t pad = 1;
    for (int i = digits; i < 17; ++i) pad *= 10;
    table[static_cast<size_t>(length)] = {ten, pad, pad / 10, digits};
  }
  return table;
}();

// The text of a finite a > 0 below 2^53 from its shortest digits (Dragonbox:
// the shortest that read back, the closest of those, the even one on a tie,
// as std::to_chars chooses), laid out as `layout` does. The digits are
// written as 17 with the trailing zeros, which the end returned leaves out:
// the text never passes 1 + 6 + 17 characters.
char* shortestText(char* at, bool negative, double a) {
  const auto decimal = fmt::detail::dragonbox::to_decimal(a);
  const uint64_t s = decimal.significand;
  const ByBits& byBits = kByBits[static_cast<size_t>(64 - __builtin_clzll(s))];
  const bool oneMore = s >= byBits.ten;
  const int count = byBits.digits + oneMore;
  const int e = decimal.exponent + count - 1;
  if (negative) *at++ = '-';
  const uint64_t padded = s * (oneMore ? byBits.padOneMore : byBits.pad);
  // (a < 2^53 not whole: in the fixed form, digits stand after the point.)
  if (fixedForm(count, e)) {
    if (e < 0) {  // "0.", at most 3 zeros (else the scientific form is shorter), the digits
      memcpy(at, "0.0000", 6);
      at += 1 - e;
      seventeenDigits(padded, at);
      return at + count;
    }
    seventeenDigits(padded, at + 1);  // the whole part moved one back for the point
    for (int i = 0; i <= e; ++i) at[i] = at[i + 1];
    at[e + 1] = '.';
    return at + count + 1;
  }
  seventeenDigits(padded, at + 1);
  at[0] = at[1];
  if (count > 1) {
    at[1] = '.';
    at += count + 1;
  } else {
    at += 1;
  }
  return writeExponent(at, e);
}

}  // namespace

// The text is that of std::to_chars(v) (the shortest that reads back, the
// closest of those, fixed on a tie), which takes 250 ns on i386 for any
// number. Below 2^53 it comes from cheaper ways with the same text:
// - a whole number: its digits without the trailing zeros;
// - else Dragonbox's shortest digits (shortestText). (Trying m / 10^k first
//   for a short decimal paid on i386 while the log formatted every value;
//   now that it keeps the texts of values that come again, the numbers left
//   to format are mostly long ones, for which the try is time lost.)
// The arithmetic must be that of doubles (SSE2, not the x87's wider one).
// From 2^53 up, to_chars writes the fixed form's whole digits exactly
// ("123456789012345678" as "123456789012345680", 2^63 with all its digits),
// which is not the shortest text's: those go to it.
char* writeNumber(char* at, double v) {
  if (isnan(v)) {
    memcpy(at, "nan", 3);
    return at + 3;
  }
#if FLT_EVAL_METHOD == 0
  const bool negative = signbit(v);
  const double a = fabs(v);
  if (a < 0x1p53) {
    if (a >= 0x1p52 || (a + 0x1p52) - 0x1p52 == a) {
      if (a < 1e5) {  // its digits as they are: "10000" is as long as "1e+04"
        if (negative) *at++ = '-';
        return smallWhole(at, static_cast<uint32_t>(static_cast<int32_t>(a)));
      }
      char digits[20];
      int length;
      const int count = wholeDigits(a, digits, length);
      return layout(at, negative, digits, count, length - 1);
    }
    return shortestText(at, negative, a);
  }
#endif
  return std::to_chars(at, at + kNumberChars, v).ptr;
}

// A time of a step is mostly a decimal of a few places (a step of 0.001 s
// gives 12.345): m / 10^9 for a whole m below 10^15. The division checks that
// m / 10^9 reads back as v, and then it is v's shortest text, since two
// decimals of 15 digits or fewer never read back as the same double; from 0.1
// up its fixed form is the shorter. Its digits come from m at once, without
// Dragonbox. Anything else is written as writeNumber writes it.
char* writeStepTime(char* at, double v) {
#if FLT_EVAL_METHOD == 0
  if (v >= 0.1 && v < 1e6) {
    const double m = (v * 1e9 + 0x1p52) - 0x1p52;
    const auto whole = static_cast<uint32_t>(static_cast<int32_t>(v));
    const auto fraction = static_cast<uint32_t>(static_cast<int32_t>(m - whole * 1e9));
    if (m / 1e9 == v && fraction != 0) {
      char* p = smallWhole(at, whole);
      *p++ = '.';
      *p = static_cast<char>('0' + fraction / 100000000);
      eightDigits(fraction % 100000000, p + 1);
      p += 9;
      while (p[-1] == '0') --p;
      return p;
    }
  }
#endif
  return writeNumber(at, v);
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
