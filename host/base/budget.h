// The memory budget of a run or a step session: what the model (or script)
// asks the host to hold — parameter values, host source data, the blocks'
// vectors, the CSV row — is counted against one limit before it is
// allocated, so that a model asking for more is refused with a message
// naming what asked, instead of exhausting the machine.
#ifndef BLOCKSIM_BUDGET_H
#define BLOCKSIM_BUDGET_H

#include <stdint.h>

#include <string>

namespace blocksim {

// Largest element count the host allocates for one vector (and for one host
// source's outputs).
const int32_t kMaxVectorLength = 1 << 22;

// 1 GiB: room for any model of ordinary size on a small machine.
const uint64_t kDefaultMemoryLimit = uint64_t(1) << 30;

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit = kDefaultMemoryLimit) : limit_(limit) {}
  // Counts bytes against the limit; false (nothing counted) when they do not
  // fit in what is left.
  bool take(uint64_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }
  void give(uint64_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
  uint64_t used() const { return used_; }
  uint64_t limit() const { return limit_; }
  // "72 bytes, more than is left of the memory budget of 1 MiB
  // (--memory-limit MIB raises it)": why a request of `bytes` is refused,
  // after "needs".
  std::string refusal(uint64_t bytes) const {
    return sizeText(bytes) + ", more than is left of the memory budget of " + sizeText(limit_) +
           " (--memory-limit MIB raises it)";
  }
  // Bytes for messages in the largest unit of bytes, KiB, MiB and GiB that
  // leaves at least 1 of it, to the nearest tenth below 10 of it unless they
  // are a whole number of it ("72 bytes", "1.5 KiB", "1.0 MiB", "2 MiB",
  // "32 MiB"): a small request does not read as none, nor one just over a
  // small limit (of whole MiB) as equal to it.
  static std::string sizeText(uint64_t bytes) {
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB"};
    const size_t last = sizeof kUnits / sizeof kUnits[0] - 1;
    size_t u = 0;
    uint64_t unit = 1;
    while (u < last && bytes >= unit * 1024) unit *= 1024, ++u;
    const uint64_t tenths = (bytes * 10 + unit / 2) / unit;
    if (u > 0 && tenths < 100 && bytes % unit != 0)
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[u];
    const uint64_t whole = (bytes + unit / 2) / unit;
    if (whole >= 1024 && u < last) return "1 " + std::string(kUnits[u + 1]);
    return std::to_string(whole) + " " + kUnits[u];
  }

 private:
  uint64_t limit_;
  uint64_t used_ = 0;
};

// Bytes the host holds for an array of `count` doubles (twice for a complex
// one), with a little for its record.
inline uint64_t arrayBytes(uint64_t count, bool complex = false) { return 64 + count * 8 * (complex ? 2 : 1); }

}  // namespace blocksim

#endif
