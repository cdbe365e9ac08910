// SIGINT, SIGTERM and SIGHUP during `blocksim run`: the first asks the run to
// stop — between blocks while the model is read and prepared, at the next
// step boundary while it runs, at once while gnuplot draws (gnuplot is
// stopped). Every started block is then terminated, the log keeps its whole
// rows, temporary files are removed, and blocksim exits with 128 + the
// signal. A second signal ends the process at once.
#ifndef BLOCKSIM_INTERRUPT_H
#define BLOCKSIM_INTERRUPT_H

#include <iosfwd>

namespace blocksim {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP.
void catchInterrupts();
// The signal that asked the run to stop, or 0.
int interruptSignal();
// Forgets a request (for a process that runs several models, such as tests).
void clearInterrupt();
// "SIGINT", "SIGTERM", "SIGHUP".
const char* signalName(int sig);
// For the checks made before the first step (reading, loading, sizing,
// starting): 0 without a request; else says on err that the run stopped
// before its first step and returns the exit status, 128 + the signal.
int stoppedBeforeRun(std::ostream& err);

}  // namespace blocksim

#endif
