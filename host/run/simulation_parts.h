// The blocks as a simulation holds them, shared by its preparation
// (prepare.cpp) and its run loop (simulation.cpp).
#ifndef BLOCKSIM_SIMULATION_PARTS_H
#define BLOCKSIM_SIMULATION_PARTS_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "simulation.h"

namespace blocksim {

struct Simulation::Node {
  int index = 0;
  const BlockSpec* spec = nullptr;
  std::shared_ptr<Plugin> plugin;
  std::unique_ptr<Instance> inst;  // null for a host source
  bool level2 = false;
  bool feedthrough = false;
  std::vector<int32_t> entryWidths;  // width of each `inputs` entry
  int32_t ports = 0;                 // input ports (level 2, or a level-1 block with ports)
  std::vector<double> sourceY;       // a host source's outputs
  double* y = nullptr;
  int32_t contStates = 0;
  size_t stateOffset = 0;  // into the solver's arrays
  std::vector<Task> tasks;
  // Argument of the level-2 dimension calls.
  DimsInfo dims{-1, -1, nullptr, 0};
  int32_t dimsValue = 0;
};

// One block in the flat schedule of a step, with what a call writes cached.
struct Simulation::Entry {
  Node* node = nullptr;
  Instance* inst = nullptr;  // null for a host source
  PlgFunctionPtr function = nullptr;
  BlockContext* ctx = nullptr;
  double* time = nullptr;  // the time the block reads
  int32_t* stepKind = nullptr;
  int32_t* flags = nullptr;  // its hit flags
  const char* const* errorStatus = nullptr;  // where a call leaves its error
  bool discrete = false;     // a task without a hit at some steps
  const Copy* copyBegin = nullptr;  // its input pieces in copies_
  const Copy* copyEnd = nullptr;
  // A block reading one value: that value, copied without the loop.
  const double* oneSrc = nullptr;
  double* oneDst = nullptr;
  size_t taskBegin = 0, taskEnd = 0;
  // The calls the block takes (a level-1 block leaves out those it lacks):
  bool outputs = false;      // mdlOutputs
  bool update = false;       // a level-1 plug-in: mdlUpdate at its hits
  bool derivatives = false;  // mdlDerivatives, when it has continuous states
  bool hit = false;     // at the current major step
  // A plug-in block with outputs and a hit at every step, in a run without
  // minor steps: its outputs call needs no hit, kind or callback decided.
  bool plain = false;
};

}  // namespace blocksim

#endif
