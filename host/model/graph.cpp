#include "graph.h"

#include <math.h>

#include <algorithm>
#include <functional>

#include "budget.h"
#include "status.h"

namespace blocksim {

const char* sourceName(SourceKind k) {
  switch (k) {
    case SourceKind::Constant: return "constant";
    case SourceKind::Pulse: return "pulse";
    case SourceKind::Step: return "step";
    case SourceKind::Sine: return "sine";
    case SourceKind::Ramp: return "ramp";
    case SourceKind::File: return "file";
  }
  return "source";
}

std::string blockLabel(const BlockSpec& b) {
  if (b.isSource) return "block '" + b.name + "' (" + sourceName(b.source.kind) + " source)";
  return "block '" + b.name + "' (" + b.plugin + ")";
}

namespace {

// The mistake naming an algebraic loop: every block left waits for another
// one left, so the waits are walked back from the first of them until a
// block repeats.
GraphMistake loopMistake(const Model& model, const std::vector<std::vector<int>>& sources,
                         const std::vector<bool>& placed) {
  const size_t n = model.blocks.size();
  size_t start = 0;
  while (placed[start]) ++start;
  std::vector<int> path;
  std::vector<int> seen(n, -1);
  int cur = static_cast<int>(start);
  while (seen[static_cast<size_t>(cur)] < 0) {
    seen[static_cast<size_t>(cur)] = static_cast<int>(path.size());
    path.push_back(cur);
    int next = -1;
    for (int s : sources[static_cast<size_t>(cur)])
      if (!placed[static_cast<size_t>(s)]) {
        next = s;
        break;
      }
    cur = next;
  }
  std::vector<int> cycle(path.begin() + seen[static_cast<size_t>(cur)], path.end());
  std::reverse(cycle.begin(), cycle.end());  // in the direction of the data
  std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
  std::string names;
  for (int b : cycle) names += (names.empty() ? "" : ", ") + model.blocks[static_cast<size_t>(b)].name;
  return {model.blocks[static_cast<size_t>(cycle[0])].line, "algebraic loop through blocks " + names};
}

}  // namespace

// Linear in the blocks and references: each block counts its references to
// blocks not yet placed, and placing a block counts down those of the blocks
// that read it. The ready blocks (count 0) wait in a heap so that the one
// first in the file goes first; when none is ready, the first block in the
// file without feedthrough that is not placed goes (a cursor that only moves
// forward, as the set of unplaced blocks only shrinks).
bool orderBlocks(const Model& model, const std::vector<bool>& feedthrough, std::vector<int>& order,
                 GraphMistake& mistake) {
  const size_t n = model.blocks.size();
  std::vector<bool> placed(n, false);
  std::vector<std::vector<int>> sources(n);
  std::vector<size_t> waiting(n, 0);       // references to unplaced blocks
  std::vector<size_t> readerStart(n + 1, 0);  // the readers of each block, by reference
  for (size_t i = 0; i < n; ++i)
    for (const auto& entry : model.blocks[i].inputs)
      for (const SignalRef& r : entry) {
        sources[i].push_back(r.source);
        ++readerStart[static_cast<size_t>(r.source) + 1];
      }
  for (size_t i = 0; i < n; ++i) {
    waiting[i] = sources[i].size();
    readerStart[i + 1] += readerStart[i];
  }
  std::vector<int> readers(readerStart[n]);
  {
    std::vector<size_t> at(readerStart.begin(), readerStart.end() - 1);
    for (size_t i = 0; i < n; ++i)
      for (int s : sources[i]) readers[at[static_cast<size_t>(s)]++] = static_cast<int>(i);
  }
  std::vector<int> ready;  // a min-heap of block indices
  auto place = [&](int b) {
    placed[static_cast<size_t>(b)] = true;
    order.push_back(b);
    for (size_t k = readerStart[static_cast<size_t>(b)]; k < readerStart[static_cast<size_t>(b) + 1]; ++k) {
      const int reader = readers[k];
      if (--waiting[static_cast<size_t>(reader)] == 0 && !placed[static_cast<size_t>(reader)]) {
        ready.push_back(reader);
        std::push_heap(ready.begin(), ready.end(), std::greater<int>());
      }
    }
  };
  order.clear();
  order.reserve(n);
  // The blocks without inputs first, in file order (none of them reads a
  // block, so none becomes ready on the way).
  for (size_t i = 0; i < n; ++i)
    if (sources[i].empty()) place(static_cast<int>(i));
  size_t cursor = 0;  // the blocks before it are placed or have feedthrough
  while (order.size() < n) {
    int pick = -1;
    while (!ready.empty() && pick < 0) {
      std::pop_heap(ready.begin(), ready.end(), std::greater<int>());
      const int b = ready.back();
      ready.pop_back();
      if (!placed[static_cast<size_t>(b)]) pick = b;
    }
    while (pick < 0 && cursor < n) {
      if (!placed[cursor] && !feedthrough[cursor]) pick = static_cast<int>(cursor);
      ++cursor;
    }
    if (pick < 0) {
      mistake = loopMistake(model, sources, placed);
      return false;
    }
    place(pick);
  }
  return true;
}

int32_t refWidth(const SignalRef& r, const std::vector<int32_t>& outWidth) {
  const int32_t w = outWidth[static_cast<size_t>(r.source)];
  if (w < 0) return -1;
  return r.whole ? w : static_cast<int32_t>(r.end - r.begin);
}

bool refFits(const Model& model, const SignalRef& r, const std::vector<int32_t>& outWidth, GraphMistake& mistake) {
  const int32_t srcWidth = outWidth[static_cast<size_t>(r.source)];
  if (r.whole || r.end <= srcWidth) return true;
  mistake = {r.line, "'" + r.text + "' reaches beyond the " + std::to_string(srcWidth) + " output(s) of '" +
                         model.blocks[static_cast<size_t>(r.source)].name + "'"};
  return false;
}

int settleWidths(const Model& model, const std::vector<int>& order, std::vector<int32_t>& outWidth,
                 std::vector<bool>& settled, const SettleFn& settle, GraphMistake& mistake) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (int b : order) {
      if (settled[static_cast<size_t>(b)]) continue;
      const BlockSpec& spec = model.blocks[static_cast<size_t>(b)];
      std::vector<int32_t> widths;
      int64_t total = 0;
      bool known = true;
      for (const auto& entry : spec.inputs) {
        int64_t w = 0;
        for (const SignalRef& r : entry) {
          const int32_t srcWidth = outWidth[static_cast<size_t>(r.source)];
          if (srcWidth < 0) {
            known = false;
            break;
          }
          if (!refFits(model, r, outWidth, mistake)) return ExitMistake;
          w += refWidth(r, outWidth);
        }
        if (!known) break;
        widths.push_back(static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)));
        total += w;
      }
      if (!known) continue;
      if (total > kMaxVectorLength) {
        mistake = {spec.inputsLine > 0 ? spec.inputsLine : spec.line,
                   blockLabel(spec) + ": the input width " + std::to_string(total) + " is more than this host allocates"};
        return ExitMistake;
      }
      const int rc = settle(b, widths, total);
      if (rc != ExitOk) return rc;
      settled[static_cast<size_t>(b)] = true;
      changed = true;
    }
  }
  std::string names;
  int line = 0;
  for (int b : order) {
    if (settled[static_cast<size_t>(b)]) continue;
    const BlockSpec& spec = model.blocks[static_cast<size_t>(b)];
    if (line == 0) line = spec.line;
    names += (names.empty() ? "" : ", ") + spec.name;
  }
  if (names.empty()) return ExitOk;
  mistake = {line, "cannot settle the widths of blocks " + names +
                       ": each takes its width from the others (give one of them a fixed width)"};
  return ExitMistake;
}

namespace {

// Whether v is a whole number k of base steps (within the tolerance).
bool stepMultiple(double v, double step, int64_t& k) {
  double q = v / step;
  if (!(fabs(q) < 1e15)) return false;
  double r = nearbyint(q);
  if (fabs(q - r) > kTimeTolerance * std::max(1.0, fabs(r))) return false;
  k = static_cast<int64_t>(r);
  return true;
}

}  // namespace

TaskAnswer taskOf(double period, double offset, double step, Task& task) {
  task = Task();
  if (period == -1.0) {
    task.kind = Task::EveryStep;
  } else if (period == 0.0) {
    task.kind = Task::Continuous;
  } else if (period > 0.0 && isfinite(period) && isfinite(offset)) {
    task.kind = Task::Discrete;
    if (!stepMultiple(period, step, task.period) || task.period < 1 || !stepMultiple(offset, step, task.offset))
      return TaskAnswer::NotAMultiple;
  } else {
    return TaskAnswer::Invalid;
  }
  return TaskAnswer::Ok;
}

std::vector<bool> minorStepBlocks(const Model& model, const std::vector<int32_t>& contStates,
                                  const std::vector<SignalRate>& rates) {
  const size_t n = model.blocks.size();
  std::vector<bool> upstream(n, false);
  std::vector<int> work;
  for (size_t i = 0; i < n; ++i)
    if (contStates[i] > 0) {
      upstream[i] = true;
      work.push_back(static_cast<int>(i));
    }
  while (!work.empty()) {
    const int b = work.back();
    work.pop_back();
    for (const auto& entry : model.blocks[static_cast<size_t>(b)].inputs)
      for (const SignalRef& r : entry)
        if (!upstream[static_cast<size_t>(r.source)]) {
          upstream[static_cast<size_t>(r.source)] = true;
          work.push_back(r.source);
        }
  }
  std::vector<bool> minor(n, false);
  for (size_t i = 0; i < n; ++i)
    minor[i] = upstream[i] && (contStates[i] > 0 || rates[i].kind == SignalRate::Continuous);
  return minor;
}

}  // namespace blocksim
